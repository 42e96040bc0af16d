#pragma once

#include <QByteArray>
#include <cstddef>
#include <memory>

// Where a tile encoder's bytes go, in order: a file that takes its name
// only when the tile is complete, or anything else that takes bytes (the
// entries of a zip being written, say).
namespace kantorel {

class TileOutput {
public:
  virtual ~TileOutput() = default;
  // Fails as the destination fails (a Failure naming the file, or
  // std::bad_alloc).
  virtual void write(const void* data, size_t size) = 0;
  // The tile is complete: a file takes its name.
  virtual void commit() = 0;
};

// A new file for `path`, replacing the file there in one piece on commit.
// Fails, naming the file, when it cannot be made.
std::unique_ptr<TileOutput> TileFile(const QByteArray& path);

}  // namespace kantorel

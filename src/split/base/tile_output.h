#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// Where a tile's bytes go: a file that takes its name only once it is
// complete, or an entry of an archive being written. An output dropped
// before commit() leaves nothing.
namespace kantorel {

class TileOutput {
public:
  virtual ~TileOutput() = default;

  virtual void write(const void* data, size_t size) = 0;  // after everything written so far
  virtual void writeAt(const void* data, size_t size, int64_t offset) = 0;
  // The tile is complete: it takes its place. Fails, naming the file.
  virtual void commit() = 0;
};

// A tile's name (its path, or its name in an archive) and how its output is
// made; without a way of its own, the output is a file at that path, which
// replaces the file there whole when it is committed.
struct TileTarget {
  TileTarget(QByteArray path) : name(std::move(path)) {}  // NOLINT: a path is a target
  TileTarget(QByteArray name, std::function<std::unique_ptr<TileOutput>()> make)
      : name(std::move(name)), make(std::move(make)) {}

  // Fails, naming the file, when it cannot be made.
  std::unique_ptr<TileOutput> open() const;

  QByteArray name;
  std::function<std::unique_ptr<TileOutput>()> make;
};

}  // namespace kantorel

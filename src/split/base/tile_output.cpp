/*
 * Opens a tile's output: the target's own maker when it has one, otherwise an AtomicFile at the
 * target's name that forwards each write, positioned write and commit as they come.
 */
#include "split/base/tile_output.h"

#include "platform/safe_file.h"

namespace kantorel {
namespace {

class FileOutput final : public TileOutput {
public:
  explicit FileOutput(const QByteArray& path) : file_(path) {}
  void write(const void* data, size_t size) override { file_.write(data, size); }
  void writeAt(const void* data, size_t size, int64_t offset) override { file_.writeAt(data, size, offset); }
  void commit() override { file_.commit(); }

private:
  AtomicFile file_;
};

}  // namespace

std::unique_ptr<TileOutput> TileTarget::open() const {
  if (make)
    return make();
  // With no maker of its own, the name is a file path.
  return std::make_unique<FileOutput>(name);
}

}  // namespace kantorel

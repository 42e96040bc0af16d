#include "split/base/tile_output.h"

#include "platform/safe_file.h"

namespace kantorel {
namespace {

class FileOutput final : public TileOutput {
public:
  explicit FileOutput(const QByteArray& path) : file_(path) {}
  FileOutput(const fs::NewFolder& tree, const QByteArray& relative) : file_(tree, relative) {}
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
  return std::make_unique<FileOutput>(name);
}

std::unique_ptr<TileOutput> OpenTreeFile(const fs::NewFolder& tree, const QByteArray& relative) {
  return std::make_unique<FileOutput>(tree, relative);
}

}  // namespace kantorel

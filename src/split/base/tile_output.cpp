#include "split/base/tile_output.h"

#include "platform/safe_file.h"

namespace kantorel {
namespace {

class FileOutput final : public TileOutput {
public:
  explicit FileOutput(const QByteArray& path) : file_(path) {}
  void write(const void* data, size_t size) override { file_.write(data, size); }
  void commit() override { file_.commit(); }

private:
  AtomicFile file_;
};

}  // namespace

std::unique_ptr<TileOutput> TileFile(const QByteArray& path) {
  return std::make_unique<FileOutput>(path);
}

}  // namespace kantorel

#pragma once

#include "platform/file_system.h"
#include "split/base/helper_thread.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

// A file read a window at a time, at any position. From a point on, where
// the rest is read in order, a thread of the split's budget can read the
// windows after the one in use, so that copying the file out of the
// system's cache runs beside the decoding; without one, each window is read
// when it is reached. Either way the same bytes come.
namespace kantorel {

class FileWindow {
public:
  static constexpr size_t kWindow = size_t{1} << 18;  // bytes read at once

  FileWindow(fs::InputFile file, const QByteArray& path);
  ~FileWindow();
  FileWindow(const FileWindow&) = delete;
  FileWindow& operator=(const FileWindow&) = delete;

  // From the end of the window in use on, the file is read in order: ahead
  // of its use on a thread of `threads`, when it has one to spare and the
  // file is more than a few windows long (for a smaller one the thread costs
  // more than it saves).
  void readAhead(ThreadBudget& threads);
  bool readsAhead() const { return ahead_ && ahead_->ahead(); }

  // Exactly `size` bytes (at most a window) at `offset`; null when the file
  // ends first. Valid until the next call.
  const uint8_t* exactly(int64_t offset, size_t size);

  // Between one and `size` bytes at `offset`; empty at the end of the file.
  // Valid until the next call.
  std::span<const uint8_t> upTo(int64_t offset, size_t size);

private:
  // A stretch of the file as read: its bytes, or the error that stopped it.
  struct Window {
    int64_t start = 0;
    std::vector<uint8_t> bytes;  // as many as were read
    int error = 0;
  };

  bool holds(int64_t offset, size_t size) const {
    return offset >= window_.start &&
           offset + static_cast<int64_t>(size) <= window_.start + static_cast<int64_t>(window_.bytes.size());
  }
  int64_t end() const { return window_.start + static_cast<int64_t>(window_.bytes.size()); }
  void load(int64_t offset, size_t size);
  bool loadAhead(int64_t offset, size_t size);
  void readAt(int64_t offset, Window& into) const;
  std::optional<Window> makeNext();
  void recycle(std::vector<uint8_t> bytes);

  fs::InputFile file_;
  QByteArray path_;
  Window window_;
  bool inOrder_ = false;  // windows come from ahead_ from here on
  bool ended_ = false;    // ... and the last has come

  std::mutex spareMutex_;
  std::vector<std::vector<uint8_t>> spare_;  // windows' room, used again
  int64_t next_ = 0;                         // where the next window made starts
  std::unique_ptr<MadeAhead<Window>> ahead_;
};

}  // namespace kantorel

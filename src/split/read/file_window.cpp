#include "split/read/file_window.h"

#include "split/read/picture_reader.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

namespace kantorel {

FileWindow::FileWindow(fs::InputFile file, const QByteArray& path) : file_(std::move(file)), path_(path) {}

FileWindow::~FileWindow() = default;

void FileWindow::readAt(int64_t offset, Window& into) const {
  into.start = offset;
  into.error = 0;
  into.bytes.resize(kWindow);
  try {
    into.bytes.resize(file_.readAt(into.bytes.data(), kWindow, offset));
  } catch (const std::system_error& e) {
    into.bytes.clear();
    into.error = e.code().value();
  }
}

void FileWindow::readAhead(ThreadBudget& threads) {
  if (inOrder_)
    return;
  inOrder_ = true;
  next_ = end();
  ended_ = window_.bytes.size() < kWindow;
  // MadeAhead makes the windows on its thread, or here as they are reached.
  const bool worthAThread = file_.size() > static_cast<int64_t>(4 * kWindow);
  static ThreadBudget none(0);
  ahead_ =
      std::make_unique<MadeAhead<Window>>(worthAThread ? threads : none, 2, [this] { return makeNext(); });
}

std::optional<FileWindow::Window> FileWindow::makeNext() {
  Window window;
  {
    std::lock_guard lock(spareMutex_);
    if (!spare_.empty()) {
      window.bytes = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  readAt(next_, window);
  if (window.bytes.empty() && window.error == 0)
    return std::nullopt;  // the end of the file
  next_ += static_cast<int64_t>(window.bytes.size());
  return window;
}

void FileWindow::recycle(std::vector<uint8_t> bytes) {
  if (bytes.capacity() < kWindow)
    return;
  std::lock_guard lock(spareMutex_);
  if (spare_.size() < 2)
    spare_.push_back(std::move(bytes));
}

// Windows taken in order until one holds the bytes; bytes that run from one
// window into the next are put together in a window of their own, which the
// next ones then follow. False when they are not to be had in order: before
// the windows read so far, or past the end of the file.
bool FileWindow::loadAhead(int64_t offset, size_t size) {
  while (!holds(offset, size)) {
    if (ended_ || offset < window_.start)
      return false;
    std::optional<Window> next = ahead_->take();
    if (!next || next->error != 0 || next->bytes.size() < kWindow)
      ended_ = true;
    if (!next)
      return false;
    if (next->error != 0)
      ThrowDamagedPicture(path_, fs::ErrorText(next->error));
    if (offset < end() && next->start == end()) {
      // The stretch that is wanted starts in this window: keep its part.
      const size_t keep = static_cast<size_t>(end() - offset);
      std::vector<uint8_t> joined(keep + next->bytes.size());
      std::memcpy(joined.data(), window_.bytes.data() + (offset - window_.start), keep);
      std::memcpy(joined.data() + keep, next->bytes.data(), next->bytes.size());
      recycle(std::move(next->bytes));
      recycle(std::exchange(window_.bytes, std::move(joined)));
      window_.start = offset;
    } else {
      recycle(std::exchange(window_.bytes, std::move(next->bytes)));
      window_.start = next->start;
    }
  }
  return true;
}

void FileWindow::load(int64_t offset, size_t size) {
  if (inOrder_ && loadAhead(offset, size))
    return;
  readAt(offset, window_);
  if (window_.error != 0)
    ThrowDamagedPicture(path_, fs::ErrorText(window_.error));
}

const uint8_t* FileWindow::exactly(int64_t offset, size_t size) {
  if (!holds(offset, size))
    load(offset, size);
  return holds(offset, size) ? window_.bytes.data() + (offset - window_.start) : nullptr;
}

std::span<const uint8_t> FileWindow::upTo(int64_t offset, size_t size) {
  if (!holds(offset, 1))
    load(offset, 1);
  if (!holds(offset, 1))
    return {};
  const size_t available = static_cast<size_t>(end() - offset);
  return {window_.bytes.data() + (offset - window_.start), std::min(size, available)};
}

}  // namespace kantorel

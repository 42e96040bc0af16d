/*
 * FolderOutput writes a pyramid's tree into an fs::NewFolder made at construction for
 * folder/treeRoot, and everything else beside it. inTree maps each path under the tree root into
 * that folder and makes its parent folders once each, under a mutex, since encoders open tiles
 * from several threads at once. Files outside the tree (a descriptor, the page) are only kept in
 * memory until commit(), which puts the tree in place first and then writes them.
 */
#include "split/pyramid/pyramid_output.h"

#include "common/paths.h"
#include "platform/file_system.h"
#include "platform/safe_file.h"

#include <system_error>

namespace kantorel {

FolderOutput::FolderOutput(QByteArray folder, QByteArray treeRoot, TileSettings tiles)
    : PyramidOutput(tiles), folder_(std::move(folder)), root_(std::move(treeRoot)) {
  const QByteArray destination = folder_ + '/' + root_;
  try {
    tree_ = std::make_unique<fs::NewFolder>(destination);
  } catch (const std::system_error& e) {
    ThrowFileFailure(QStringLiteral("Cannot create the folder"), destination, e.code().value());
  }
}

FolderOutput::~FolderOutput() = default;

QByteArray FolderOutput::inTree(const QByteArray& path) {
  // A path outside the tree gives empty: with root "pic", "pic.dzi" is beside it, while
  // "pic/12/3_4.jpg" gives inner "12/3_4.jpg".
  if (!path.startsWith(root_ + '/'))
    return {};
  const QByteArray inner = path.mid(root_.size() + 1);
  const qsizetype slash = inner.lastIndexOf('/');
  // Only a file in a subfolder needs folders made; at the tree's top, lastIndexOf gives -1.
  if (slash > 0) {
    const QByteArray folder = inner.left(slash);
    // The check, the making and the insert happen under one lock, so two threads never make the
    // same folder and made_ is never read while it changes.
    std::lock_guard lock(mutex_);
    if (!made_.contains(folder)) {
      try {
        tree_->makeFolders(folder);
      } catch (const std::system_error& e) {
        ThrowFileFailure(QStringLiteral("Cannot create the folder"), folder_ + '/' + root_ + '/' + folder,
                         e.code().value());
      }
      // Recorded only after makeFolders succeeds; a throw skips it, so a later tile tries again.
      made_.insert(folder);
    }
  }
  return tree_->path() + '/' + inner;
}

std::unique_ptr<TileEncoder> FolderOutput::open(const QByteArray& path, const TileSettings& format, int width,
                                                int height, int channels) {
  const QByteArray at = inTree(path);
  return OpenTile(format, at.isEmpty() ? folder_ + '/' + path : at, width, height, channels);
}

void FolderOutput::writeFile(const QByteArray& path, const QByteArray& bytes) {
  const QByteArray at = inTree(path);
  // Held back so nothing beside the tree appears before commit().
  if (at.isEmpty())
    beside_.append({folder_ + '/' + path, bytes});
  else
    WriteTextFile(at, bytes);
}

void FolderOutput::commit() {
  const QByteArray destination = folder_ + '/' + root_;
  try {
    tree_->commit();
  } catch (const std::system_error& e) {
    ThrowFileFailure(QStringLiteral("Cannot put in place the folder"), destination, e.code().value());
  }
  // Written only once the tree is in place; if its commit throws, none of these is written.
  for (const auto& [path, bytes] : std::as_const(beside_))
    WriteTextFile(path, bytes);
}

}  // namespace kantorel

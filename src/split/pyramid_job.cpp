/*
 * Runs a pyramid batch. The viewer's files are read once. Then each picture in turn is opened and
 * built into a pyramid by PyramidBuilder, on a folder output or a zip output. Each pyramid is
 * given its descriptor, blank tile, page and, in a zip, the viewer files, and is then committed.
 * Failures are reported to the host and counted: a picture's failure does not stop the batch, but
 * a viewer that cannot be read stops it before any picture. One thread budget is shared by the
 * builders of all pictures.
 */
#include "split/pyramid_job.h"

#include "common/failure.h"
#include "common/paths.h"
#include "platform/safe_file.h"
#include "split/base/helper_thread.h"
#include "split/base/names.h"
#include "split/pyramid/pyramid_builder.h"
#include "split/pyramid/pyramid_output.h"
#include "split/pyramid/viewer_page.h"
#include "split/pyramid/zip_output.h"
#include "split/read/picture_file.h"
#include "split/read/picture_reader.h"

#include <QFile>
#include <algorithm>
#include <thread>
#include <vector>

namespace kantorel {
namespace {

struct ViewerFile {
  QByteArray path;  // relative to the output folder
  QByteArray bytes;
};

// The viewer's files as the pages expect them beside themselves.
std::vector<ViewerFile> ReadViewer(const QByteArray& folder) {
  // Both files are read up front, so a missing viewer fails the run before any picture is made,
  // and their bytes can be copied into each zip.
  std::vector<ViewerFile> files;
  for (const char* name : {kViewerScript, kViewerLicence}) {
    const QByteArray path = folder + '/' + name;
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
      throw Failure::About(failure_number::kFileNotFound, QStringLiteral("Cannot read the viewer's file %1"),
                           path, file.errorString());
    files.push_back({QByteArray(kViewerFolder) + '/' + name, file.readAll()});
  }
  return files;
}

// The background as a tile-sized picture: Google's blank.png.
void WriteBlank(PyramidOutput& output, const QByteArray& path, int size, const Background& background) {
  // The blank picture is always PNG, whatever the tiles' format, with the background's own channel
  // count.
  std::unique_ptr<TileEncoder> blank =
      output.open(path, {TileFormat::kPng, 0, false}, size, size, background.channels);
  // One row of the background pixel repeated size times: a size of 256 with 3 channels gives 768
  // bytes.
  std::vector<uint8_t> row(static_cast<size_t>(size) * static_cast<size_t>(background.channels));
  for (size_t x = 0; x < row.size(); x += static_cast<size_t>(background.channels))
    std::copy_n(background.pixel, background.channels, row.begin() + static_cast<std::ptrdiff_t>(x));
  blank->writeRows(row.data(), 0, size);
  blank->finish();
}

class Job {
public:
  // The budget counts helper threads beyond the caller's own. threads 4 gives 3, and threads 1
  // gives 0, so everything runs on the calling thread. threads 0 on 8 cores gives 7; an unknown
  // core count (0) is taken as 1, which gives 0.
  Job(const PyramidJob& job, PyramidHost& host)
      : job_(job),
        host_(host),
        budget_((job.threads > 0 ? job.threads
                                 : std::max(1, static_cast<int>(std::thread::hardware_concurrency()))) -
                1) {}

  int run(const QList<QByteArray>& pictures) {
    try {
      viewer_ = ReadViewer(job_.viewer);
      // A folder output shares one viewer folder among all pages; each zip gets its own copy
      // further down.
      if (!job_.zip)
        for (const ViewerFile& file : viewer_) {
          CreateFolder(job_.folder + '/' + kViewerFolder);
          WriteTextFile(job_.folder + '/' + file.path, file.bytes);
        }
    } catch (...) {
      // This failure has no picture and no file, and it is the run's only failure, since no
      // picture is attempted.
      host_.reportFailure({{}, {}, CaughtFailure()});
      return 1;
    }
    int failures = 0;
    for (qsizetype i = 0; i < pictures.size(); ++i) {
      host_.pictureStarted(static_cast<int>(i + 1), pictures[i]);
      if (!makePyramid(pictures[i]))
        ++failures;
    }
    return failures;
  }

private:
  bool makePyramid(const QByteArray& path) {
    try {
      const PictureFile file(path);
      const std::unique_ptr<PictureReader> reader = file.open(
          InfoOf(job_.tiles.format).keepsTransparency ? Transparency::kKept : Transparency::kOnWhite);
      const PyramidShape shape(job_.settings, reader->width(), reader->height());
      const PyramidNames names(shape, BaseNameOf(path), InfoOf(job_.tiles.format).extension);
      std::unique_ptr<PyramidOutput> output;
      if (job_.zip)
        output = std::make_unique<ZipOutput>(job_.folder, names.base(), job_.tiles);
      else
        output = std::make_unique<FolderOutput>(job_.folder, names.treeRoot(), job_.tiles);
      PyramidBuilder builder(shape, names, *output, {job_.skipBlank, &budget_});
      builder.build(*reader, [&](double done) { host_.pictureProgress(done); });
      // The descriptor and blank paths are empty for layouts that have none, and those files are
      // then skipped.
      if (!names.descriptorPath().isEmpty())
        output->writeFile(names.descriptorPath(), names.descriptor(job_.id));
      if (!names.blankPath().isEmpty())
        WriteBlank(*output, names.blankPath(), job_.settings.tileSize, builder.background());
      if (job_.zip)
        for (const ViewerFile& file : viewer_)
          output->writeFile(file.path, file.bytes);
      // The page is written after build because it needs the background and the blank tiles that
      // the builder found.
      output->writeFile(names.pagePath(), PyramidPage(shape, names, builder.background(), builder.blanks()));
      // Commit comes last, so an exception at any earlier step skips it.
      output->commit();
      return true;
    } catch (const TileFailure& tile) {
      // A tile's failure names the file being made, joined to the output folder.
      host_.reportFailure({path, job_.folder + '/' + tile.path, tile.failure});
    } catch (...) {
      host_.reportFailure({path, {}, CaughtFailure()});
    }
    return false;
  }

  const PyramidJob& job_;
  PyramidHost& host_;
  ThreadBudget budget_;
  std::vector<ViewerFile> viewer_;
};

}  // namespace

int RunPyramidJob(const PyramidJob& job, const QList<QByteArray>& pictures, PyramidHost& host) {
  return Job(job, host).run(pictures);
}

}  // namespace kantorel

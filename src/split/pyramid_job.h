#pragma once

#include "common/failure.h"
#include "split/pyramid/pyramid_shape.h"
#include "split/tiles/tile_formats.h"

#include <QByteArray>
#include <QList>
#include <QString>

// kantorel-split --pyramid: for every picture, every level of it halved
// again and again, each cut into tiles in one of the layouts deep-zoom
// viewers read, with a page that zooms and pans over them. Pictures are
// taken one after another; each is read once, in strips, while two threads
// encode its tiles (see PyramidBuilder).
//
// A picture's pyramid is built under a hidden name and takes its own only
// when whole, so a picture that cannot be read, or fails part way, leaves
// nothing of its pyramid, and an earlier complete pyramid of the same name
// stays. With zip, each picture's pyramid is one BASE.zip holding the folder
// BASE/: the tree, the descriptor, the page and the viewer, as the folder
// output would have them.
namespace kantorel {

struct PyramidJob {
  PyramidSettings settings;
  TileSettings tiles;  // JPEG, PNG or WebP, and the quality
  bool skipBlank = false;
  bool zip = false;
  QByteArray id;      // IIIF: where the output folder is published; empty: relative ids
  QByteArray folder;  // the output folder, a full path
  QByteArray viewer;  // the folder holding the viewer's files (kViewerScript, kViewerLicence)
  int threads = 0;    // 0: one per core; 1: everything on one thread
};

// A picture whose pyramid could not be made, and why.
struct PyramidFailure {
  QByteArray picture;  // its path; empty: none (the viewer's files)
  QByteArray file;     // the file being made, if any
  Failure failure;
};

class PyramidHost {
public:
  virtual ~PyramidHost() = default;
  // Picture `number` of the batch, counted from 1, is begun.
  virtual void pictureStarted(int number, const QByteArray& path) = 0;
  // How far its reading has come, from 0 to 1.
  virtual void pictureProgress(double done) { (void)done; }
  virtual void reportFailure(const PyramidFailure& failure) = 0;
};

// Makes the pyramid of every picture in the output folder, each with its
// page, and the viewer's files beside them. Returns how many failures were
// reported.
int RunPyramidJob(const PyramidJob& job, const QList<QByteArray>& pictures, PyramidHost& host);

}  // namespace kantorel

#pragma once

#include "split/pyramid_job.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdio>
#include <optional>

// kantorel-split --pyramid: its own options, read here, and the run of the
// pyramid job over the pictures, reported on the terminal as a split is.
namespace kantorel::cli {

struct PyramidOptions {
  PyramidJob job;
  QList<QByteArray> pictures;           // full paths, in the order given
  std::optional<QByteArray> filesFrom;  // a list of further pictures; "-": standard input
  bool nullSeparated = false;
};

struct ParsedPyramid {
  std::optional<PyramidOptions> options;
  QString error;  // why the command line is wrong
};

// True when the arguments ask for pyramids (--pyramid before any "--").
bool AsksForPyramid(const QList<QByteArray>& arguments);

// The options of a --pyramid command line (without the program's name).
ParsedPyramid ParsePyramidArguments(const QList<QByteArray>& arguments);

// The folder of the viewer's files: viewer/ beside the program.
QByteArray ViewerFolder();

// Runs a --pyramid command; returns the exit status. `threads` is what
// KANTOREL_THREADS says.
int RunPyramid(const QList<QByteArray>& arguments, std::FILE* in, std::FILE* out, std::FILE* err,
               bool errIsTerminal, int threads);

}  // namespace kantorel::cli

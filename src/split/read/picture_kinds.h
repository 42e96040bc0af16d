#pragma once

#include "platform/file_system.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// The kinds of picture the program reads, one row each: what they are
// called, the file name extensions they go by, their MIME types, how their
// first bytes tell them apart and the reader that opens them. Everything
// that lists or picks kinds (telling a file's kind, the pictures a folder
// brings, the message for a file of no known kind, the help, the file
// dialog's filter, the menu entry's MIME types) asks this table.
namespace kantorel {

class PictureReader;
class ThreadBudget;

struct PictureKind {
  const char* name;  // as messages name it: "JPEG"
  // Each list separated by spaces. Suffixes lower case, without the dot: the
  // file dialog offers `suffixes`, and a folder brings files with those and
  // with `rareSuffixes`.
  const char* suffixes;
  const char* rareSuffixes;
  const char* mimeTypes;
  // Its reader shares its decoding out over a thread when it is given one
  // (TIFF's bands, libwebp's filtering, libheif's tiles), so that a spare thread
  // serves it better than an encoder beside it does.
  bool sharesDecoding;
  // True when the file's first bytes (up to 64) are this kind's.
  bool (*sniff)(const uint8_t* head, size_t size);
  // A reader of the picture as stored, given a reading of its own from the
  // start of the file and the threads it may take; fails, naming the file,
  // when its header is damaged.
  std::unique_ptr<PictureReader> (*open)(fs::InputFile file, const QByteArray& path, ThreadBudget& threads);
};

// Every kind, in the order the program names them.
std::span<const PictureKind> PictureKinds();

// The kind whose first bytes `head` are; null when none.
const PictureKind* KindOfContent(const uint8_t* head, size_t size);

// "BMP, JPEG, GIF, PNG, TIFF, WebP, HEIC or AVIF".
QString PictureKindNames();

// True when a file name ends with the extension of a kind (case ignored):
// the pictures a folder brings.
bool HasPictureExtension(const QByteArray& name);

// "*.bmp", "*.jpg", ... : the file dialog's patterns, every kind's usual
// suffixes.
QStringList PictureFilePatterns();

// "image/bmp;image/jpeg;...;": the menu entry's MIME types.
QString PictureMimeTypes();

}  // namespace kantorel

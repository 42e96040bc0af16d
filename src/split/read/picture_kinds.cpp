/*
 * Holds one table row per picture kind and answers every question about kinds from it. The table
 * gives the kind a file's first bytes show, the list of kind names for messages, the extensions a
 * folder accepts, the file dialog's patterns and the MIME types. Sniffers test fixed signatures at
 * fixed offsets, each checking the size first so that a short file simply fails the test. For
 * HEIF, HasBrand scans the file-type box's brands, and the HEIC and AVIF tests are kept exclusive
 * so that at most one of them matches.
 */
#include "split/read/picture_kinds.h"

#include "split/read/picture_reader.h"

#include <QList>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstring>

namespace kantorel {
namespace {

// False when fewer than length bytes were read, so a short file never matches.
bool StartsWith(const uint8_t* head, size_t size, const char* mark, size_t length) {
  return size >= length && std::memcmp(head, mark, length) == 0;
}

bool IsBmp(const uint8_t* head, size_t size) {
  return StartsWith(head, size, "BM", 2);
}

bool IsJpeg(const uint8_t* head, size_t size) {
  return StartsWith(head, size, "\xFF\xD8\xFF", 3);
}

bool IsGif(const uint8_t* head, size_t size) {
  return StartsWith(head, size, "GIF87a", 6) || StartsWith(head, size, "GIF89a", 6);
}

bool IsPng(const uint8_t* head, size_t size) {
  return StartsWith(head, size, "\x89PNG\r\n\x1a\n", 8);
}

// TIFF and BigTIFF, in either byte order.
bool IsTiff(const uint8_t* head, size_t size) {
  return StartsWith(head, size, "II\x2a\0", 4) || StartsWith(head, size, "II\x2b\0", 4) ||
         StartsWith(head, size, "MM\0\x2a", 4) || StartsWith(head, size, "MM\0\x2b", 4);
}

// Bytes 4 to 7, the RIFF size, are not checked.
bool IsWebp(const uint8_t* head, size_t size) {
  return size >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0;
}

// An ISO base media file (HEIF) whose file-type box names one of `brands`
// among its major and compatible brands.
template <size_t N>
bool HasBrand(const uint8_t* head, size_t size, const std::array<const char*, N>& brands) {
  // The box starts with a big-endian 32-bit size, followed by its type.
  if (size < 16 || std::memcmp(head + 4, "ftyp", 4) != 0)
    return false;
  // Limited to the bytes read, so a large or bogus size never reads past head.
  const size_t box = std::min<size_t>(qFromBigEndian<uint32_t>(head), size);
  // Reads the major brand at 8, skips the minor version at 12, then takes compatible brands every
  // 4 bytes: 8, 16, 20 and so on. A 24-byte box yields brands at 8, 16 and 20.
  for (size_t at = 8; at + 4 <= box; at += at == 8 ? 8 : 4)  // major brand, minor version, compatible brands
    for (const char* brand : brands)
      if (std::memcmp(head + at, brand, 4) == 0)
        return true;
  return false;
}

// AVIF's still-picture brands; HEIC's, and the structural one, mif1, that
// both may carry alone (libheif tells them apart by their coding).
constexpr std::array<const char*, 2> kAvifBrands = {"avif", "avis"};
constexpr std::array<const char*, 8> kHeicBrands = {"heic", "heix", "heim", "heis",
                                                    "hevc", "hevx", "mif1", "msf1"};

bool IsAvif(const uint8_t* head, size_t size) {
  return HasBrand(head, size, kAvifBrands);
}

// mif1 alone says HEIF: an AVIF picture carries it too.
bool IsHeic(const uint8_t* head, size_t size) {
  // Without the AVIF exclusion, an AVIF file listing mif1 would be taken as HEIC, since HEIC comes
  // first in the table.
  return HasBrand(head, size, kHeicBrands) && !IsAvif(head, size);
}

// Fields in order: name, suffixes, rare suffixes, MIME types, sharesDecoding, sniffer and opener.
// The row order is the order of names in messages and of dialog patterns, and KindOfContent
// returns the first row that matches.
const PictureKind kKinds[] = {
    {"BMP", "bmp", "dib", "image/bmp", false, IsBmp, kOpenBmp},
    {"JPEG", "jpg jpeg", "jpe", "image/jpeg", false, IsJpeg, kOpenJpeg},
    {"GIF", "gif", "", "image/gif", false, IsGif, kOpenGif},
    {"PNG", "png", "", "image/png", false, IsPng, kOpenPng},
    {"TIFF", "tif tiff", "", "image/tiff", true, IsTiff, kOpenTiff},
    {"WebP", "webp", "", "image/webp", true, IsWebp, kOpenWebp},
    {"HEIC", "heic heif", "", "image/heic image/heif", true, IsHeic, kOpenHeif},
    {"AVIF", "avif", "", "image/avif", false, IsAvif, kOpenHeif},
};

// Splitting an empty string yields one empty word, and double spaces yield more; removing them
// makes "" an empty list.
QList<QByteArray> Words(const char* list) {
  QList<QByteArray> words = QByteArray(list).split(' ');
  words.removeAll(QByteArray());
  return words;
}

}  // namespace

std::span<const PictureKind> PictureKinds() {
  return kKinds;
}

const PictureKind* KindOfContent(const uint8_t* head, size_t size) {
  for (const PictureKind& kind : kKinds)
    if (kind.sniff(head, size))
      return &kind;
  return nullptr;
}

// For three rows A, B and C this gives "A, B or C"; a single row gives just its name.
QString PictureKindNames() {
  QString names;
  const size_t count = std::size(kKinds);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0)
      names += i + 1 == count ? QStringLiteral(" or ") : QStringLiteral(", ");
    names += QLatin1String(kKinds[i].name);
  }
  return names;
}

// The extension is whatever follows the last dot, lowercased, so "x.JPG" matches jpg. A name
// ending in a dot gives an empty extension, which no word list contains.
bool HasPictureExtension(const QByteArray& name) {
  const qsizetype dot = name.lastIndexOf('.');
  if (dot < 0)
    return false;
  const QByteArray extension = name.mid(dot + 1).toLower();
  for (const PictureKind& kind : kKinds)
    if (Words(kind.suffixes).contains(extension) || Words(kind.rareSuffixes).contains(extension))
      return true;
  return false;
}

// Rare suffixes are left out, so the dialog offers only the usual ones.
QStringList PictureFilePatterns() {
  QStringList patterns;
  for (const PictureKind& kind : kKinds)
    for (const QByteArray& suffix : Words(kind.suffixes))
      patterns << QStringLiteral("*.") + QLatin1String(suffix);
  return patterns;
}

// Every type is followed by a semicolon, the last one included.
QString PictureMimeTypes() {
  QString types;
  for (const PictureKind& kind : kKinds)
    for (const QByteArray& type : Words(kind.mimeTypes))
      types += QLatin1String(type) + u';';
  return types;
}

}  // namespace kantorel

/*
 * Turns tile paths into escaped src values and builds the page from fixed pieces. start() must
 * come first because it replaces any earlier text. Rows and cells are then appended in reading
 * order, and close() adds the tail.
 */
#include "split/base/page.h"

namespace kantorel {
namespace {

bool NeedsEscape(unsigned char byte) {
  // This range covers every byte of a non-ASCII name, so such names always come out escaped.
  if (byte < 0x20 || byte >= 0x7F)
    return true;
  switch (byte) {
  case '\'':
  case '"':
  case '<':
  case '>':
  case '&':
  case '%':
  case '#':
  case '?':
    return true;
#ifndef _WIN32
  case '\\':
    return true;
#endif
  default:
    return false;
  }
}

}  // namespace

QByteArray SrcAttributeValue(const QByteArray& tilePath) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  QByteArray out;
  out.reserve(tilePath.size());
  for (const char c : tilePath) {
    const auto byte = static_cast<unsigned char>(c);
    if (NeedsEscape(byte)) {
      out += '%';
      // Each escaped byte becomes three ASCII characters, high nibble first: a tab (0x09) gives
      // "%09" and '#' (0x23) gives "%23".
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

void PageText::start() {
  text_ = page_piece::kHead;
}

void PageText::openRow() {
  text_ += page_piece::kRowOpen;
}

void PageText::closeRow() {
  text_ += page_piece::kRowClose;
}

void PageText::appendCell(const QByteArray& tilePath) {
  text_ += page_piece::kCellOpen;
  text_ += SrcAttributeValue(tilePath);
  text_ += page_piece::kCellClose;
}

void PageText::appendClippedCell(const QByteArray& tilePath, int width, int height, int left, int top) {
  text_ += QByteArray(page_piece::kClippedCellOpen)
               .replace("%1", QByteArray::number(width))
               .replace("%2", QByteArray::number(height));
  text_ += SrcAttributeValue(tilePath);
  text_ += QByteArray(page_piece::kClippedCellClose)
               .replace("%3", QByteArray::number(-top))
               .replace("%4", QByteArray::number(-left));
}

void PageText::close() {
  text_ += page_piece::kTail;
}

}  // namespace kantorel

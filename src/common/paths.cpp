/*
 * Turns path bytes into text for showing, and typed text into path bytes. DisplayPath walks the
 * bytes one UTF-8 sequence at a time, using ValidSequence to measure each and IsControl to judge
 * it: printable characters are kept, and every invalid byte or control character is written as
 * \xHH. CleanPath rewrites a path from its text alone.
 */
#include "common/paths.h"

#include <QFile>
#include <QList>

namespace kantorel {
namespace {

// The length of the valid UTF-8 sequence at `at`, or 0 when there is none:
// overlong forms, surrogates and values past U+10FFFF are not valid.
int ValidSequence(const unsigned char* at, qsizetype left) {
  const unsigned char lead = at[0];
  int length = 0;
  char32_t value = 0;
  if (lead < 0x80)
    return 1;
  // Leads 0xC0 and 0xC1 are refused here because they could only begin overlong two-byte forms, so
  // the overlong check further down needs to test only three- and four-byte sequences.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (left < length)
    return 0;
  for (int i = 1; i < length; ++i) {
    if ((at[i] & 0xC0) != 0x80)
      return 0;
    value = (value << 6) | (at[i] & 0x3F);
  }
  // For example, E0 80 80 decodes to 0, which is below 0x800, so it is overlong and gives 0.
  const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
  // F4 90 80 80 passes the lead test but decodes to 0x110000, so it is refused here.
  if (overlong || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
    return 0;
  return length;
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F), which some
// terminals take as the start of a command.
bool IsControl(char32_t value) {
  return value < 0x20 || (value >= 0x7F && value <= 0x9F);
}

void AppendEscaped(QString& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += QStringLiteral("\\x");
  out += QLatin1Char(kHex[byte >> 4]);
  out += QLatin1Char(kHex[byte & 0xF]);
}

}  // namespace

QByteArray PathOfText(const QString& text) {
  return QFile::encodeName(text);
}

QString DisplayPath(const QByteArray& path) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(path.constData());
  const qsizetype size = path.size();
  QString out;
  out.reserve(size);
  for (qsizetype i = 0; i < size;) {
    const int length = ValidSequence(bytes + i, size - i);
    // Only the first byte is escaped and the walk resumes at the next byte, so one bad lead does
    // not swallow the valid characters after it.
    if (length == 0) {
      AppendEscaped(out, bytes[i]);
      ++i;
      continue;
    }
    const QString character = QString::fromUtf8(path.constData() + i, length);
    // Every control character lies below U+00A0, in one UTF-16 unit. C2 85 (U+0085) becomes
    // \xC2\x85.
    if (IsControl(character.at(0).unicode())) {
      for (int k = 0; k < length; ++k)
        AppendEscaped(out, bytes[i + k]);
    } else {
      out += character;
    }
    i += length;
  }
  return out;
}

QByteArray CleanPath(const QByteArray& path) {
  const bool absolute = path.startsWith(kPathSeparatorByte);
  QList<QByteArray> kept;
  for (const QByteArray& part : path.split(kPathSeparatorByte)) {
    if (part.isEmpty() || part == ".")
      continue;
    // A leading ".." stays in a relative path ("a/../../b" gives "../b") and is dropped at the
    // root ("/../b" gives "/b").
    if (part == ".." && !kept.isEmpty() && kept.last() != "..")
      kept.removeLast();
    else if (part != ".." || !absolute)
      kept.append(part);
  }
  QByteArray clean = absolute ? QByteArray(1, kPathSeparatorByte) : QByteArray();
  clean += kept.join(kPathSeparatorByte);
  // An empty result, as from "" or "a/..", becomes ".".
  return clean.isEmpty() ? QByteArray(".") : clean;
}

bool LostBytes(const QString& name) {
  return name.contains(QChar::ReplacementCharacter);
}

}  // namespace kantorel

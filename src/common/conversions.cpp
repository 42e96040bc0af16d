/*
 * Decides what number an option text stands for, in two ways that share one reader of "&H" and
 * "&O" numbers. NumericValue is lenient: it reads whatever number the text begins with, skipping
 * blanks anywhere, and gives 0 when there is none. QualityValue is strict: the whole trimmed text
 * must be a number, in the user's locale unless it uses "&H" or "&O". Both round through
 * WholeNumber, and failures are thrown as Failure objects that QualityProblem turns into the
 * quality box's messages.
 */
#include "common/conversions.h"

#include "common/failure.h"

#include <QLocale>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

namespace kantorel {
namespace {

// Line feeds are skipped inside numbers read by NumericValue; QualityValue trims only spaces and
// tabs.
bool IsSkippedBlank(QChar c) {
  return c == u' ' || c == u'\t' || c == u'\n';
}

bool IsBlankAround(QChar c) {
  return c == u' ' || c == u'\t';
}

// -1 for a character that is no digit or too large for the radix: '8' in an octal number ends it.
int DigitValue(QChar c, int radix) {
  int v = -1;
  if (c >= u'0' && c <= u'9')
    v = c.unicode() - u'0';
  else if (c >= u'a' && c <= u'f')
    v = c.unicode() - u'a' + 10;
  else if (c >= u'A' && c <= u'F')
    v = c.unicode() - u'A' + 10;
  return v < radix ? v : -1;
}

// "&H" and "&O" numbers: up to 16 bits they are read as a signed 16-bit
// value (so &HFFFF is -1), up to 32 bits as a signed 32-bit value.
double RadixValue(uint64_t value) {
  // &H7FFF gives 32767, &H8000 gives -32768, &H10000 gives 65536 and &HFFFFFFFF gives -1.
  if (value <= 0xFFFFu)
    return static_cast<int16_t>(static_cast<uint16_t>(value));
  if (value <= 0xFFFFFFFFu)
    return static_cast<int32_t>(static_cast<uint32_t>(value));
  throw OverflowFailure();
}

// Reads digits of the given radix from text[pos...], skipping what `skip`
// says to skip; nullopt when there is no "&H"/"&O" prefix at pos.
std::optional<double> ReadRadixNumber(const QString& text, qsizetype pos, bool (*skip)(QChar),
                                      qsizetype* end) {
  // Gives the first index at or after i that is not skipped.
  auto next = [&](qsizetype i) {
    while (i < text.size() && skip(text[i]))
      ++i;
    return i;
  };
  qsizetype i = next(pos);
  // A "&" followed by anything but H or O also gives nullopt, so the caller reads the text as a
  // plain number.
  if (i >= text.size() || text[i] != u'&')
    return std::nullopt;
  i = next(i + 1);
  if (i >= text.size())
    return std::nullopt;
  int radix = 0;
  if (text[i] == u'h' || text[i] == u'H')
    radix = 16;
  else if (text[i] == u'o' || text[i] == u'O')
    radix = 8;
  else
    return std::nullopt;
  uint64_t value = 0;
  bool anyDigit = false;
  // When blanks are skipped they may stand between digits: "&H F F" reads as 255.
  for (i = next(i + 1); i < text.size(); i = next(i + 1)) {
    const int d = DigitValue(text[i], radix);
    if (d < 0)
      break;
    anyDigit = true;
    value = value * radix + d;
    // The check after every digit keeps value below 36 bits, so the 64-bit arithmetic cannot wrap.
    if (value > 0xFFFFFFFFull)
      throw OverflowFailure();
  }
  *end = i;
  // "&H" with no digits reads as 0.
  return anyDigit ? RadixValue(value) : 0.0;
}

}  // namespace

double NumericValue(const QString& text) {
  qsizetype radixEnd = 0;
  if (auto radix = ReadRadixNumber(text, 0, IsSkippedBlank, &radixEnd))
    return *radix;

  // Gather the characters of the number, without blanks, into plain ASCII
  // and let from_chars do the arithmetic: unlike strtod it does not follow
  // the C library's locale, which the application switches to the user's.
  std::string number;
  qsizetype i = 0;
  auto skipBlanks = [&] {
    while (i < text.size() && IsSkippedBlank(text[i]))
      ++i;
  };
  auto isDigit = [&](qsizetype k) { return k < text.size() && text[k] >= u'0' && text[k] <= u'9'; };

  skipBlanks();
  // Blanks may separate sign and digits: "- 1 2" reads as -12.
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    number += static_cast<char>(text[i].unicode());
    ++i;
    skipBlanks();
  }
  bool anyDigit = false;
  for (; isDigit(i); ++i, skipBlanks()) {
    number += static_cast<char>(text[i].unicode());
    anyDigit = true;
  }
  if (i < text.size() && text[i] == u'.') {
    number += '.';
    ++i;
    for (skipBlanks(); isDigit(i); ++i, skipBlanks()) {
      number += static_cast<char>(text[i].unicode());
      anyDigit = true;
    }
  }
  // "abc", "-" and "." all give 0; this also keeps number non-empty before number[0] is read.
  if (!anyDigit)
    return 0.0;
  // "d" and "D" mark an exponent as "e" does. An exponent without digits is dropped: "1e" and
  // "1e+" read as 1.
  if (i < text.size() && (text[i] == u'e' || text[i] == u'E' || text[i] == u'd' || text[i] == u'D')) {
    std::string exponent = "e";
    qsizetype k = i + 1;
    while (k < text.size() && IsSkippedBlank(text[k]))
      ++k;
    if (k < text.size() && (text[k] == u'+' || text[k] == u'-')) {
      exponent += static_cast<char>(text[k].unicode());
      ++k;
    }
    bool expDigit = false;
    for (; k < text.size(); ++k) {
      if (IsSkippedBlank(text[k]))
        continue;
      if (text[k] < u'0' || text[k] > u'9')
        break;
      exponent += static_cast<char>(text[k].unicode());
      expDigit = true;
    }
    if (expDigit)
      number += exponent;
  }
  // from_chars takes no "+" sign.
  const char* first = number.data() + (number[0] == '+' ? 1 : 0);
  double value = 0.0;
  // Out of range with a negative exponent is underflow and gives 0 ("1e-400"); otherwise it is
  // Overflow ("1e400").
  if (std::from_chars(first, number.data() + number.size(), value).ec == std::errc::result_out_of_range) {
    // Too small to tell from 0 is 0; too large is an overflow.
    const size_t mark = number.find('e');
    if (mark != std::string::npos && mark + 1 < number.size() && number[mark + 1] == '-')
      return 0.0;
    throw OverflowFailure();
  }
  if (!std::isfinite(value))
    throw OverflowFailure();
  return value;
}

// Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 (floor -3, an odd number)
// gives -2.
int16_t WholeNumber(double value) {
  if (!std::isfinite(value))
    throw OverflowFailure();
  double whole = std::floor(value);
  const double fraction = value - whole;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0))
    whole += 1.0;
  if (whole < -kCounterLimit - 1.0 || whole > kCounterLimit)
    throw OverflowFailure();
  return static_cast<int16_t>(whole);
}

uint8_t QualityValue(const QString& text) {
  qsizetype from = 0;
  qsizetype to = text.size();
  while (from < to && IsBlankAround(text[from]))
    ++from;
  while (to > from && IsBlankAround(text[to - 1]))
    --to;
  const QString trimmed = text.mid(from, to - from);
  if (trimmed.isEmpty())
    throw TypeMismatchFailure();

  double value = 0.0;
  qsizetype radixEnd = 0;
  const auto noSkip = [](QChar) { return false; };
  // Here no blanks are skipped and the number must end the text: "&HFF" gives 255, "&HFF x" is a
  // type mismatch.
  if (auto radix = ReadRadixNumber(trimmed, 0, noSkip, &radixEnd)) {
    if (radixEnd != trimmed.size())
      throw TypeMismatchFailure();
    value = *radix;
  } else {
    bool ok = false;
    // The locale's decimal notation applies: where the comma is the decimal mark, "75,5" is read.
    value = QLocale().toDouble(trimmed, &ok);
    if (!ok || std::isnan(value))
      throw TypeMismatchFailure();
  }
  // Infinite values and magnitudes of 1e6 or more become 1e6, which WholeNumber takes and the
  // range check then refuses as Overflow. 255.5 rounds to 256 (Overflow); 254.5 rounds to 254.
  const double whole = WholeNumber(std::isfinite(value) && std::fabs(value) < 1e6 ? value : 1e6);
  if (whole < 0 || whole > 255)
    throw OverflowFailure();
  return static_cast<uint8_t>(whole);
}

// A type mismatch gives the not-a-number message; every other Failure gives the range message.
// Exceptions of other types pass through.
QString QualityProblem(const QString& text) {
  try {
    QualityValue(text);
    return {};
  } catch (const Failure& failure) {
    return failure.number() == failure_number::kTypeMismatch
               ? QStringLiteral("You must input numeric value.")
               : QStringLiteral("Quality must be between 0 to 255");
  }
}

}  // namespace kantorel

#pragma once

#include <QString>
#include <cstdint>
#include <limits>

// The conversions every option text goes through. The boxes accept any text;
// these decide what number it stands for.
namespace kantorel {

// The counters of a split are 16 bits wide: at most this many pictures in one
// run, tiles in one picture, and the largest tile number.
inline constexpr int kCounterLimit = std::numeric_limits<int16_t>::max();

// The number a text begins with: optional sign, digits, "." as the decimal
// point whatever the locale, an optional exponent; blanks, tabs and line feeds
// are skipped wherever they stand; "&H" and "&O" start hexadecimal and octal
// numbers. Reading stops at the first character that cannot continue the
// number; a text that does not begin with a number is 0. A number too large
// for a double fails with "Overflow".
double NumericValue(const QString& text);

// The nearest whole number, halves going to the even neighbour; outside
// -32768..32767 it fails with "Overflow".
int16_t WholeNumber(double value);

// The JPEG quality: the whole text, blanks around it aside, must be a number
// in the decimal notation of the user's locale ("Type mismatch" otherwise);
// it is rounded like WholeNumber and must lie in 0..255 ("Overflow" otherwise).
uint8_t QualityValue(const QString& text);

// What is wrong with a quality text, in the words the quality box uses:
// "You must input numeric value." for a text that is not a number, "Quality
// must be between 0 to 255" for one out of range; empty text when it is right.
QString QualityProblem(const QString& text);

}  // namespace kantorel

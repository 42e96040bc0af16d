#pragma once

#include <QByteArray>
#include <QString>

// Paths as the program builds and shows them. A path is the bytes the
// system names a file with: they are kept as they came, from the command
// line, a list, a drop or a folder listing, to the call that opens the file.
// They become text only to be shown, and then nothing in them is lost or
// silently replaced.
namespace kantorel {

#ifdef _WIN32
inline constexpr char16_t kPathSeparator = u'\\';
#else
inline constexpr char16_t kPathSeparator = u'/';
#endif
inline constexpr char kPathSeparatorByte = static_cast<char>(kPathSeparator);

// The path a text stands for, such as one typed in a box or handed over by
// a dialog: its bytes in the system's encoding of names.
QByteArray PathOfText(const QString& text);

// A path as text to show: valid UTF-8 as it reads; every byte that is not
// part of valid UTF-8, and every control character (which a terminal would
// act on), written as \xHH. The result is always printable.
QString DisplayPath(const QByteArray& path);

// The path without "." parts, ".." parts that follow a name, doubled
// separators and a final separator (the root keeps its one): "/a/./b/../c/"
// becomes "/a/c". Only the text is looked at, no link is followed.
QByteArray CleanPath(const QByteArray& path);

// True when the text was decoded from a name that was not valid UTF-8: it
// holds the replacement character, so its bytes are no longer the name's.
bool LostBytes(const QString& name);

}  // namespace kantorel

#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>
#include <utility>

namespace kantorel {

// A run-time failure: a number and a description, like the errors a command
// traps and reports. The number is carried along but never shown to the user.
//
// A failure that concerns a file and names it in its description carries the
// file's path as well, so that a report can tell which file it is about
// without reading the text.
class Failure : public std::runtime_error {
public:
  Failure(int number, const QString& description, QByteArray names = {})
      : std::runtime_error(description.toStdString()),
        number_(number),
        description_(description),
        names_(std::move(names)) {}

  int number() const { return number_; }
  const QString& description() const { return description_; }
  // The path of the file the description names; empty when it names none.
  const QByteArray& names() const { return names_; }

private:
  int number_;
  QString description_;
  QByteArray names_;
};

// What a report says of a caught failure: its description, and the path of
// the file that description names, if any.
struct FailureText {
  QString text;
  QByteArray names;
};

// Not a failure: thrown where the window lets events through once the user
// has closed it, to unwind whatever command is running up to the program's
// top level, which ends it without a word. No command's report catches it.
struct ProgramEnding {};

// The failure numbers the program raises itself.
namespace failure_number {
inline constexpr int kInvalidCall = 5;  // also the JPEG encoder's failures
inline constexpr int kOverflow = 6;
inline constexpr int kTypeMismatch = 13;
inline constexpr int kFileNotFound = 53;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kPathFileAccess = 75;
inline constexpr int kPathNotFound = 76;
inline constexpr int kInvalidPicture = 481;
}  // namespace failure_number

// The description of the exception being handled, for a report: a
// Failure's own, "Out of memory", or what any other exception says. Call it
// only inside a catch block; it never throws.
QString CaughtFailureText() noexcept;

// The same, with the file the failure names. Call it only inside a catch
// block; it never throws.
FailureText CaughtFailure() noexcept;

// True when the exception being handled is a failure to allocate memory.
// Call it only inside a catch block.
bool CaughtOutOfMemory() noexcept;

inline Failure OverflowFailure() {
  return Failure(failure_number::kOverflow, QStringLiteral("Overflow"));
}
inline Failure TypeMismatchFailure() {
  return Failure(failure_number::kTypeMismatch, QStringLiteral("Type mismatch"));
}

}  // namespace kantorel

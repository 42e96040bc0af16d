#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>
#include <utility>

namespace kantorel {

// A run-time failure, as a value: what kind it is, a number (as the errors
// a command traps carry; never shown), the file it concerns and the cause in
// words. Each host words it its own way: the window with the texts it has
// always shown (description()), the command line with the real reason
// (reason()), which for a tile encoder is what went wrong rather than a
// status number.
class Failure : public std::runtime_error {
public:
  enum class Kind : uint8_t {
    kPlain,        // the cause is the whole description
    kFile,         // "<what, naming the path> : <cause>", e.g. "Cannot write the file /t/a.htm: ..."
    kTileEncoder,  // an encoder could not make its tile: a status for the window, the cause for the rest
  };

  Failure() : Failure(0, QString()) {}
  // A failure described by its own words; `names` is the file the words
  // name, if any.
  Failure(int number, const QString& description, QByteArray names = {})
      : Failure(Kind::kPlain, number, QString(), std::move(names), description, 0) {}

  // A failure about the file `path`: `what` holds "%1" where the path goes
  // ("Cannot load the picture %1"), and `cause` says why.
  static Failure About(int number, const QString& what, QByteArray path, const QString& cause) {
    return Failure(Kind::kFile, number, what, std::move(path), cause, 0);
  }
  // A tile encoder's failure: the window shows "Cannot save the image. GDI+
  // Error:" and the status (2 a tile the format cannot hold, 3 out of
  // memory, 7 the file cannot be made or written); `cause` says what it was,
  // and `names` is the file the cause's words name, if any.
  static Failure OfTileEncoder(int status, const QString& cause, QByteArray names = {});

  Kind kind() const { return kind_; }
  int number() const { return number_; }
  // The path of the file the failure concerns and its words name; empty
  // when none.
  const QByteArray& names() const { return path_; }
  const QString& cause() const { return cause_; }
  int status() const { return status_; }

  // The failure as the window shows it.
  QString description() const;
  // The failure in plain words, for a report that is not the window's.
  QString reason() const;

private:
  Failure(Kind kind, int number, QString what, QByteArray path, QString cause, int status);

  Kind kind_;
  int number_;
  QString what_;
  QByteArray path_;
  QString cause_;
  int status_;
};

// Not a failure: thrown where the window lets events through once the user
// has closed it, to unwind whatever command is running up to the program's
// top level, which ends it without a word. No command's report catches it.
struct ProgramEnding {};

// The failure numbers the program raises itself.
namespace failure_number {
inline constexpr int kInvalidCall = 5;  // also the tile encoders' failures
inline constexpr int kOutOfMemory = 7;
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

// The exception being handled as a failure: a Failure as it is, running out
// of memory as "Out of memory", any other exception by what it says. Call it
// only inside a catch block; it never throws.
Failure CaughtFailure() noexcept;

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

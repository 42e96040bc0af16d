/*
 * Builds the "Application Error" text and runs a command as numbered steps. CommandSteps catches
 * every failure except ProgramEnding, counts it and hands it to its reporter with the step's
 * number, so the next step still runs.
 */
#include "common/error_report.h"

#include "common/failure.h"
#include "kantorel/config.h"

#include <new>

namespace kantorel {

// "\r\n" is replaced first so that it becomes one line feed, not two.
QString DisplayText(const QString& message) {
  QString text = message;
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  return text;
}

QString ApplicationErrorText(const QString& location, const QString& description, int step) {
  return description + QStringLiteral("\r\n") + location + QStringLiteral("at line ") +
         QString::number(step) + QStringLiteral("\r\r") +
         QStringLiteral("Please email screenshot of this message to ") +
         QString::fromUtf8(config::kSupportEmail);
}

void ShowApplicationError(MessageBox& box, const QString& location, const QString& description, int step) {
  box.showMessage(ApplicationErrorText(location, description, step), box_style::kExclamation,
                  QStringLiteral("Application Error"));
}

QString CommandLocation(const QString& handler) {
  return QStringLiteral("in Kantorel11/7/2013.Form1.") + handler + QStringLiteral(" ");
}

// The box is captured by reference, so it must outlive these steps; the location text is built
// once.
CommandSteps::CommandSteps(MessageBox& box, QString handler)
    : reporter_([&box, location = CommandLocation(handler)](int step, const Failure& failure) {
        ShowApplicationError(box, location, failure.description(), step);
      }) {}

CommandSteps::CommandSteps(Reporter reporter) : reporter_(std::move(reporter)) {}

// A report that cannot even be put together (memory ran out) is counted
// but not shown: the command still goes on.
void CommandSteps::report(int number, const Failure& failure) {
  // Counted before reporting, so failures() stays right even when the report cannot be made.
  ++failures_;
  try {
    reporter_(number, failure);
  } catch (const std::bad_alloc&) {
  }
}

bool CommandSteps::run(int number, const std::function<void()>& action) {
  try {
    action();
    return true;
  } catch (const ProgramEnding&) {
    throw;
  } catch (...) {
    report(number, CaughtFailure());
  }
  return false;
}

bool CommandSteps::test(int number, const std::function<bool()>& condition) {
  bool held = true;
  // held starts true, so a condition that fails counts as held.
  run(number, [&] { held = condition(); });
  return held;
}

}  // namespace kantorel

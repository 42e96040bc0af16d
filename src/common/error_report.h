#pragma once

#include "common/failure.h"
#include "common/message_box.h"

#include <QString>
#include <functional>

namespace kantorel {

// The text of the "Application Error" box.
QString ApplicationErrorText(const QString& location, const QString& description, int step);

// Shows the "Application Error" box: exclamation icon, OK only.
void ShowApplicationError(MessageBox& box, const QString& location, const QString& description, int step);

// The location text of one of the window's push-button commands, such as
// "in Kantorel11/7/2013.Form1.PushButton2_Click ".
QString CommandLocation(const QString& handler);

// Runs the numbered steps of one command. A failure inside a step is
// reported with that step's number and the command carries on with the step
// that follows. A failing test is taken as if it had held.
class CommandSteps {
public:
  // How a failure is reported: the step's number and what failed.
  using Reporter = std::function<void(int step, const Failure& failure)>;

  // One of the window's push-button commands: failures are shown in the
  // "Application Error" box naming the handler.
  CommandSteps(MessageBox& box, QString handler);
  explicit CommandSteps(Reporter reporter);

  // Runs `action` as step `number`; true when it completed.
  bool run(int number, const std::function<void()>& action);

  // Evaluates the condition of a test step; a failure is reported and the
  // test counts as held.
  bool test(int number, const std::function<bool()>& condition);

  // Reports a failure found outside a running step (for example one raised
  // by work done ahead of time) under the given step number.
  void report(int number, const Failure& failure);

  int failures() const { return failures_; }

private:
  Reporter reporter_;
  int failures_ = 0;
};

}  // namespace kantorel

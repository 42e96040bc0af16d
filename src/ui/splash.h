#pragma once

#include "common/message_box.h"
#include "common/settings_store.h"
#include "ui/surroundings.h"

#include <QString>
#include <QWidget>
#include <array>

class QCheckBox;
class QLabel;

namespace kantorel::ui {

// The borderless window that shows the splash picture for a few seconds at
// start-up, with the check box "Hide this at next startup". It has no place
// in the taskbar and the user cannot move or close it.
class Splash : public QWidget {
public:
  Splash(SettingsStore& settings, Surroundings& surroundings, MessageBox& topLevel);

  // Shows the splash picture for 4 seconds and hides it again; returns at
  // once, showing nothing, when the user turned the splash off or there is
  // no picture that loads.
  void SplashShow();

  // The user ticked or cleared the box: its state is stored at once under
  // "ShowAgain", "1" ticked and "0" cleared.
  void Check1_Click();

  // Waits `seconds` on the clock while window events are handled.
  void WaitSeconds(double seconds);

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void setupControls();

  SettingsStore& settings_;
  Surroundings& surroundings_;
  MessageBox& topLevel_;

  // Children in their stacking order, from back to front.
  std::array<QWidget*, 4> const Line;  // Line1 to Line4
  QLabel* const Image1;
  QCheckBox* const Check1;
};

}  // namespace kantorel::ui

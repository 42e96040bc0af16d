#pragma once

#include "split/split_job.h"

namespace kantorel::ui {

class Form1;

// "Start Splitting" as the window runs it: the options from the window's
// boxes, the pictures from its list, the progress on its bar, the pointer
// over it and the boxes through its prompts.
class Form1SplitHost final : public SplitHost {
public:
  explicit Form1SplitHost(Form1& form) : form_(form) {}

  QString rowsText() override;
  QString columnsText() override;
  bool saveAsBmp() override;
  QString qualityText() override;
  QByteArray outputFolder() override;
  int entryCount() override;
  QByteArray entryPath(int entry) override;
  void setProgressMaximum(int maximum) override;
  void setProgressValue(int value) override;
  void setPointer(Pointer pointer) override;
  void reportFailure(const SplitFailure& failure) override;
  void notify(SplitNotice notice) override;

  // The window repaints and the bar moves while the job waits, but the
  // user's clicks and keys wait until the job is over: no other command can
  // start in the middle of a split, and the hourglass stays.
  void keepResponsive() override;

private:
  Form1& form_;
};

}  // namespace kantorel::ui

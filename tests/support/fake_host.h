#pragma once

#include "split/split_job.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace kantorel::test {

// A split host with boxes filled in by the test, which records everything the
// job shows and sets. The folder and the entries are given as text and
// handed to the job as the bytes that text names.
class FakeHost : public SplitHost {
public:
  struct Message {
    QString text;
    int style = 0;
    QString title;
  };

  QString rows = QStringLiteral("2");
  QString columns = QStringLiteral("3");
  bool bmp = true;
  QString quality = QStringLiteral("80");
  QString folder;
  QStringList entries;
  SplitExtras extraOptions;  // what kantorel-split may ask beyond the boxes

  std::vector<Message> messages;  // the notices, in the window's words
  std::vector<SplitFailure> failures;
  std::vector<SplitNote> notes;
  std::vector<int> progressValues;
  std::vector<int> progressMaximums;
  std::vector<Pointer> pointers;
  std::vector<double> progressWithin;  // of the picture being cut, as told
  int qualityReads = 0;
  std::function<bool()> stop;  // when set, asked whether the user wants to stop

  QString rowsText() override { return rows; }
  QString columnsText() override { return columns; }
  bool saveAsBmp() override { return bmp; }
  QString qualityText() override {
    ++qualityReads;
    return quality;
  }
  QByteArray outputFolder() override { return QFile::encodeName(folder); }
  SplitExtras extras() override { return extraOptions; }
  int entryCount() override { return static_cast<int>(entries.size()); }
  QByteArray entryPath(int entry) override { return QFile::encodeName(entries.at(entry - 1)); }
  void setProgressMaximum(int maximum) override { progressMaximums.push_back(maximum); }
  void setProgressValue(int value) override { progressValues.push_back(value); }
  void setPointer(Pointer pointer) override { pointers.push_back(pointer); }
  void pictureProgress(int, double done) override { progressWithin.push_back(done); }
  bool stopRequested() override { return stop && stop(); }
  void reportFailure(const SplitFailure& failure) override { failures.push_back(failure); }
  void reportNote(const SplitNote& note) override { notes.push_back(note); }
  void notify(SplitNotice notice) override {
    const NoticeText words = TextOf(notice);
    messages.push_back({words.text, words.style, words.title});
  }

  // The failures reported, as "step: description".
  QStringList reports() const {
    QStringList out;
    for (const SplitFailure& f : failures)
      out << QString::number(static_cast<int>(f.step)) + QStringLiteral(": ") + f.failure.description();
    return out;
  }
};

}  // namespace kantorel::test

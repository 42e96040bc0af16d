#pragma once

#include "split/split_job.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace kantorel::test {

// A split host with boxes filled in by the test, which records everything the
// job shows and sets.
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

  std::vector<Message> messages;
  std::vector<int> progressValues;
  std::vector<int> progressMaximums;
  std::vector<Pointer> pointers;
  int qualityReads = 0;

  QString rowsText() override { return rows; }
  QString columnsText() override { return columns; }
  bool saveAsBmp() override { return bmp; }
  QString qualityText() override {
    ++qualityReads;
    return quality;
  }
  QString outputFolderText() override { return folder; }
  int entryCount() override { return static_cast<int>(entries.size()); }
  QString entryText(int entry) override { return entries.at(entry - 1); }
  void setProgressMaximum(int maximum) override { progressMaximums.push_back(maximum); }
  void setProgressValue(int value) override { progressValues.push_back(value); }
  void setPointer(Pointer pointer) override { pointers.push_back(pointer); }
  int showMessage(const QString& text, int style, const QString& title) override {
    messages.push_back({text, style, title});
    return 1;
  }

  // The reports shown, as "step: description".
  QStringList reports() const {
    QStringList out;
    for (const auto& m : messages) {
      if (m.title != u"Application Error")
        continue;
      const qsizetype at = m.text.indexOf(QStringLiteral("at line "));
      const QString step = m.text.mid(at + 8, m.text.indexOf(u'\r', at) - at - 8);
      out << step + QStringLiteral(": ") + m.text.left(m.text.indexOf(QStringLiteral("\r\n")));
    }
    return out;
  }
};

}  // namespace kantorel::test

#pragma once

#include "common/failure.h"
#include "common/prompts.h"
#include "common/settings_store.h"
#include "imagelist/list_commands.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <vector>

namespace kantorel::test {

// Prompts answered from a script. Every question is recorded and answered
// from the front of its queue; an unscripted one as if the user cancelled.
class ScriptedPrompts : public Prompts {
public:
  struct Call {
    QString kind;  // "message", "input", "files", "folder", "open"
    QString text;  // message, prompt, filter or location
    QString title;
    int style = 0;
    QString defaultAnswer;
  };

  std::deque<QString> inputAnswers;
  std::deque<QStringList> fileAnswers;
  std::deque<QString> folderAnswers;
  std::deque<int> messageAnswers;  // box answers; OK once they run out
  QString failOn;                  // the next question of this kind fails instead
  std::function<void()> onMessage;
  std::vector<Call> calls;

  int showMessage(const QString& text, int style, const QString& title) override {
    record({"message", text, title, style, {}});
    if (onMessage)
      onMessage();
    return messageAnswers.empty() ? box_answer::kOk : take(messageAnswers);
  }
  QString inputBox(const QString& prompt, const QString& title, const QString& defaultAnswer) override {
    record({"input", prompt, title, 0, defaultAnswer});
    return take(inputAnswers);
  }
  QStringList openFiles(const QString& title, const QString& filter) override {
    record({"files", filter, title, 0, {}});
    return take(fileAnswers);
  }
  QString browseForFolder(const QString& title) override {
    record({"folder", {}, title, 0, {}});
    return take(folderAnswers);
  }
  void openLocation(const QString& location) override { record({"open", location, {}, 0, {}}); }

  QStringList kinds() const {
    QStringList out;
    for (const Call& call : calls)
      out << call.kind;
    return out;
  }
  std::vector<Call> messages() const {
    std::vector<Call> out;
    for (const Call& call : calls)
      if (call.kind == u"message")
        out.push_back(call);
    return out;
  }
  // The step numbers of the "Application Error" reports, in order.
  QList<int> reportedSteps() const {
    QList<int> steps;
    for (const Call& call : messages()) {
      const qsizetype at = call.text.indexOf(QStringLiteral("at line ")) + 8;
      if (call.title == u"Application Error")
        steps << call.text.mid(at, call.text.indexOf(u'\r', at) - at).toInt();
    }
    return steps;
  }

private:
  void record(const Call& call) {
    calls.push_back(call);
    if (!failOn.isEmpty() && failOn == call.kind) {
      failOn.clear();
      throw Failure(failure_number::kInvalidCall, QStringLiteral("The dialog broke"));
    }
  }
  template <typename T>
  static T take(std::deque<T>& queue) {
    if (queue.empty())
      return T();
    T answer = std::move(queue.front());
    queue.pop_front();
    return answer;
  }
};

// Points the settings store at a folder of its own while it lives.
class TemporarySettings {
public:
  TemporarySettings() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path()); }
  QString file() const { return dir_.filePath(QStringLiteral("Trelvane/Kantorel.conf")); }
  // Stores made afterwards cannot write: their folder would be inside a file.
  void breakStore() {
    QFile blocker(dir_.filePath(QStringLiteral("blocker")));
    blocker.open(QIODevice::WriteOnly);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, blocker.fileName());
  }

private:
  QTemporaryDir dir_;
};

// A window for the list commands that records pointer changes and yields.
class FakeWindow : public CommandWindow {
public:
  ScriptedPrompts scripted;
  SettingsStore store;
  ImageList list;
  std::vector<Pointer> pointers;
  int yields = 0;
  std::function<void()> onYield;

  Prompts& prompts() override { return scripted; }
  SettingsStore& settings() override { return store; }
  ImageList& imageList() override { return list; }
  void setPointer(Pointer pointer) override { pointers.push_back(pointer); }
  void yieldToEvents() override {
    ++yields;
    if (onYield)
      onYield();
  }
};

// Makes files and folders under `root`; a path ending in "/" is a folder.
inline void MakeTree(const QString& root, const QStringList& paths) {
  for (const QString& path : paths) {
    const QString full = root + u'/' + path;
    QDir().mkpath(path.endsWith(u'/') ? full : full.left(full.lastIndexOf(u'/')));
    QFile file(full);
    if (!path.endsWith(u'/') && file.open(QIODevice::WriteOnly))
      file.write("x");
  }
}

// The full paths of `relative` paths under `root`.
inline QStringList Under(const QString& root, const QStringList& relative) {
  QStringList paths;
  for (const QString& path : relative)
    paths << root + u'/' + path;
  return paths;
}

}  // namespace kantorel::test

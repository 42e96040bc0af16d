#include "imagelist/list_commands.h"

#include "common/error_report.h"
#include "common/failure.h"
#include "common/paths.h"
#include "imagelist/add_folder.h"
#include "imagelist/file_list.h"
#include "kantorel/config.h"
#include "platform/file_system.h"

namespace kantorel {
namespace {

// The path of a name a dialog handed over. Qt hands names over as text, and
// a name whose bytes are not valid UTF-8 comes back with replacement
// characters: no longer the file's name. Rather than queue, or later write
// to, a path the user never gave, that fails, naming it.
QByteArray PathFromDialog(const QString& name) {
  const QByteArray path = PathOfText(name);
  if (LostBytes(name) && !fs::KindOf(path))
    throw Failure(
        failure_number::kFileNotFound,
        QStringLiteral("The name %1 is not valid text, and the file or folder cannot be found by it. "
                       "Drop it on the list, or add the folder that holds it, instead.")
            .arg(name));
  return path;
}

}  // namespace

QString ImageFilesFilter(const QStringList& patterns) {
  const QString list = patterns.join(u';');
  return QStringLiteral("Image Files (%1)|%1").arg(list);
}

void AddImageFiles(Prompts& prompts, ImageList& list, const QStringList& patterns) {
  CommandSteps steps(prompts, QStringLiteral("PushButton1_Click"));
  // Steps 100 to 106 set up the dialog: no file name, several files at once,
  // the title and the one filter. The dialog returns full paths, so the
  // folder-and-names splitting of its result is not needed.
  QStringList parts;
  steps.run(108, [&] { parts = prompts.openFiles(kAddFilesTitle, ImageFilesFilter(patterns)); });
  if (steps.test(110, [&] { return parts.isEmpty(); }))
    return;
  if (parts.size() == 1) {                                                // 112, 114
    steps.run(118, [&] { list.append(PathFromDialog(parts.first())); });  // 116, 118
    return;
  }
  for (const QString& part : std::as_const(parts)) {  // 120 to 126
    QByteArray path = PathOfText(part);               // 128
    steps.run(130, [&] { path = RepairRootSeparators(path); });
    steps.run(132, [&] {
      PathFromDialog(part);
      list.append(path);
    });
  }  // 134
}

void AddFolderOfImages(CommandWindow& window) {
  Prompts& prompts = window.prompts();
  CommandSteps steps(prompts, QStringLiteral("PushButton4_Click"));
  QString answer;
  steps.run(100, [&] {
    answer =
        prompts.inputBox(kExtensionPrompt, QString::fromUtf8(config::kProductTitle), QStringLiteral("jpg"));
  });
  if (steps.test(102, [&] { return answer.isEmpty(); }))
    return;
  steps.run(104, [&] { window.settings().write(settings_key::kExtension, answer); });
  QString folder;
  steps.run(106, [&] { folder = BrowseForFolder(prompts, kSelectFolderTitle); });
  if (steps.test(108, [&] { return folder.isEmpty(); }))
    return;
  steps.run(110, [&] { window.setPointer(Pointer::kBusy); });
  QList<QByteArray> folders;
  steps.run(112, [&] { folders = {PathFromDialog(folder) + kPathSeparatorByte}; });
  steps.run(114, [&] { CollectSubfolders(folders, [&] { window.yieldToEvents(); }); });
  const QString pattern = QStringLiteral("*.") + answer;
  for (const QByteArray& listed : std::as_const(folders)) {  // 116
    const QByteArray current = listed.chopped(1);            // 118: its final separator off
    QList<QByteArray> names;
    steps.run(120, [&] { names = GetFileList(current, pattern); });
    for (const QByteArray& name : std::as_const(names)) {  // 122
      if (steps.test(124, [&] { return !name.startsWith('~'); })) {
        const QByteArray path = current + kPathSeparatorByte + name;  // 126
        steps.run(128, [&] { window.imageList().append(RepairRootSeparators(path)); });
      }
    }  // 130
  }
  steps.run(132, [&] { window.setPointer(Pointer::kStandard); });
}

void ClearImageList(MessageBox& box, ImageList& list) {
  CommandSteps steps(box, QStringLiteral("PushButton5_Click"));
  steps.run(100, [&] { list.clear(); });
}

void LoadSampleFiles(CommandWindow& window, const QString& programFolder) {
  Prompts& prompts = window.prompts();
  CommandSteps steps(prompts, QStringLiteral("PushButton6_Click"));
  const QString samples = programFolder + kPathSeparator + QStringLiteral("Samples");
  const QByteArray samplesPath = PathOfText(samples);
  QList<QByteArray> names;
  steps.run(100, [&] { names = GetFileList(samplesPath, QStringLiteral("*.*")); });
  for (const QByteArray& name : std::as_const(names))  // 102
    steps.run(104, [&] { window.imageList().append(samplesPath + kPathSeparatorByte + name); });
  if (steps.test(106, [&] {
        return prompts.showMessage(kOpenSamplesQuestion, box_style::kYesNo,
                                   QString::fromUtf8(config::kProductTitle)) != box_answer::kYes;
      }))
    return;
  // The folder with its final separator, as the file manager is asked to
  // open it; a folder that is not there opens nothing and shows nothing.
  steps.run(108, [&] { prompts.openLocation(samples + kPathSeparator); });
}

void ChooseOutputFolder(Prompts& prompts, const std::function<void(const QString&)>& setFolderText) {
  CommandSteps steps(prompts, QStringLiteral("PushButton3_Click"));
  QString path;
  steps.run(100, [&] { path = BrowseForFolder(prompts, kSelectFolderTitle); });
  if (steps.test(102, [&] { return path.isEmpty(); }))
    return;
  steps.run(104, [&] {
    PathFromDialog(path);
    setFolderText(path);
  });
}

}  // namespace kantorel

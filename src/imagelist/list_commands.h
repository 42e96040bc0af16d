#pragma once

#include "common/pointer.h"
#include "common/prompts.h"
#include "common/settings_store.h"
#include "imagelist/image_list.h"

#include <QString>
#include <functional>

// The push-button commands that fill and empty the image list and choose the
// output folder. Each runs its numbered steps under the "Application Error"
// report: a failing step is reported with its number and the command goes
// on with the next one.
namespace kantorel {

// What these commands use of the window they run in.
class CommandWindow {
public:
  virtual ~CommandWindow() = default;
  virtual Prompts& prompts() = 0;
  virtual SettingsStore& settings() = 0;
  virtual ImageList& imageList() = 0;
  virtual void setPointer(Pointer pointer) = 0;
  // Lets pending window events through during a folder walk.
  virtual void yieldToEvents() = 0;
};

inline const QString kAddFilesTitle =
    QStringLiteral("Add File(s) - Use Ctrl & Shift to select multiple files");
inline const QString kExtensionPrompt = QStringLiteral(
    "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc files, etc.)");
inline const QString kSelectFolderTitle = QStringLiteral("Please select folder:");
inline const QString kOpenSamplesQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored (so that "
    "you can view them before working with them)?");

// The open-files dialog's one filter, "Image Files", for file name patterns
// such as "*.bmp": "Image Files (*.bmp;*.jpg)|*.bmp;*.jpg".
QString ImageFilesFilter(const QStringList& patterns);

// "Add Image File(s)": appends the files picked in the open-files dialog, in
// the dialog's order; the dialog offers the files that match `patterns`
// (the kinds of picture the program reads). One file is appended exactly as
// picked; of several, each path gets the root repair.
void AddImageFiles(Prompts& prompts, ImageList& list, const QStringList& patterns);

// "Add All Image File(s) In Folder": asks for an extension (stored under
// "Extension" once answered) and a folder, then appends every file with
// that extension in the folder and all its visible subfolders, level by
// level, except names beginning with "~". The hourglass shows during the walk.
void AddFolderOfImages(CommandWindow& window);

// "Clear List".
void ClearImageList(MessageBox& box, ImageList& list);

// "Load Sample/Example Files": appends every file of the "Samples" folder
// beside the program (hidden ones and names beginning with "~" too, no
// subfolders), then offers to show that folder.
void LoadSampleFiles(CommandWindow& window, const QString& programFolder);

// "...": lets the user pick the output folder and hands the chosen path to
// `setFolderText`; nothing changes when the user cancels.
void ChooseOutputFolder(Prompts& prompts, const std::function<void(const QString&)>& setFolderText);

}  // namespace kantorel

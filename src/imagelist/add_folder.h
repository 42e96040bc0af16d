#pragma once

#include "common/prompts.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

// Choosing a folder and walking its tree, for the roads that queue whole
// folders and for the output folder's browse button.
namespace kantorel {

// Lets pending window events through, so that the window repaints and
// answers the user during a long walk.
using YieldToEvents = std::function<void()>;

// The folder browser: the chosen folder's path without a final separator
// (the root keeps its one), or empty text when the user cancels.
QString BrowseForFolder(Prompts& prompts, const QString& title);

// Appends to `folders` (paths ending with the separator, as bytes) every visible
// subfolder, at every depth, of the folders already in it, breadth-first:
// first all their children, then all grandchildren, and so on; within one
// level grouped by parent in the parents' order, and for one parent in
// listing order. Hidden folders and everything below them are not entered;
// the folders given are listed whatever they are. Each real folder is
// entered at most once, so a link that leads back into the tree cannot make
// the walk endless. `yield` runs once per folder opened, once per entry
// looked at and once per folder handed back.
void CollectSubfolders(QList<QByteArray>& folders, const YieldToEvents& yield);

// Repairs a path joined onto a root that already ends with the separator:
// every doubled separator ("//photo.jpg" becomes "/photo.jpg").
QByteArray RepairRootSeparators(QByteArray path);

}  // namespace kantorel

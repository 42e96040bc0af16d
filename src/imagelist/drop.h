#pragma once

#include "imagelist/add_folder.h"
#include "imagelist/image_list.h"

#include <QByteArray>
#include <QList>
#include <QMimeData>

// Files and folders dropped on the image list, from a file manager or any
// other program that drags a list of file paths.
namespace kantorel {

// Whether dragged data is a list of files: one or more addresses, every one
// of them a local path. Text, pictures and web addresses are not.
bool OffersFileList(const QMimeData& data);

// What a drop on the list does to what was dragged: a copy when the data is
// a list of files and the source allows copying; nothing otherwise. Never a
// move: the list only reads the paths, and a source told "moved" would
// delete its files.
Qt::DropAction DropEffect(const QMimeData& data, Qt::DropActions possible);

// The dropped paths in the dropped order, as the bytes that name the files
// (an address carries them percent-encoded, whatever they are), without a
// final separator (the root keeps its one).
QList<QByteArray> DroppedPaths(const QMimeData& data);

// Appends the dropped paths to the list in their order: a file (or a hidden
// folder) as it is; a visible folder as every file of its tree, the folder's
// own files first and then those of its subfolders level by level, hidden
// files included, names beginning with "~" and hidden subfolders left out.
// Joined paths are not repaired: a dropped root gives entries such as
// "//photo.jpg". `yield` runs throughout each folder walk. A path that is
// not there, or a folder that cannot be read, fails naming it; what was
// appended before stays.
void AppendDroppedPaths(const QList<QByteArray>& paths, ImageList& list, const YieldToEvents& yield);

}  // namespace kantorel

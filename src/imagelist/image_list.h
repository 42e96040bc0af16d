#pragma once

#include <QByteArray>
#include <QItemSelectionModel>
#include <QList>
#include <QStandardItemModel>
#include <QString>
#include <QStringList>

namespace kantorel {

// The queue of pictures the split works through: one entry per queued file,
// the file's full path, kept as the bytes that name the file and shown as
// text (DisplayPath). Entries are numbered from 1
// in the order of adding; every road appends at the end, duplicates are
// welcome and the list is never sorted. At most one entry is selected, and
// the removal gestures act on it. The window's list view shows this model
// and shares its selection.
class ImageList {
public:
  ImageList();

  ImageList(const ImageList&) = delete;
  ImageList& operator=(const ImageList&) = delete;

  QStandardItemModel* model() { return &model_; }
  QItemSelectionModel* selectionModel() { return &selection_; }

  // Gives the list its one column, headed `header`; a second call renames it.
  void setColumn(const QString& header);

  // Adds `path` as the new last entry, exactly as given.
  void append(const QByteArray& path);

  int count() const;
  QByteArray path(int entry) const;  // entries counted from 1
  QString text(int entry) const;     // as the list shows it
  QList<QByteArray> paths() const;
  QStringList texts() const;  // as the list shows them

  // The selected entry, or 0 when none is selected.
  int selectedEntry() const;
  void select(int entry);

  // Removes the selected entry; does nothing when none is selected. The
  // entries after it move up one place.
  void removeSelected();

  void clear();

private:
  QStandardItemModel model_;
  QItemSelectionModel selection_;
};

}  // namespace kantorel

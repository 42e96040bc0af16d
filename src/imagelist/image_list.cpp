/*
 * Keeps the queue in a one-column QStandardItemModel. Each item stores the path bytes under a
 * private role and shows DisplayPath text. A QItemSelectionModel over the same model tracks the
 * selection. Entry numbers start at 1 and become model rows by subtracting one.
 */
#include "imagelist/image_list.h"

#include "common/paths.h"

#include <QStandardItem>
#include <memory>

namespace kantorel {

// model_ is declared before selection_, so it already exists when the selection is bound to it.
ImageList::ImageList() : selection_(&model_) {}

void ImageList::setColumn(const QString& header) {
  model_.setColumnCount(1);
  model_.setHorizontalHeaderLabels({header});
}

namespace {

// Where an entry keeps its path; the text shown is made from it.
constexpr int kPathRole = Qt::UserRole + 1;

}  // namespace

void ImageList::append(const QByteArray& path) {
  auto item = std::make_unique<QStandardItem>(DisplayPath(path));
  item->setData(path, kPathRole);
  // An entry is a path and nothing else: not edited in place, not dragged.
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren);
  model_.appendRow(item.release());  // the model owns its items
}

int ImageList::count() const {
  return model_.rowCount();
}

QByteArray ImageList::path(int entry) const {
  // The entry must lie within 1..count(); entry 1 reads row 0.
  return model_.item(entry - 1)->data(kPathRole).toByteArray();
}

QString ImageList::text(int entry) const {
  return model_.item(entry - 1)->text();
}

QList<QByteArray> ImageList::paths() const {
  QList<QByteArray> all;
  all.reserve(count());
  for (int entry = 1; entry <= count(); ++entry)
    all.append(path(entry));
  return all;
}

QStringList ImageList::texts() const {
  QStringList all;
  all.reserve(count());
  for (int entry = 1; entry <= count(); ++entry)
    all.append(text(entry));
  return all;
}

int ImageList::selectedEntry() const {
  const QModelIndexList rows = selection_.selectedRows();
  // Only the first selected row counts; row 0 is reported as entry 1.
  return rows.isEmpty() ? 0 : rows.first().row() + 1;
}

void ImageList::select(int entry) {
  // Replaces any selection with the entry's whole row and makes that row current.
  selection_.setCurrentIndex(model_.index(entry - 1, 0),
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ImageList::removeSelected() {
  const int entry = selectedEntry();
  // Later rows move up one, so each of those entries' numbers drops by one.
  if (entry > 0)
    model_.removeRow(entry - 1);
}

void ImageList::clear() {
  model_.removeRows(0, model_.rowCount());
}

}  // namespace kantorel

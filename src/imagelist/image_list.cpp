#include "imagelist/image_list.h"

#include <QStandardItem>
#include <memory>

namespace kantorel {

ImageList::ImageList() : selection_(&model_) {}

void ImageList::setColumn(const QString& header) {
  model_.setColumnCount(1);
  model_.setHorizontalHeaderLabels({header});
}

void ImageList::append(const QString& path) {
  auto item = std::make_unique<QStandardItem>(path);
  // An entry is a path and nothing else: not edited in place, not dragged.
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren);
  model_.appendRow(item.release());  // the model owns its items
}

int ImageList::count() const {
  return model_.rowCount();
}

QString ImageList::path(int entry) const {
  return model_.item(entry - 1)->text();
}

QStringList ImageList::paths() const {
  QStringList all;
  all.reserve(count());
  for (int entry = 1; entry <= count(); ++entry)
    all.append(path(entry));
  return all;
}

int ImageList::selectedEntry() const {
  const QModelIndexList rows = selection_.selectedRows();
  return rows.isEmpty() ? 0 : rows.first().row() + 1;
}

void ImageList::select(int entry) {
  selection_.setCurrentIndex(model_.index(entry - 1, 0),
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ImageList::removeSelected() {
  const int entry = selectedEntry();
  if (entry > 0)
    model_.removeRow(entry - 1);
}

void ImageList::clear() {
  model_.removeRows(0, model_.rowCount());
}

}  // namespace kantorel

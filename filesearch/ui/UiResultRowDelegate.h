#pragma once
#include <QStyledItemDelegate>

namespace tarvon::fs {

// What a result row of the search desk carries for its painter: the item's
// kind (a TFSItemKind as int), its file name and its folder part.
constexpr int kRowKindRole = Qt::UserRole;
constexpr int kRowNameRole = Qt::UserRole + 1;
constexpr int kRowFolderRole = Qt::UserRole + 2;

// The two-line result rows of the file-search desk: name in bold with a
// "Folder" badge for folders, the folder part below, an accent bar at the left.
// A row without a name role is painted blank.
class TResultRowDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace tarvon::fs

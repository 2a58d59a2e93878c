/*
 * Paints one search result as a fixed-height row of two text lines, taking its data from the model
 * index through the three row roles. Later drawing lies over earlier drawing, so the background
 * comes first, then the accent bar, then the texts and the badge. The view uses the same painter
 * for other rows, so both ways out of paint restore it.
 */
#include "UiResultRowDelegate.h"

#include "filesearch/sharedcore/FsDomainTypes.h"

#include <QPainter>

namespace tarvon::fs {

QSize TResultRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {option.rect.width(), 42};
}

void TResultRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QRect r = option.rect;
  painter->save();
  if (!index.isValid() || index.data(kRowNameRole).isNull()) {
    painter->fillRect(r, Qt::white);
    painter->restore();
    return;
  }
  const bool folder = index.data(kRowKindRole).toInt() == fsikFolder;
  const bool selected = option.state & QStyle::State_Selected;
  // Selection wins over the folder tint; a selected folder is still known by its accent bar and
  // badge.
  painter->fillRect(r, selected ? QColor("#D8E7F4") : folder ? QColor("#F0F7FA") : QColor(Qt::white));
  const QColor accent = folder ? QColor("#256DC7") : QColor("#D6D6D6");
  painter->fillRect(QRect(r.left(), r.top(), 4, r.height()), accent);

  QFont bold = option.font;
  bold.setBold(true);
  painter->setFont(bold);
  painter->setPen(QColor("#222222"));
  // Both corners belong to the rectangle. In a row 300 wide at left 0, right() is 299: the name
  // ends at 225 and the badge starts at 237.
  const QRect nameRect(QPoint(r.left() + 12, r.top() + 6), QPoint(r.right() - 74, r.top() + 23));
  painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    painter->fontMetrics().elidedText(index.data(kRowNameRole).toString(), Qt::ElideRight,
                                                      nameRect.width()));
  QFont normal = option.font;
  normal.setBold(false);
  painter->setFont(normal);
  if (folder) {
    const QRect badge(QPoint(r.right() - 62, r.top() + 8), QPoint(r.right() - 10, r.top() + 26));
    painter->setPen(QColor("#C1DEC8"));
    painter->setBrush(QColor("#E3F1E7"));
    painter->drawRect(badge);
    painter->setPen(QColor("#3D6746"));
    painter->drawText(badge.adjusted(7, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, "Folder");
  }
  painter->setPen(QColor("#707070"));
  const QRect pathRect(QPoint(r.left() + 12, r.top() + 24), QPoint(r.right() - 8, r.bottom() - 3));
  // Elided in the middle, so a long path keeps both its start and its last folder.
  painter->drawText(pathRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    painter->fontMetrics().elidedText(index.data(kRowFolderRole).toString(), Qt::ElideMiddle,
                                                      pathRect.width()));
  painter->restore();
}

}  // namespace tarvon::fs

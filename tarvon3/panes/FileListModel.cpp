/*
 * Answers a Qt table view out of data it only points to. A cell request goes from the row through
 * the row map to an entry, which EntryAt resolves, and data then picks text, icon, alignment,
 * tooltip or colour by role. No text is stored here, so each request reads the current entries and
 * settings. Reset and RowsChanged only tell the view to ask again.
 */
#include "tarvon3/panes/FileListModel.h"

#include "tarvon3/panes/FileIconCache.h"
#include "tarvon3/panes/ListOrder.h"

#include <QColor>

namespace tarvon::t3 {

// The three pointers are kept without a copy and used unchecked, so the objects behind them must
// outlive the model's use.
TFileListModel::TFileListModel(const TFileEntryArray* entries, const std::vector<int>* visible,
                               const TTarvonAppSettings* settings, QObject* parent)
    : QAbstractTableModel(parent), FEntries(entries), FVisible(visible), FSettings(settings) {}

void TFileListModel::Reset() {
  // Nothing stands between the two calls because the data was changed beforehand; the pair
  // invalidates every index the view holds, its selection included.
  beginResetModel();
  endResetModel();
}

void TFileListModel::RowsChanged() {
  // An empty list has no valid corner cells, so no signal is sent. Three rows give the range (0,0)
  // to (2,3).
  if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, colCount - 1));
}

const TFileEntry* TFileListModel::EntryAt(int row) const {
  if (row < 0 || row >= static_cast<int>(FVisible->size())) return nullptr;
  // With a row map of {4, 0}, row 0 shows entry 4. The mapped number is checked as well, so a map
  // that is out of step with the entries yields nullptr. The pointer returned leads into the
  // pane's array and holds only until that array changes.
  const int index = (*FVisible)[static_cast<std::size_t>(row)];
  if (index < 0 || index >= static_cast<int>(FEntries->size())) return nullptr;
  return &(*FEntries)[static_cast<std::size_t>(index)];
}

int TFileListModel::rowCount(const QModelIndex& parent) const {
  // Cells have no children, so a valid parent has no rows.
  return parent.isValid() ? 0 : static_cast<int>(FVisible->size());
}

int TFileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : colCount; }

QVariant TFileListModel::data(const QModelIndex& index, int role) const {
  // This also catches an invalid index, whose row is -1.
  const TFileEntry* entry = EntryAt(index.row());
  if (!entry) return {};
  const bool archivesAsFolders = FSettings->ListArchivesAsDirectories;
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case colName: return QString::fromStdString(EntryDisplayNameText(*entry, archivesAsFolders));
        case colExt: return QString::fromStdString(EntryExtensionText(*entry, archivesAsFolders));
        case colSize: return QString::fromStdString(EntrySizeDisplayText(*entry, FSettings->FileSizeDisplayMode));
        case colModified: return QString::fromStdString(entry->ModifiedAt);
        default: return {};
      }
    case Qt::DecorationRole:
      if (index.column() != colName) return {};
      // A failed lookup gives -1, which Icon turns into a null icon, so the cell simply shows
      // none.
      return SharedFileIconCache().Icon(SharedFileIconCache().GetIconIndex(*entry));
    case Qt::TextAlignmentRole:
      if (index.column() == colSize) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ToolTipRole:
      // Tested before the column, so the reason appears over every cell of a refused row, while
      // other rows show a tooltip on the name only.
      if (IsRefusedEntry(*entry))
        return QStringLiteral("Refused: the name leads out of the folder it would be extracted into, so nothing is "
                              "extracted from this entry.");
      return index.column() == colName ? QString::fromStdString(entry->FullPath) : QVariant();
    case Qt::ForegroundRole:
      if (IsRefusedEntry(*entry)) return QColor(0xA0, 0x30, 0x30);
      return {};
    default:
      return {};
  }
}

QVariant TFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  // Answered ahead of the display role so that each heading lines up with its cells: right for the
  // size, left for the rest.
  if (role == Qt::TextAlignmentRole)
    return QVariant((section == colSize ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  switch (section) {
    case colName: return QStringLiteral("Name");
    case colExt: return QStringLiteral("Ext");
    case colSize: return QStringLiteral("Size");
    case colModified: return QStringLiteral("Modified");
    default: return {};
  }
}

Qt::ItemFlags TFileListModel::flags(const QModelIndex& index) const {
  // No in-place editing: renaming goes through the rename prompt. Rows can
  // be dragged: the view then keeps a multiple selection on a press and
  // hands the gesture to the pane's own drag.
  return index.isValid()
             ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren | Qt::ItemIsDragEnabled
             : Qt::NoItemFlags;
}

}  // namespace tarvon::t3

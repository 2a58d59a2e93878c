#pragma once
#include <vector>

#include <QAbstractTableModel>

#include "tarvon3/workspace/TarvonAppSettings.h"
#include "tarvon3/workspace/WorkspaceModel.h"

// The rows of a pane's file list: row i shows the entry
// entries[visible[i]] in the columns "Name", "Ext", "Size" and "Modified".
// The pane owns the entries, the row map and the settings; the model reads
// them when the view asks, so only the rows on screen ever get their texts
// and icons. After the pane changes any of them it calls Reset(). Main
// thread only.
namespace tarvon::t3 {

class TFileListModel : public QAbstractTableModel {
  Q_OBJECT
public:
  enum TColumn { colName = 0, colExt = 1, colSize = 2, colModified = 3, colCount = 4 };

  TFileListModel(const TFileEntryArray* entries, const std::vector<int>* visible, const TTarvonAppSettings* settings,
                 QObject* parent = nullptr);

  void Reset();
  // The texts of every row may have changed; the rows and their order did not.
  void RowsChanged();
  // The entry a row shows, or nullptr for a row outside the map.
  const TFileEntry* EntryAt(int row) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
  const TFileEntryArray* FEntries;
  const std::vector<int>* FVisible;
  const TTarvonAppSettings* FSettings;
};

}  // namespace tarvon::t3

#pragma once
#include <QAbstractTableModel>
#include <QVariant>
#include <memory>
#include <string>
#include <vector>

#include "TarvonDbLargeCells.h"
#include "TarvonDbRowMatch.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

// One page of a table as an editable model: the table viewer's grid. A page
// is read in one forward pass of a limited query and held in memory (never
// more than 5000 rows), so a table of any size opens at once. Edits, inserts
// and deletes are cached until Apply writes them in one transaction; every
// value reaches SQL as a bound parameter. Main thread only.
namespace tarvon::t3 {

// The page-size box: its trimmed text as a number, 500 when it is none or
// below 1, at most 5000.
int PageSizeValue(const std::string& text);
// The offset of the last page of a table of rowCount rows.
long long EndPageOffset(long long rowCount, int pageSize);

class TDatabaseTableGrid : public QAbstractTableModel {
public:
  // Resolves the table path; throws EError with the resolver's message.
  explicit TDatabaseTableGrid(const std::string& tablePath, QObject* parent = nullptr);

  const TDatabaseConnectionEntry& Entry() const { return FEntry; }
  const std::string& DatabaseName() const { return FDatabaseName; }
  const std::string& TableName() const { return FTableName; }

  // Reads the page of that size at that offset with a connection of its own,
  // dropping pending changes. On an error the grid is empty and the error
  // goes on (EError with the engine's message). ReadPage and then ShowPage
  // (or ShowFailedRead) on this thread.
  void Refresh(int pageSize, long long offset);
  // A page as read, for ShowPage.
  struct TPage;
  // The read alone, for a caller that reads on another thread while the
  // window stays live: the grid is not touched, so any thread may call it
  // while the grid's thread leaves the grid alone. Under a cancel
  // (TDbCancelScope) that is pressed, it throws EDbCancelled. statement gets
  // the page statement, also when the read fails. Throws EError.
  std::shared_ptr<TPage> ReadPage(int pageSize, long long offset, std::string& statement) const;
  // Shows the page read, dropping pending changes. The grid's thread.
  void ShowPage(const std::shared_ptr<TPage>& page);
  // After a failed read: the grid is empty and Statement names what failed.
  void ShowFailedRead(const std::string& statement);
  // The page statement of the last refresh, also when it failed.
  const std::string& Statement() const { return FStatement; }
  long long Offset() const { return FOffset; }
  int PageSize() const { return FPageSize; }
  // "<connection> / <database> / <table> / rows <first>-<last asked>".
  std::string StatusText() const;
  // The table's row count, read on a connection of its own (on any thread,
  // as ReadPage). Throws EError.
  long long TableRowCount() const;

  // Editing. Values are the engine's (a null QVariant is NULL; bytes are a
  // QByteArray); a value too large to read whole is its head, and its
  // cell cannot be edited but set to NULL. Deleting an inserted row forgets it.
  bool HasPendingChanges() const;
  int AppendRow();
  void DeleteRow(int row);
  void SetValue(int row, int column, const QVariant& value);
  QVariant Value(int row, int column) const;
  // The size of a value too large to read whole, as read; 0 for any other.
  long long LargeSize(int row, int column) const;
  void Revert();
  // Writes deletes, updates and inserts in one transaction. An update or
  // delete finds its row by every column's value as it was read, compared
  // exactly (TarvonDbRowMatch.h), and must find exactly one row: the matches
  // are counted before anything is written (tables that cannot roll back
  // would otherwise keep a partial write). When one finds several, or the
  // engine refuses anything, all is rolled back, the changes stay pending
  // and EError says why. A row found no more (another session changed or
  // deleted it since the grid read it), a row holding a value that cannot be
  // compared exactly, a row this grid wrote since the page was read (what it
  // holds now was not read), and a row with a value typed into a column the
  // database fills (an auto-increment key, which is never written): its
  // change is not written and stays pending, the others are written and
  // committed, and EError names each such row. An update writes the columns
  // that were edited. On full success the page shows what was written and
  // nothing is pending.
  void Apply();
  // Whether the last Apply found the table without a primary key, so that
  // its rows are told apart by their values alone.
  bool MatchesByValuesAlone() const;

  // The model.
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // A cell's text in the grid and in its editor: bytes as "0x" and hex
  // digits, NULL as empty. ParseCellText is the way back: for a text column
  // the text itself, for a binary one the hex digits after "0x" (other text
  // as its UTF-8 bytes), for any other column the text, an empty one NULL.
  static QString CellText(const QVariant& value);
  QVariant ParseCellText(int column, const QString& text) const;

private:
  enum class TRowState { Unchanged, Modified, Inserted };
  struct TRow {
    std::vector<QVariant> Original, Current;
    // The forms of the values as read (null where a column has none), and
    // the bytes of SQLite texts and blobs as read (null elsewhere).
    std::vector<QVariant> Forms, Bytes;
    // A value too large to read whole (TarvonDbLargeCells.h): its size
    // (0 where the value was read whole) and its digest; the value holds
    // its head.
    std::vector<long long> Sizes;
    std::vector<QVariant> Digests;
    std::vector<bool> Touched;
    TRowState State = TRowState::Unchanged;
    // Written by this grid since the page was read: what the row holds
    // now was never read, so it cannot be found exactly.
    bool Written = false;
  };
  struct TColumn {
    std::string Name;
    QMetaType Type;
    bool Binary = false;
    bool Text = false;
    bool Bits = false;  // a MySQL BIT, shown and written as its number
    bool AutoIncrement = false;
    bool PrimaryKey = false;
    TDbColumnMatch Match;  // how its value as read finds the row again
    TLargeCellRead Large;  // how a value too large to read whole is read and found
  };

public:
  struct TPage {
    std::vector<TColumn> Columns;
    std::vector<TRow> Rows;
    std::string Statement;
    int PageSize = 500;
    long long Offset = 0;
  };

private:
  // The row's key values, or all its values without a key, for a message.
  std::string RowLabel(const std::vector<QVariant>& original) const;
  bool Keyed() const;

  // The value as a statement binds it: a BIT's number as a number.
  QVariant BoundValue(std::size_t column, const QVariant& value) const;

  TDatabaseConnectionEntry FEntry;
  std::string FDatabaseName, FTableName, FStatement;
  long long FOffset = 0;
  int FPageSize = 500;
  std::vector<TColumn> FColumns;
  bool FFieldsKnown = false;
  std::vector<TRow> FRows;
  std::vector<TRow> FDeleted;
};

}  // namespace tarvon::t3

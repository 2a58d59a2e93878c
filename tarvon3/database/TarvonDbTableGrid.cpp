#include "TarvonDbTableGrid.h"

#include "TarvonDbColumnKinds.h"
#include "TarvonDbConnections.h"
#include "TarvonDbSession.h"
#include "TarvonDbStatement.h"
#include "TarvonDbTableSchema.h"
#include "base/Errors.h"
#include "base/Strings.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>

namespace tarvon::t3 {

using Engine = TDatabaseConnectionEngine;

namespace {

constexpr int kShownBytes = 64;

bool IsBinaryType(QMetaType type) { return type.id() == QMetaType::QByteArray; }
bool IsTextType(QMetaType type) { return type.id() == QMetaType::QString; }

// A typed NULL: drivers that bind by type need to know what the NULL is.
QVariant NullOf(QMetaType type) { return type.isValid() ? QVariant(type) : QVariant(); }


// Whether the table's engine undoes a rolled-back write. MySQL's MyISAM,
// Aria, MEMORY and their kind keep every write at once.
bool TableCanRollBack(TDbConnection& connection, const std::string& table) {
  if (connection.Dialect() != Engine::dceMySQL) return true;
  try {
    TDbStatement query(connection,
                       "select engine from information_schema.tables where table_schema = database() and table_name = ?");
    query.Bind(0, QString::fromStdString(table));
    query.Exec();
    return !query.Next() || query.Value(0).isNull() || EqualsIgnoreCase(query.Value(0).toString().toStdString(), "InnoDB");
  } catch (const EError&) {
    return true;
  }
}

}  // namespace

int PageSizeValue(const std::string& text) {
  const std::string trimmed = Trim(text);
  long long value = 0;
  try {
    std::size_t used = 0;
    value = std::stoll(trimmed, &used);
    if (used != trimmed.size()) value = 0;
  } catch (const std::exception&) {
    value = 0;
  }
  if (value <= 0) return 500;
  return static_cast<int>(std::min<long long>(value, 5000));
}

long long EndPageOffset(long long rowCount, int pageSize) {
  if (rowCount <= 0 || pageSize <= 0) return 0;
  return ((rowCount - 1) / pageSize) * pageSize;
}

TDatabaseTableGrid::TDatabaseTableGrid(const std::string& tablePath, QObject* parent) : QAbstractTableModel(parent) {
  std::string message;
  if (!TryResolveDatabaseTablePath(tablePath, FEntry, FDatabaseName, FTableName, message)) throw EError(message);
}

void TDatabaseTableGrid::Refresh(int pageSize, long long offset) {
  std::string statement;
  std::shared_ptr<TPage> page;
  try {
    page = ReadPage(pageSize, offset, statement);
  } catch (...) {
    ShowFailedRead(statement);
    throw;
  }
  ShowPage(page);
}

std::shared_ptr<TDatabaseTableGrid::TPage> TDatabaseTableGrid::ReadPage(int pageSize, long long offset,
                                                                        std::string& statement) const {
  auto page = std::make_shared<TPage>();
  page->PageSize = std::clamp(pageSize < 1 ? 500 : pageSize, 1, 5000);
  page->Offset = std::max(0LL, offset);
  TDbConnection connection(FEntry, FDatabaseName);
  connection.SetLockSubject("table \"" + FTableName + "\"");
  statement = DatabaseTableSelectSql(FEntry.Engine, FTableName, page->PageSize, page->Offset);
  connection.Connect();
  PrepareMatchSession(connection);
  // An ODBC source pages in the dialect of the DBMS behind it. The page
  // query is shown as a person writes it; what is read in its place follows.
  statement = connection.PageSql(FTableName, page->PageSize, page->Offset);
  page->Statement = statement;
  const Engine dialect = connection.Dialect();
  // Exact numbers and times are read as the server's text: a driver's
  // number or time type would show a rounded value, a date rolled over.
  const std::vector<TDbColumn> columns = ReadTableColumns(connection, FTableName);
  // The forms that find each row again exactly come in the same read.
  std::vector<TDbColumnMatch> matches;
  for (const TDbColumn& c : columns) matches.push_back(ColumnMatch(dialect, connection.QuotePart(c.Name), c));
  // A value too large to read whole is read as its size, head and digest.
  const bool sqliteDigest = PrepareLargeCellSession(connection);
  std::vector<TLargeCellRead> large;
  std::vector<std::string> largeReads;
  for (const TDbColumn& c : columns) {
    large.push_back(LargeCellRead(dialect, connection.QuotePart(c.Name), c, sqliteDigest));
    if (large.back().Applies())
      largeReads.insert(largeReads.end(), {large.back().Size, large.back().Head,
                                           large.back().Digest.empty() ? "null" : large.back().Digest});
  }
  // SQLite's values are made from their forms and bytes (TarvonDbRowMatch.h).
  const bool made = dialect == Engine::dceSQLite;
  std::string list;
  std::size_t formCount = 0;
  if (made) {
    std::vector<std::string> read;
    for (std::size_t i = 0; i < matches.size(); ++i)
      read.insert(read.end(), {matches[i].Form, UnlessLarge(large[i], matches[i].Bytes, dialect)});
    list = Join(read, ", ");
  } else {
    list = ExactSelectList(connection, columns, dialect);
    std::vector<std::string> forms;
    for (std::size_t i = 0; i < matches.size(); ++i)
      if (!matches[i].Form.empty()) forms.push_back(UnlessLarge(large[i], matches[i].Form, dialect));
    formCount = forms.size();
    if (!forms.empty() || !largeReads.empty()) {
      std::vector<std::string> values;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string quoted = connection.QuotePart(columns[i].Name);
        std::string value = ExactSelectExpression(connection, columns[i], dialect);
        if (EndsWith(value, " as " + quoted)) value.resize(value.size() - quoted.size() - 4);
        values.push_back(UnlessLarge(large[i], value, dialect) + " as " + quoted);
      }
      list = Join(values, ", ");
      if (!forms.empty()) list += ", " + Join(forms, ", ");
    }
  }
  if (!largeReads.empty()) list += ", " + Join(largeReads, ", ");
  std::string read = statement;
  if (list != "*") read.replace(read.find(" * from "), 8, " " + list + " from ");
  const std::string encoding = made ? SqliteTextEncoding(connection) : "";
  connection.StartTransaction();
  {
    QSqlQuery query(connection.Database());
    query.setForwardOnly(true);
    // Server engines hand exact numbers and floats as their text, which
    // finds the row again when bound back; SQLite keeps its doubles.
    if (!made) query.setNumericalPrecisionPolicy(QSql::HighPrecision);
    // A connection cut off (cancelled, or its server silent) says so
    // rather than the driver's words.
    const auto fail = [&] {
      connection.ThrowIfCut();
      const std::string text = Trim(query.lastError().text().toStdString());
      throw EError(text.empty() ? "The database reported an unknown error." : text);
    };
    if (!query.exec(QString::fromStdString(read))) fail();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const TDbColumn& c = columns[i];
      TColumn column;
      column.Name = c.Name;
      // The column's own type decides how an edit is read, also where its
      // value is read as text; a declared text is text whatever the driver says.
      column.Type = c.Kind == TDbValueKind::Text ? QMetaType::fromType<QString>() : c.Field.metaType();
      column.Binary = c.Kind == TDbValueKind::Bytes || (c.Kind == TDbValueKind::Other && IsBinaryType(column.Type));
      column.Text = IsTextType(column.Type) && c.Kind != TDbValueKind::Bits;
      column.Bits = c.Kind == TDbValueKind::Bits;
      column.Match = matches[i];
      column.Large = large[i];
      page->Columns.push_back(column);
    }
    const int count = static_cast<int>(page->Columns.size());
    while (static_cast<int>(page->Rows.size()) < page->PageSize && query.next()) {
      TRow row;
      row.Original.reserve(page->Columns.size());
      row.Forms.reserve(page->Columns.size());
      row.Bytes.assign(page->Columns.size(), QVariant());
      if (made) {
        for (int i = 0; i < count; ++i) {
          const QVariant form = query.value(2 * i), bytes = query.value(2 * i + 1);
          row.Forms.push_back(form);
          if (SqliteFormHasBytes(form)) row.Bytes[static_cast<std::size_t>(i)] = bytes;
          row.Original.push_back(
              SqliteValueOfForm(form, bytes, encoding, page->Columns[static_cast<std::size_t>(i)].Type));
        }
      } else {
        for (int i = 0; i < count; ++i) row.Original.push_back(query.value(i));
        int form = count;
        for (const TColumn& column : page->Columns)
          row.Forms.push_back(column.Match.Form.empty() ? QVariant() : query.value(form++));
      }
      row.Sizes.assign(page->Columns.size(), 0);
      row.Digests.assign(page->Columns.size(), QVariant());
      int extra = made ? 2 * count : count + static_cast<int>(formCount);
      for (std::size_t i = 0; i < page->Columns.size(); ++i) {
        const TColumn& column = page->Columns[i];
        if (!column.Large.Applies()) continue;
        const QVariant size = query.value(extra);
        QVariant head = query.value(extra + 1), digest = query.value(extra + 2);
        extra += 3;
        if (size.isNull()) continue;
        if (column.Large.HeadDigestBytes > 0) {
          const QByteArray both = head.toByteArray();
          digest = both.left(column.Large.HeadDigestBytes);
          head = both.mid(column.Large.HeadDigestBytes);
        }
        row.Sizes[i] = size.toLongLong();
        row.Digests[i] = digest;
        // The head as the value's own kind: SQLite's form says whether it
        // is a text's or a blob's; a server's driver gives a text's as text
        // unless its collation is binary.
        const bool bytes = head.metaType().id() == QMetaType::QByteArray;
        const bool text = made ? row.Forms[i].toString().startsWith('t') : column.Text || !bytes;
        row.Original[i] = text && bytes ? QVariant(QString::fromUtf8(head.toByteArray())) : head;
      }
      row.Current = row.Original;
      row.Touched.assign(page->Columns.size(), false);
      page->Rows.push_back(std::move(row));
    }
    // A read that broke off is a failed read, not a short page.
    if (query.lastError().isValid()) fail();
  }
  connection.Commit();
  return page;
}

void TDatabaseTableGrid::ShowPage(const std::shared_ptr<TPage>& page) {
  beginResetModel();
  FColumns = page->Columns;
  FRows = page->Rows;
  FDeleted.clear();
  FFieldsKnown = false;
  FPageSize = page->PageSize;
  FOffset = page->Offset;
  FStatement = page->Statement;
  endResetModel();
}

void TDatabaseTableGrid::ShowFailedRead(const std::string& statement) {
  beginResetModel();
  FColumns.clear();
  FRows.clear();
  FDeleted.clear();
  FFieldsKnown = false;
  FStatement = statement;
  endResetModel();
}

std::string TDatabaseTableGrid::StatusText() const {
  return DatabaseConnectionDisplayName(FEntry) + " / " + FDatabaseName + " / " + FTableName + " / rows " +
         std::to_string(FOffset + 1) + "-" + std::to_string(FOffset + FPageSize);
}

long long TDatabaseTableGrid::TableRowCount() const {
  TDbConnection connection(FEntry, FDatabaseName);
  connection.SetLockSubject("table \"" + FTableName + "\"");
  connection.Connect();
  connection.StartTransaction();
  long long count = 0;
  {
    QSqlQuery query = connection.Open(DatabaseTableCountSql(connection.Dialect(), FTableName));
    if (query.next()) count = query.value(0).toLongLong();
  }
  connection.Commit();
  return count;
}

bool TDatabaseTableGrid::HasPendingChanges() const {
  if (!FDeleted.empty()) return true;
  return std::any_of(FRows.begin(), FRows.end(), [](const TRow& r) { return r.State != TRowState::Unchanged; });
}

int TDatabaseTableGrid::AppendRow() {
  if (FColumns.empty()) throw EError("The table has no columns to fill.");
  const int row = static_cast<int>(FRows.size());
  beginInsertRows(QModelIndex(), row, row);
  TRow added;
  for (const TColumn& column : FColumns) added.Current.push_back(NullOf(column.Type));
  added.Original = added.Current;
  added.Forms.assign(FColumns.size(), QVariant());
  added.Bytes.assign(FColumns.size(), QVariant());
  added.Sizes.assign(FColumns.size(), 0);
  added.Digests.assign(FColumns.size(), QVariant());
  added.Touched.assign(FColumns.size(), false);
  added.State = TRowState::Inserted;
  FRows.push_back(std::move(added));
  endInsertRows();
  return row;
}

void TDatabaseTableGrid::DeleteRow(int row) {
  if (row < 0 || row >= static_cast<int>(FRows.size())) return;
  beginRemoveRows(QModelIndex(), row, row);
  if (FRows[static_cast<std::size_t>(row)].State != TRowState::Inserted)
    FDeleted.push_back(std::move(FRows[static_cast<std::size_t>(row)]));
  FRows.erase(FRows.begin() + row);
  endRemoveRows();
}

void TDatabaseTableGrid::SetValue(int row, int column, const QVariant& value) {
  if (row < 0 || row >= static_cast<int>(FRows.size()) || column < 0 || column >= columnCount()) return;
  TRow& target = FRows[static_cast<std::size_t>(row)];
  const QMetaType type = FColumns[static_cast<std::size_t>(column)].Type;
  target.Current[static_cast<std::size_t>(column)] = value.isNull() ? NullOf(type) : value;
  target.Touched[static_cast<std::size_t>(column)] = true;
  if (target.State == TRowState::Unchanged) {
    target.State = TRowState::Modified;
    emit headerDataChanged(Qt::Vertical, row, row);
  }
  emit dataChanged(index(row, column), index(row, column));
}

QVariant TDatabaseTableGrid::Value(int row, int column) const {
  if (row < 0 || row >= static_cast<int>(FRows.size()) || column < 0 || column >= columnCount()) return {};
  return FRows[static_cast<std::size_t>(row)].Current[static_cast<std::size_t>(column)];
}

long long TDatabaseTableGrid::LargeSize(int row, int column) const {
  if (row < 0 || row >= static_cast<int>(FRows.size()) || column < 0 || column >= columnCount()) return 0;
  const TRow& held = FRows[static_cast<std::size_t>(row)];
  return held.Touched[static_cast<std::size_t>(column)] ? 0 : held.Sizes[static_cast<std::size_t>(column)];
}

void TDatabaseTableGrid::Revert() {
  beginResetModel();
  std::vector<TRow> kept;
  for (TRow& row : FRows) {
    if (row.State == TRowState::Inserted) continue;
    row.Current = row.Original;
    row.Touched.assign(FColumns.size(), false);
    row.State = TRowState::Unchanged;
    kept.push_back(std::move(row));
  }
  // Deleted rows come back at the end of the page.
  for (TRow& row : FDeleted) {
    row.Current = row.Original;
    row.Touched.assign(FColumns.size(), false);
    row.State = TRowState::Unchanged;
    kept.push_back(std::move(row));
  }
  FDeleted.clear();
  FRows = std::move(kept);
  endResetModel();
}

void TDatabaseTableGrid::Apply() {
  if (!HasPendingChanges()) return;
  TDbConnection connection(FEntry, FDatabaseName);
  connection.SetLockSubject("table \"" + FTableName + "\"");
  // MySQL counts the rows an update changed, not the rows it found; an edit
  // that leaves a row as it was must still count as touching it.
  if (FEntry.Engine == Engine::dceMySQL)
    connection.Database().setConnectOptions(connection.Database().connectOptions() + ";CLIENT_FOUND_ROWS=1");
  connection.Connect();
  PrepareMatchSession(connection);
  PrepareLargeCellSession(connection);
  const std::string table = connection.Quote(FTableName);
  // The catalogue is read only when something is written, which keeps
  // opening a page to the page query alone.
  if (!FFieldsKnown) {
    std::vector<TDbFieldInfo> fields;
    try {
      fields = LoadTableFields(connection, FTableName);
    } catch (const std::exception&) {
      fields.clear();  // a source without a catalogue: no known generated fields or key
    }
    for (TColumn& column : FColumns)
      for (const TDbFieldInfo& field : fields)
        if (field.Name == column.Name) {
          column.AutoIncrement = IsAutoIncrementField(connection.Dialect(), field, fields);
          column.PrimaryKey = field.PrimaryKey;
        }
    FFieldsKnown = true;
  }
  connection.StartTransaction();

  // A row is found by every column's value as it was read, compared
  // exactly: an edit or delete must not undo what another session wrote
  // since. Where the table has a key, the key's own terms come first, and
  // alone they tell a row that is gone from one that changed.
  const Engine dialect = connection.Dialect();
  const bool keyed = Keyed();
  const auto where = [&](const TRow& row, bool keyOnly, std::vector<QVariant>& values) {
    std::vector<std::string> terms;
    for (std::size_t i = 0; i < FColumns.size(); ++i) {
      if (keyOnly && !FColumns[i].PrimaryKey) continue;
      // A value too large to read whole is found by its size and digest.
      if (row.Sizes[i] > 0) {
        terms.push_back(FColumns[i].Large.SizeCompared + " = ?");
        values.push_back(QVariant(static_cast<qlonglong>(row.Sizes[i])));
        terms.push_back(FColumns[i].Large.DigestCompared + " = ?");
        values.push_back(row.Digests[i]);
        continue;
      }
      AppendMatchTerms(dialect, connection.QuotePart(FColumns[i].Name), FColumns[i].Match, FColumns[i].PrimaryKey,
                       BoundValue(i, row.Original[i]), row.Forms[i], row.Bytes[i], terms, values);
    }
    return " where " + Join(terms, " and ");
  };
  // The first column holding a value that cannot be compared exactly: no
  // form is known, or the engine gave none for the value.
  const auto uncomparable = [&](const TRow& row) -> const TColumn* {
    for (std::size_t i = 0; i < FColumns.size(); ++i) {
      const TDbColumnMatch& m = FColumns[i].Match;
      if (row.Sizes[i] > 0) {
        if (row.Digests[i].isNull() || FColumns[i].Large.DigestCompared.empty()) return &FColumns[i];
        continue;
      }
      if (!row.Original[i].isNull() && (!m.Matchable || (!m.Form.empty() && row.Forms[i].isNull())))
        return &FColumns[i];
    }
    return nullptr;
  };
  const auto bindAll = [](TDbStatement& statement, const std::vector<QVariant>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) statement.Bind(static_cast<int>(i), values[i]);
  };
  const auto refuse = [](const char* what, long long rows) {
    throw EError(std::string(what) + " would have changed " + std::to_string(std::max(rows, 0LL)) +
                 " rows instead of one, so no change was applied.");
  };
  // MySQL stops at one row as a second guard.
  const std::string limit = dialect == Engine::dceMySQL ? " limit 1" : "";
  // Why a change waits: its row is not written, and it stays pending.
  enum class TWait { None, Changed, Gone, Uncomparable, Rewritten, Generated };
  struct TWrite {
    std::string Sql, Match;
    std::vector<QVariant> Values, MatchValues;
    const char* What = "";
    const TRow* Row = nullptr;   // the row as the grid holds it
    int Page = -1, Deleted = -1;  // what the write settles: a row of the page, or a deleted one
    TWait Wait = TWait::None;
    std::string Column;  // the column that cannot be compared, or that the database fills
  };
  // A column the database fills (an auto-increment key) is not written: a
  // value typed there holds the whole change back rather than vanish.
  const auto generated = [&](const TRow& row, TWrite& write) {
    for (std::size_t i = 0; i < FColumns.size(); ++i)
      if (FColumns[i].AutoIncrement && row.Touched[i]) {
        write.Wait = TWait::Generated;
        write.Column = FColumns[i].Name;
        return;
      }
  };
  // Finds the row as it was read, unless it cannot be.
  const auto match = [&](TWrite& write) {
    if (write.Row->Written) {
      write.Wait = TWait::Rewritten;
    } else if (const TColumn* column = uncomparable(*write.Row)) {
      write.Wait = TWait::Uncomparable;
      write.Column = column->Name;
    } else {
      write.Match = where(*write.Row, false, write.MatchValues);
    }
  };
  std::vector<TWrite> writes;
  for (std::size_t d = 0; d < FDeleted.size(); ++d) {
    TWrite write;
    write.What = "Deleting a row";
    write.Row = &FDeleted[d];
    write.Deleted = static_cast<int>(d);
    match(write);
    write.Sql = "delete from " + table + write.Match + limit;
    write.Values = write.MatchValues;
    writes.push_back(std::move(write));
  }
  for (std::size_t r = 0; r < FRows.size(); ++r) {
    const TRow& row = FRows[r];
    if (row.State != TRowState::Modified) continue;
    std::vector<std::string> sets;
    TWrite write;
    write.What = "Changing a row";
    for (std::size_t i = 0; i < FColumns.size(); ++i) {
      if (FColumns[i].AutoIncrement || !row.Touched[i]) continue;
      sets.push_back(connection.QuotePart(FColumns[i].Name) + " = ?");
      write.Values.push_back(BoundValue(i, row.Current[i]));
    }
    write.Row = &row;
    write.Page = static_cast<int>(r);
    generated(row, write);
    if (sets.empty() && write.Wait == TWait::None) continue;
    if (write.Wait == TWait::None) match(write);
    write.Sql = "update " + table + " set " + Join(sets, ", ") + write.Match + limit;
    write.Values.insert(write.Values.end(), write.MatchValues.begin(), write.MatchValues.end());
    writes.push_back(std::move(write));
  }
  for (std::size_t r = 0; r < FRows.size(); ++r) {
    const TRow& row = FRows[r];
    if (row.State != TRowState::Inserted) continue;
    std::vector<std::string> names, marks;
    TWrite write;
    write.What = "Adding a row";
    // Only what was filled in: the engine's defaults hold for the rest.
    for (std::size_t i = 0; i < FColumns.size(); ++i) {
      if (FColumns[i].AutoIncrement || !row.Touched[i]) continue;
      names.push_back(connection.QuotePart(FColumns[i].Name));
      marks.push_back("?");
      write.Values.push_back(BoundValue(i, row.Current[i]));
    }
    if (!names.empty())
      write.Sql = "insert into " + table + " (" + Join(names, ", ") + ") values (" + Join(marks, ", ") + ")";
    else if (dialect == Engine::dceMySQL)
      write.Sql = "insert into " + table + " () values ()";
    else
      write.Sql = "insert into " + table + " default values";
    write.Row = &row;
    write.Page = static_cast<int>(r);
    generated(row, write);
    writes.push_back(std::move(write));
  }
  const auto count = [&](const std::string& match, const std::vector<QVariant>& values) {
    TDbStatement statement(connection, "select count(*) from " + table + match);
    bindAll(statement, values);
    statement.Exec();
    return statement.Next() ? statement.Value(0).toLongLong() : 0;
  };
  // Every match is counted before the first write: a MyISAM, Aria or MEMORY
  // table keeps what was written even when the transaction is rolled back.
  // A row found no more changed since it was read; it waits, the rest go on.
  for (TWrite& write : writes) {
    if (write.Match.empty() || write.Wait != TWait::None) continue;
    const long long found = count(write.Match, write.MatchValues);
    if (found > 1) refuse(write.What, found);
    if (found == 1) continue;
    write.Wait = TWait::Changed;
    std::vector<QVariant> keyValues;
    if (keyed && count(where(*write.Row, true, keyValues), keyValues) == 0) write.Wait = TWait::Gone;
  }
  // What a write settled is no longer pending. The row now holds what this
  // grid wrote, which it never read.
  const auto settle = [&](const std::vector<std::size_t>& settled) {
    beginResetModel();
    std::vector<int> gone;
    for (std::size_t k : settled) {
      if (writes[k].Deleted >= 0) {
        gone.push_back(writes[k].Deleted);
        continue;
      }
      TRow& row = FRows[static_cast<std::size_t>(writes[k].Page)];
      row.Original = row.Current;
      row.Touched.assign(FColumns.size(), false);
      row.State = TRowState::Unchanged;
      row.Written = true;
    }
    std::sort(gone.rbegin(), gone.rend());
    for (int d : gone) FDeleted.erase(FDeleted.begin() + d);
    endResetModel();
  };
  const bool undoable = TableCanRollBack(connection, FTableName);
  std::vector<std::size_t> written;
  try {
    for (std::size_t k = 0; k < writes.size(); ++k) {
      TWrite& write = writes[k];
      if (write.Wait != TWait::None) continue;
      TDbStatement statement(connection, write.Sql);
      bindAll(statement, write.Values);
      statement.Exec();
      long long affected = write.Match.empty() ? 1 : statement.RowsAffected();
      // MySQL's drivers may count only the rows a write changed (the ODBC
      // one does): an edit that leaves its row as it was (2.5 written as
      // 2.50) found it all the same when the row still holds what was read.
      // The locking read sees what others committed since the count.
      if (affected == 0 && dialect == Engine::dceMySQL && write.Deleted < 0)
        affected = count(write.Match + " lock in share mode", write.MatchValues);
      if (affected == 0) {
        write.Wait = TWait::Changed;  // changed between the count and the write
        continue;
      }
      if (affected != 1) refuse(write.What, affected);
      written.push_back(k);
    }
  } catch (const std::exception& error) {
    connection.Rollback();
    if (undoable || written.empty()) throw;
    // The writes before the failing one stay in such a table: they are no
    // longer pending, and the message says so.
    settle(written);
    throw EError(std::string(error.what()) + "\n\nThis table cannot undo changes: " + std::to_string(written.size()) +
                 " of " + std::to_string(writes.size()) +
                 " change(s) were written before the failure and are no longer pending; the rest are.");
  }
  connection.Commit();
  std::vector<std::string> waiting;
  for (const TWrite& write : writes) {
    if (write.Wait == TWait::None) continue;
    const bool deleted = write.Deleted >= 0;
    if (write.Row->State == TRowState::Inserted) {
      waiting.push_back("The new row " + RowLabel(write.Row->Current) + " sets column " +
                        QuotedDatabaseName(write.Column) + ", which the database fills itself, so it was not added.");
      continue;
    }
    std::string text = (deleted ? "The deleted row " : "The row ") + RowLabel(write.Row->Original);
    switch (write.Wait) {
      case TWait::Changed:
        text += keyed ? " changed since it was read" : " changed or was deleted since it was read";
        break;
      case TWait::Gone:
        text += " is gone from the table since it was read (deleted, or its key changed)";
        if (deleted) {
          waiting.push_back(text + ", so nothing was deleted.");
          continue;
        }
        break;
      case TWait::Uncomparable:
        text += " holds a value in column " + QuotedDatabaseName(write.Column) +
                " that this data source cannot compare exactly";
        break;
      case TWait::Generated:
        text += " has an edit of column " + QuotedDatabaseName(write.Column) + ", which the database fills itself";
        break;
      default: text += " was written from this window since the page was read"; break;
    }
    waiting.push_back(text + (deleted ? ", so it was not deleted." : ", so your edit of it was not applied."));
  }
  if (waiting.empty()) {
    // The written rows are read back, so generated keys and defaults show.
    Refresh(FPageSize, FOffset);
    return;
  }
  // The rows that changed keep the person's edits, as they were made.
  settle(written);
  throw EError(Join(waiting, "\n") + "\n\n" + std::to_string(written.size()) + " of " + std::to_string(writes.size()) +
               " change(s) were applied; the rest are still pending. Revert drops them; Refresh then shows the rows "
               "as they are now.");
}

bool TDatabaseTableGrid::Keyed() const {
  return std::any_of(FColumns.begin(), FColumns.end(), [](const TColumn& c) { return c.PrimaryKey; });
}

bool TDatabaseTableGrid::MatchesByValuesAlone() const { return FFieldsKnown && !Keyed(); }

std::string TDatabaseTableGrid::RowLabel(const std::vector<QVariant>& original) const {
  const bool keyed = Keyed();
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < FColumns.size(); ++i) {
    if (keyed && !FColumns[i].PrimaryKey) continue;
    QString text = original[i].isNull() ? QString("NULL") : CellText(original[i]);
    if (text.size() > 40) text = text.left(40) + "…";
    parts.push_back(FColumns[i].Name + " = " + text.replace('\n', ' ').toStdString());
  }
  return "(" + Join(parts, ", ") + ")";
}

QVariant TDatabaseTableGrid::BoundValue(std::size_t column, const QVariant& value) const {
  if (!FColumns[column].Bits || value.isNull() || value.metaType().id() != QMetaType::QString) return value;
  bool ok = false;
  const qulonglong number = value.toString().trimmed().toULongLong(&ok);
  if (!ok) throw EError("\"" + value.toString().toStdString() + "\" is not a number, which the bit field \"" +
                        FColumns[column].Name + "\" needs; no change was applied.");
  return QVariant(number);
}

int TDatabaseTableGrid::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TDatabaseTableGrid::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QString TDatabaseTableGrid::CellText(const QVariant& value) {
  if (value.isNull()) return {};
  if (value.metaType().id() == QMetaType::QByteArray) return "0x" + QString::fromLatin1(value.toByteArray().toHex());
  return value.toString();
}

QVariant TDatabaseTableGrid::ParseCellText(int column, const QString& text) const {
  const TColumn& c = FColumns.at(static_cast<std::size_t>(column));
  if (c.Binary) {
    if (text.startsWith("0x", Qt::CaseInsensitive)) {
      const QString digits = text.mid(2);
      bool hex = digits.size() % 2 == 0;
      for (QChar ch : digits) hex = hex && ch.isLetterOrNumber() && QString("0123456789abcdefABCDEF").contains(ch);
      if (hex) return QByteArray::fromHex(digits.toLatin1());
    }
    if (text.isEmpty()) return NullOf(c.Type);
    return text.toUtf8();
  }
  if (c.Text) return text;
  if (text.isEmpty()) return NullOf(c.Type);
  return text;
}

QVariant TDatabaseTableGrid::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  const QVariant& value = FRows[static_cast<std::size_t>(index.row())].Current[static_cast<std::size_t>(index.column())];
  const long long large = LargeSize(index.row(), index.column());
  switch (role) {
    case Qt::EditRole: return large > 0 ? QVariant() : QVariant(CellText(value));
    case Qt::ToolTipRole: return large > 0 ? QVariant(LargeCellNote(large)) : QVariant();
    case Qt::DisplayRole: {
      if (large > 0) return LargeCellText(value, large);
      if (value.isNull()) return QString("(null)");
      if (value.metaType().id() == QMetaType::QByteArray && value.toByteArray().size() > kShownBytes)
        return "0x" + QString::fromLatin1(value.toByteArray().left(kShownBytes).toHex()) + "…";
      QString text = CellText(value);
      if (text.size() > 1000) text = text.left(1000) + "…";
      return text.replace('\n', ' ');
    }
    default: return {};
  }
}

bool TDatabaseTableGrid::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole) return false;
  const QVariant& current = FRows[static_cast<std::size_t>(index.row())].Current[static_cast<std::size_t>(index.column())];
  // Opening and leaving an editor is no edit: it shows the cell's text (a
  // NULL stays NULL; "Set to NULL" is the way to one).
  if (value.toString() == CellText(current)) return false;
  const QVariant parsed = ParseCellText(index.column(), value.toString());
  if (CellText(parsed) == CellText(current) && parsed.isNull() == current.isNull()) return false;
  SetValue(index.row(), index.column(), parsed);
  return true;
}

Qt::ItemFlags TDatabaseTableGrid::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // A value held as its head alone is not there to edit.
  if (LargeSize(index.row(), index.column()) > 0) return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

QVariant TDatabaseTableGrid::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) {
    if (section < 0 || section >= columnCount()) return {};
    return QString::fromStdString(FColumns[static_cast<std::size_t>(section)].Name);
  }
  if (section < 0 || section >= rowCount()) return {};
  switch (FRows[static_cast<std::size_t>(section)].State) {
    case TRowState::Inserted: return QString("*");
    case TRowState::Modified: return QString("✎");
    default: return QString::number(FOffset + section + 1);
  }
}

}  // namespace tarvon::t3

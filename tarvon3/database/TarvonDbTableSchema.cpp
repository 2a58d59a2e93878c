/*
 * Reads a table's columns, primary key and indexes from the engine's catalogue, and changes them
 * by building and running DDL. The loading functions turn each dialect's catalogue rows into
 * common records, and SchemaChanges compares two sets of them. The editor keeps the records last
 * read in FFields and FIndexes; its prompting methods build SQL, and Execute checks that the table
 * still matches those records, runs the SQL and reads the table again. Redefining a SQLite column
 * goes another way, through RebuildSqliteTableField inside a transaction of the editor. Row
 * numbers given to the editor index the lists last read, so they hold only until these are
 * replaced.
 */
#include "TarvonDbTableSchema.h"

#include "TarvonDbConnections.h"
#include "TarvonDbLiterals.h"
#include "TarvonDbRowMatch.h"
#include "TarvonDbStatement.h"
#include "TarvonDbTransfer.h"
#include "base/EditMerge.h"
#include "base/Errors.h"
#include "base/Sqlite.h"
#include "base/Strings.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <algorithm>
#include <cctype>
#include <memory>

namespace tarvon::t3 {

using Engine = TDatabaseConnectionEngine;

namespace {

std::string TextOrEmpty(const QVariant& value) { return value.isNull() ? "" : value.toString().toStdString(); }

std::string ColumnText(const QSqlQuery& query, const char* name) {
  const int index = query.record().indexOf(name);
  return index < 0 ? "" : TextOrEmpty(query.value(index));
}

// Binds values[0] to the first question mark and so on, then executes. The caller owns the
// statement, starts reading with Next, and can reset it to end the query before other work on the
// connection.
std::unique_ptr<TDbStatement> RunBound(TDbConnection& connection, const std::string& sql,
                                       const std::vector<std::string>& values) {
  auto statement = std::make_unique<TDbStatement>(connection, sql);
  for (std::size_t i = 0; i < values.size(); ++i) statement->Bind(static_cast<int>(i), QString::fromStdString(values[i]));
  statement->Exec();
  return statement;
}

// Walks SQL text and reports each character with whether it lies outside
// quoted text ('…', "…", `…`, […]).
template <typename F>
void WalkUnquoted(const std::string& sql, F&& visit) {
  // Holds the character that ends the current quoted text, or 0 outside one. A doubled quote needs
  // no case of its own: in 'it''s' the second mark closes the text and the third opens it again,
  // with nothing visited between them.
  char quote = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    // Quoted characters and the quote marks themselves never reach visit. A false from visit ends
    // the walk early.
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') quote = c;
    else if (c == '[') quote = ']';
    else if (!visit(i, c)) return;
  }
}

// The leading identifier of a column definition, unquoted.
std::string LeadingIdentifier(const std::string& item) {
  const std::string text = Trim(item);
  if (text.empty()) return "";
  const char open = text[0];
  const char close = open == '[' ? ']' : open;
  // Inside quotes or backticks a doubled mark stands for one, so "a""b" gives a"b. Brackets have
  // no such escape: the first ] ends the name.
  if (open == '"' || open == '`' || open == '[') {
    std::string name;
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (text[i] == close) {
        if (close != ']' && i + 1 < text.size() && text[i + 1] == close) {
          name += close;
          ++i;
          continue;
        }
        return name;
      }
      name += text[i];
    }
    // Without a closing mark, all the remaining text is the name.
    return name;
  }
  // An unquoted name ends at white space or at an opening parenthesis. A table constraint passes
  // through here too: "primary key (id)" gives primary. The cast is needed because isspace is
  // undefined for negative char values, which bytes of UTF-8 names can be.
  std::size_t end = 0;
  while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '(') ++end;
  return text.substr(0, end);
}

}  // namespace

// Splits at the first dot: "sales.orders" gives sales and orders, and plain "orders" gives public
// and orders, whatever the connection's search path is.
void SplitSchemaTable(const std::string& tableName, std::string& schema, std::string& table) {
  const std::size_t dot = tableName.find('.');
  if (dot == std::string::npos) {
    schema = "public";
    table = tableName;
  } else {
    schema = tableName.substr(0, dot);
    table = tableName.substr(dot + 1);
  }
}

// Returns the fields in the table's column order. A table that is not there gives an empty list,
// not an error, so callers that need the table must check for that.
std::vector<TDbFieldInfo> LoadTableFields(TDbConnection& connection, const std::string& tableName) {
  std::vector<TDbFieldInfo> fields;
  const Engine dialect = connection.Dialect();
  if (dialect == Engine::dceSQLite) {
    // A column's name keeps its bytes, UTF-8 or not (the driver's text would
    // replace bad bytes and make two look-alike columns one).
    // Its bytes are in the database's encoding: UTF-16 ones are made UTF-8.
    const std::string encoding = SqliteTextEncoding(connection);
    QSqlQuery query = connection.Open("select hex(name) as name_hex, type, \"notnull\", dflt_value, pk from "
                                      "pragma_table_info(" + SqlTextLiteral(tableName, Engine::dceSQLite) + ")");
    while (query.next()) {
      TDbFieldInfo field;
      field.Name = SqliteTextOfBytes(QByteArray::fromHex(query.value(0).toByteArray()), encoding);
      field.Type = ColumnText(query, "type");
      field.SqliteNotNull = query.value(query.record().indexOf("notnull")).toInt() != 0;
      field.Nullable = field.SqliteNotNull ? "NO" : "YES";
      field.Default = ColumnText(query, "dflt_value");
      // pk is the column's place in the primary key counted from 1, and 0 for a column outside it:
      // a key over two columns gives 1 and 2. PrimaryKeyParts sorts by this number.
      field.SqlitePk = query.value(query.record().indexOf("pk")).toInt();
      field.Key = field.SqlitePk != 0 ? "PK" : "";
      field.PrimaryKey = field.SqlitePk != 0;
      fields.push_back(field);
    }
    return fields;
  }
  std::unique_ptr<TDbStatement> query;
  if (dialect == Engine::dceMySQL) {
    // column_type is read here, not data_type, because it carries the length and attributes:
    // varchar(255) where data_type would say only varchar.
    query = RunBound(connection,
                     "select column_name, column_type, is_nullable, column_default, column_key, extra from "
                     "information_schema.columns where table_schema = database() and table_name = ? "
                     "order by ordinal_position",
                     {tableName});
  } else if (dialect == Engine::dcePostgreSQL) {
    std::string schema, table;
    SplitSchemaTable(tableName, schema, table);
    // The two empty columns stand in for column_key and extra, so the loop below can read
    // positions 0 to 5 the same way for each dialect.
    query = RunBound(connection,
                     "select column_name, data_type, is_nullable, column_default, '' as column_key, '' as extra "
                     "from information_schema.columns where table_schema = ? and table_name = ? "
                     "order by ordinal_position",
                     {schema, table});
  } else {
    query = RunBound(connection,
                     "select column_name, data_type, is_nullable, column_default, '' as column_key, '' as extra "
                     "from information_schema.columns where table_name = ? order by ordinal_position",
                     {tableName});
  }
  while (query->Next()) {
    TDbFieldInfo field;
    field.Name = TextOrEmpty(query->Value(0));
    field.Type = TextOrEmpty(query->Value(1));
    field.Nullable = TextOrEmpty(query->Value(2));
    field.Default = TextOrEmpty(query->Value(3));
    field.Key = TextOrEmpty(query->Value(4));
    field.Extra = TextOrEmpty(query->Value(5));
    // MySQL marks a primary key column with PRI; its other marks, such as UNI and MUL, do not
    // count. For PostgreSQL the flag is set by the query that follows.
    field.PrimaryKey = dialect == Engine::dceMySQL && field.Key == "PRI";
    fields.push_back(field);
  }
  // Ends the finished query before the next one runs on the same connection.
  query.reset();
  // The empty check matters: the cast to regclass raises an error for a missing table, where this
  // function is to return an empty list.
  if (dialect == Engine::dcePostgreSQL && !fields.empty()) {
    std::string schema, table;
    SplitSchemaTable(tableName, schema, table);
    // Each half goes through quote_ident because the cast parses its text as SQL names and would
    // fold an unquoted Orders to orders.
    const auto keys = RunBound(connection,
                              "select a.attname from pg_index i join pg_attribute a on a.attrelid = i.indrelid and "
                              "a.attnum = any(i.indkey) where i.indisprimary and i.indrelid = "
                              "(quote_ident(?) || '.' || quote_ident(?))::regclass",
                              {schema, table});
    while (keys->Next())
      for (TDbFieldInfo& field : fields)
        if (field.Name == TextOrEmpty(keys->Value(0))) field.PrimaryKey = true;
  }
  return fields;
}

// Returns the key's columns in the order of the key, which may differ from the order of the
// columns in the table. The number beside a name is MySQL's prefix length: a key on name(10) gives
// 10, and 0 means the whole column.
std::vector<TDbKeyPart> PrimaryKeyParts(TDbConnection& connection, const std::string& tableName) {
  std::vector<TDbKeyPart> parts;
  const Engine dialect = connection.Dialect();
  if (dialect == Engine::dceSQLite) {
    std::vector<std::pair<int, std::string>> keyed;
    for (const TDbFieldInfo& field : LoadTableFields(connection, tableName))
      if (field.SqlitePk > 0) keyed.emplace_back(field.SqlitePk, field.Name);
    // The fields arrive in table order. For columns a, b with primary key (b, a) the pairs are (2,
    // a) and (1, b), and sorting by position puts b first.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [position, name] : keyed) parts.push_back({name, 0});
    return parts;
  }
  std::unique_ptr<TDbStatement> query;
  if (dialect == Engine::dceMySQL) {
    // sub_part is NULL when the whole column is indexed, hence the coalesce to 0. MySQL gives each
    // primary key the index name PRIMARY.
    query = RunBound(connection,
                     "select column_name, coalesce(sub_part, 0) from information_schema.statistics where "
                     "table_schema = database() and table_name = ? and index_name = 'PRIMARY' order by seq_in_index",
                     {tableName});
  } else if (dialect == Engine::dcePostgreSQL) {
    std::string schema, table;
    SplitSchemaTable(tableName, schema, table);
    // The key's own columns in its order; columns it only includes come after them.
    query = RunBound(connection,
                     "select a.attname, 0 from pg_index i cross join lateral unnest(i.indkey::int2[]) with "
                     "ordinality as k(attnum, position) join pg_attribute a on a.attrelid = i.indrelid and "
                     "a.attnum = k.attnum where i.indisprimary and k.position <= i.indnkeyatts and i.indrelid = "
                     "(quote_ident(?) || '.' || quote_ident(?))::regclass order by k.position",
                     {schema, table});
  } else {
    // For other dialects the list is empty, just as for a table without a primary key, so a caller
    // cannot tell the two apart from the result.
    return parts;
  }
  while (query->Next()) parts.push_back({TextOrEmpty(query->Value(0)), query->Value(1).toInt()});
  return parts;
}

// Columns holds different things by dialect: for PostgreSQL the whole CREATE INDEX statement, for
// the others the column names joined by commas. EditIndex depends on this when it fills its
// prompt.
std::vector<TDbIndexInfo> LoadTableIndexes(TDbConnection& connection, const std::string& tableName) {
  std::vector<TDbIndexInfo> indexes;
  const Engine dialect = connection.Dialect();
  // Consecutive rows of one index (MySQL, ODBC) merge into one entry.
  const auto merge = [&indexes](const std::string& name, bool unique, const std::string& column) {
    // Only the last entry is looked at, so the rows must arrive grouped by index and in column
    // order: (ix, a) and then (ix, b) become one entry with "a, b".
    if (!indexes.empty() && indexes.back().Name == name) {
      indexes.back().Columns += ", " + column;
      return;
    }
    indexes.push_back({name, unique, column});
  };
  if (dialect == Engine::dceSQLite) {
    QSqlQuery list = connection.Open("pragma index_list(" + connection.Quote(tableName) + ")");
    while (list.next()) {
      TDbIndexInfo index;
      index.Name = ColumnText(list, "name");
      index.Unique = list.value(list.record().indexOf("unique")).toInt() != 0;
      std::vector<std::string> columns;
      QSqlQuery info = connection.Open("pragma index_info(" + connection.QuotePart(index.Name) + ")");
      while (info.next()) columns.push_back(ColumnText(info, "name"));
      index.Columns = Join(columns, ", ");
      indexes.push_back(index);
    }
  } else if (dialect == Engine::dceMySQL) {
    // SHOW INDEX takes no bound parameter for the table, so its name is quoted into the text. The
    // server lists the rows of an index together, as merge needs.
    QSqlQuery query = connection.Open("show index from " + connection.Quote(tableName));
    while (query.next())
      merge(ColumnText(query, "Key_name"), ColumnText(query, "Non_unique") == "0", ColumnText(query, "Column_name"));
  } else if (dialect == Engine::dcePostgreSQL) {
    std::string schema, table;
    SplitSchemaTable(tableName, schema, table);
    const auto query = RunBound(connection,
                               "select indexname, indexdef from pg_indexes where schemaname = ? and tablename = ? "
                               "order by indexname",
                               {schema, table});
    while (query->Next()) {
      const std::string definition = TextOrEmpty(query->Value(1));
      // pg_indexes has no column for uniqueness, so it is read from the definition, which begins
      // CREATE UNIQUE INDEX for a unique index and CREATE INDEX for any other.
      indexes.push_back({TextOrEmpty(query->Value(0)), ToUpperAscii(definition).find(" UNIQUE INDEX ") != std::string::npos,
                         definition});
    }
  } else {
    // The order by does work here: merge joins only neighbouring rows, and seq_in_index puts the
    // columns in their order within the index.
    const auto query = RunBound(connection,
                               "select index_name, non_unique, column_name from information_schema.statistics "
                               "where table_name = ? order by index_name, seq_in_index",
                               {tableName});
    while (query->Next()) merge(TextOrEmpty(query->Value(0)), query->Value(1).toInt() == 0, TextOrEmpty(query->Value(2)));
  }
  return indexes;
}

// Tells whether the database fills the column itself. allFields is needed only for SQLite, where
// the answer depends on the other key columns as well.
bool IsAutoIncrementField(Engine dialect, const TDbFieldInfo& field, const std::vector<TDbFieldInfo>& allFields) {
  if (dialect == Engine::dceSQLite) {
    // Only a lone "integer primary key" stands for the rowid.
    if (field.SqlitePk == 0 || !EqualsIgnoreCase(Trim(field.Type), "integer")) return false;
    // In a key over (id, line) an integer id is an ordinary column: the count is 2 and the answer
    // false.
    int keys = 0;
    for (const TDbFieldInfo& f : allFields) keys += f.SqlitePk != 0;
    return keys == 1;
  }
  if (dialect == Engine::dceMySQL) return ContainsIgnoreCase(field.Extra, "auto_increment");
  // A PostgreSQL serial column shows its sequence as the default, for example
  // nextval('orders_id_seq'::regclass).
  return StartsWithIgnoreCase(Trim(field.Default), "nextval(");
}

// Runs the whole list on a connection of its own and commits only when every statement went
// through. MySQL commits each DDL statement by itself, so there an earlier statement stays when a
// later one fails.
void ExecuteDdl(const TDatabaseConnectionEntry& entry, const std::string& databaseName, const std::string& sql) {
  TDbConnection connection(entry, databaseName);
  connection.Connect();
  connection.StartTransaction();
  ExecuteSqlStatementList(connection, sql);
  connection.Commit();
}

std::vector<std::string> RebuildSqliteTableField(TDbConnection& connection, const std::string& tableName,
                                                 const std::string& fieldName, const std::string& definition) {
  auto master = RunBound(connection, "select sql from sqlite_master where type = 'table' and name = ?", {tableName});
  if (!master->Next()) throw EError("The table \"" + tableName + "\" was not found.");
  const std::string create = TextOrEmpty(master->Value(0));
  master.reset();

  // These mark the outermost parentheses and the commas directly inside them. In "create table t
  // (a int, b decimal(10,2))" only the comma after int is kept, because the one in decimal(10,2)
  // lies at depth 2.
  std::size_t open = std::string::npos, close = std::string::npos;
  std::vector<std::size_t> commas;
  int depth = 0;
  WalkUnquoted(create, [&](std::size_t i, char c) {
    if (c == '(') {
      if (depth++ == 0 && open == std::string::npos) open = i;
    } else if (c == ')') {
      if (--depth == 0) {
        close = i;
        // The walk stops at the matching parenthesis. What follows it, such as WITHOUT ROWID, is
        // appended unchanged to the new CREATE statement below.
        return false;
      }
    } else if (c == ',' && depth == 1) {
      commas.push_back(i);
    }
    return true;
  });
  // Thrown, like the error for a field not found, before the first write, so the table is still as
  // it was.
  if (open == std::string::npos || close == std::string::npos)
    throw EError("The definition of table \"" + tableName + "\" could not be read.");
  std::vector<std::string> items;
  std::size_t from = open + 1;
  for (std::size_t comma : commas) {
    items.push_back(create.substr(from, comma - from));
    from = comma + 1;
  }
  // The last item has no comma after it, so it is added after the loop. A table with one column
  // has no commas and gets its only item here.
  items.push_back(create.substr(from, close - from));
  bool found = false;
  for (std::string& item : items) {
    if (!EqualsIgnoreCase(LeadingIdentifier(item), fieldName)) continue;
    // The whole item is replaced, constraints included: a "not null" or default that is to stay
    // must be part of the new definition. Only the first item with a matching name is changed.
    item = connection.QuotePart(fieldName) + " " + definition;
    found = true;
    break;
  }
  if (!found) throw EError("The field \"" + fieldName + "\" was not found in table \"" + tableName + "\".");
  for (std::string& item : items) item = Trim(item);

  // The copy names its columns on both sides, so each value goes into the column of the same name.
  std::vector<std::string> columns;
  for (const TDbFieldInfo& field : LoadTableFields(connection, tableName))
    columns.push_back(connection.QuotePart(field.Name));
  // Dropping the table takes its indexes and triggers along, so their CREATE texts are saved
  // first. Indexes that SQLite makes for UNIQUE or PRIMARY KEY have no sql text; they return with
  // the table's own constraints.
  std::vector<std::string> dependents;
  auto others = RunBound(connection,
                              "select sql from sqlite_master where tbl_name = ? and type in ('index', 'trigger') "
                              "and sql is not null order by type, name",
                              {tableName});
  while (others->Next()) dependents.push_back(TextOrEmpty(others->Value(0)));
  // SQLite refuses to drop a table while a query on the same connection is still being read, so
  // the statement is ended here.
  others.reset();

  // Looks for a name not yet in use: tarvon_rebuild_orders first, then tarvon_rebuild_orders_2,
  // then _3 and so on.
  std::string temporary = "tarvon_rebuild_" + tableName;
  for (int n = 2;; ++n) {
    const auto taken = RunBound(connection, "select 1 from sqlite_master where name = ?", {temporary});
    if (!taken->Next()) break;
    temporary = "tarvon_rebuild_" + tableName + "_" + std::to_string(n);
  }
  const std::string target = connection.Quote(tableName);
  const std::string staging = connection.QuotePart(temporary);
  const std::string columnList = Join(columns, ", ");
  // The order is fixed: the rows must be copied before the drop, and the rename must wait for the
  // drop because the old table holds the name until then.
  std::vector<std::string> statements = {
      "create table " + staging + " (" + Join(items, ", ") + ")" + create.substr(close + 1),
      "insert into " + staging + " (" + columnList + ") select " + columnList + " from " + target,
      "drop table " + target,
      "alter table " + staging + " rename to " + connection.QuotePart(tableName),
  };
  // These come after the rename because their texts refer to the table by its own name.
  statements.insert(statements.end(), dependents.begin(), dependents.end());
  // An AUTOINCREMENT table's counter lives in sqlite_sequence under its
  // name: the drop takes it away and the new table would count on from its
  // highest row, reusing the numbers of rows deleted before.
  std::string sequence;
  // sqlite_sequence exists only once the database has had an AUTOINCREMENT table, and selecting
  // from it without this check would fail.
  if (RunBound(connection, "select 1 from sqlite_master where name = 'sqlite_sequence'", {})->Next()) {
    const auto seq = RunBound(connection, "select seq from sqlite_sequence where name = ?", {tableName});
    if (seq->Next()) sequence = TextOrEmpty(seq->Value(0));
  }
  // The copy and rename can leave a counter row under the table's name, and sqlite_sequence does
  // not enforce unique names, so that row is deleted before the saved one is inserted. With a
  // saved counter of 12 and a highest copied row of 7, the next number is 13, not 8.
  if (!sequence.empty()) {
    statements.push_back("delete from sqlite_sequence where name = " + QuoteSqlText(tableName));
    statements.push_back("insert into sqlite_sequence (name, seq) values (" + QuoteSqlText(tableName) + ", " +
                         sequence + ")");
  }
  // Views and triggers elsewhere that name the table must not be checked
  // against the schema while the table is briefly missing.
  connection.Exec("pragma legacy_alter_table = on");
  try {
    for (const std::string& statement : statements) connection.Exec(statement);
  } catch (...) {
    connection.Exec("pragma legacy_alter_table = off");
    throw;
  }
  connection.Exec("pragma legacy_alter_table = off");
  return statements;
}

// Returns one sentence for each difference, and an empty list when both sides agree. Names are
// matched without regard to case, and a column's position is not compared. A rename shows as two
// changes: with qty loaded and amount live, qty was removed and amount was added.
std::vector<std::string> SchemaChanges(const std::vector<TDbFieldInfo>& loadedFields,
                                       const std::vector<TDbIndexInfo>& loadedIndexes,
                                       const std::vector<TDbFieldInfo>& liveFields,
                                       const std::vector<TDbIndexInfo>& liveIndexes) {
  std::vector<std::string> changes;
  // Records by name, as a person reads them; base/EditMerge words a value.
  const auto field = [](const TDbFieldInfo& f) {
    return Json{{"type", f.Type}, {"nullable", f.Nullable}, {"default", f.Default}, {"key", f.Key}, {"extra", f.Extra}};
  };
  const auto index = [](const TDbIndexInfo& i) { return Json {{"unique", i.Unique}, {"columns", i.Columns}}; };
  // One comparison serves fields and indexes alike: form turns a record into the members to be
  // compared, and kind is the word put before its name.
  const auto compare = [&](const char* kind, const auto& loaded, const auto& live, const auto& form) {
    const auto find = [](const auto& list, const std::string& name) {
      return std::find_if(list.begin(), list.end(),
                          [&](const auto& item) { return EqualsIgnoreCase(item.Name, name); });
    };
    for (const auto& was : loaded) {
      const auto now = find(live, was.Name);
      if (now == live.end()) {
        changes.push_back(std::string(kind) + " \"" + was.Name + "\" was removed");
        continue;
      }
      // Both sides come from the same form, so each member of a is also present in b.
      const Json a = form(was), b = form(*now);
      for (const auto& [member, value] : a.items())
        if (b[member] != value)
          changes.push_back(std::string(kind) + " \"" + was.Name + "\": " + member + " is now " +
                            EditedValueText(b[member]) + " (it was " + EditedValueText(value) + ")");
    }
    // The first loop starts from the loaded records and cannot see a new one, so the live list
    // needs a pass of its own.
    for (const auto& now : live)
      if (find(loaded, now.Name) == loaded.end())
        changes.push_back(std::string(kind) + " \"" + now.Name + "\" was added");
  };
  compare("field", loadedFields, liveFields, field);
  compare("index", loadedIndexes, liveIndexes, index);
  return changes;
}

// The editor -----------------------------------------------------------------------

TDatabaseTableSchemaEditor::TDatabaseTableSchemaEditor(const std::string& tablePath) {
  // The lists are not filled here. Refresh must come before any edit: against empty lists
  // RequireSchemaAsRead would report each live field as added and refuse the change.
  std::string message;
  if (!TryResolveDatabaseTablePath(tablePath, FEntry, FDatabaseName, FTableName, message)) throw EError(message);
}

// An ODBC entry does not say which engine is behind it, so the first call connects to find out.
// The answer is kept, and Refresh sets it too, so later calls open no connection.
Engine TDatabaseTableSchemaEditor::Dialect() {
  if (!FDialectKnown) {
    if (FEntry.Engine == Engine::dceODBC) {
      TDbConnection connection(FEntry, FDatabaseName);
      connection.Connect();
      FDialect = connection.Dialect();
    } else {
      FDialect = FEntry.Engine;
    }
    FDialectKnown = true;
  }
  return FDialect;
}

std::string TDatabaseTableSchemaEditor::QuoteTable() { return QuoteSqlIdentifier(FTableName, Dialect()); }

std::string TDatabaseTableSchemaEditor::QuoteName(const std::string& name) {
  return QuoteSqlIdentifierPart(name, Dialect());
}

// Fields and indexes are read in separate transactions: the fields are already stored and
// committed when the index query fails, so the editor can still show them. An error while reading
// the fields goes to the caller.
void TDatabaseTableSchemaEditor::Refresh() {
  TDbConnection connection(FEntry, FDatabaseName);
  connection.Connect();
  FDialect = connection.Dialect();
  FDialectKnown = true;
  connection.StartTransaction();
  FFields = LoadTableFields(connection, FTableName);
  connection.Commit();
  FIndexesUnavailable = false;
  try {
    connection.StartTransaction();
    FIndexes = LoadTableIndexes(connection, FTableName);
    connection.Commit();
  } catch (const std::exception& e) {
    connection.Rollback();
    // The error is shown as a row in place of the indexes. FIndexesUnavailable marks it as no real
    // index, so that EditIndex and RemoveIndex refuse it.
    FIndexes = {{"Indexes unavailable", false, e.what()}};
    FIndexesUnavailable = true;
  }
}

// Throws when the live table differs from the records last read. Without a connection it opens one
// for itself; EditField passes its own for SQLite, so that the check and the rebuild see the table
// in one transaction.
void TDatabaseTableSchemaEditor::RequireSchemaAsRead(TDbConnection* connection) {
  std::unique_ptr<TDbConnection> own;
  if (!connection) {
    own = std::make_unique<TDbConnection>(FEntry, FDatabaseName);
    own->Connect();
    connection = own.get();
  }
  std::vector<TDbFieldInfo> fields = LoadTableFields(*connection, FTableName);
  std::vector<TDbIndexInfo> indexes;
  bool indexesUnavailable = FIndexesUnavailable;
  if (!indexesUnavailable) {
    try {
      indexes = LoadTableIndexes(*connection, FTableName);
    } catch (const std::exception&) {
      indexesUnavailable = true;  // as unreadable as when it was read: no change can be told
    }
  }
  // If the indexes could not be read either time, both sides go in empty and only the fields are
  // compared. Otherwise the missing list would look like removed or added indexes.
  const std::vector<std::string> changes =
      SchemaChanges(FFields, indexesUnavailable ? std::vector<TDbIndexInfo> {} : FIndexes, fields,
                    indexesUnavailable ? std::vector<TDbIndexInfo> {} : indexes);
  if (changes.empty()) return;
  // The live records are taken over before the throw, so the next attempt is compared with the
  // table as it is now. Row numbers the caller still holds may then point to other fields or
  // indexes.
  FFields = std::move(fields);
  if (!indexesUnavailable) FIndexes = std::move(indexes);
  throw EError("The table \"" + FTableName + "\" was changed since the schema editor read it:\n" + Join(changes, "\n") +
               "\nNothing was changed; the editor now shows the table as it is. Make the change again on it.");
}

// The order matters. The check comes before the change, and FSqlText is set only after success, so
// a failed statement leaves the earlier text and lists in place. ApplySql passes FSqlText itself
// as sql, so that member must not be altered before ExecuteDdl has run.
void TDatabaseTableSchemaEditor::Execute(const std::string& sql) {
  RequireSchemaAsRead();
  ExecuteDdl(FEntry, FDatabaseName, sql);
  FSqlText = sql;
  Refresh();
}

// Returns false when a prompt is cancelled or left blank, with nothing run; an error from the
// engine is thrown. The name is quoted, while the definition goes into the statement as typed
// because it is SQL itself.
bool TDatabaseTableSchemaEditor::AddField(IDatabaseOperationPrompter& prompter) {
  std::string name, definition = "varchar(255)";
  if (!prompter.AskText("Add Field", "Field name", name) || Trim(name).empty()) return false;
  if (!prompter.AskText("Add Field", "SQL field definition, for example varchar(255) not null", definition) ||
      Trim(definition).empty())
    return false;
  Execute("alter table " + QuoteTable() + " add column " + QuoteName(Trim(name)) + " " + Trim(definition));
  return true;
}

bool TDatabaseTableSchemaEditor::EditField(int fieldRow, IDatabaseOperationPrompter& prompter) {
  if (fieldRow < 0 || fieldRow >= static_cast<int>(FFields.size())) return false;
  // A copy, so that it stays valid when FFields is replaced.
  const TDbFieldInfo field = FFields[static_cast<std::size_t>(fieldRow)];
  const std::string oldName = Trim(field.Name);
  std::string newName = oldName;
  if (!prompter.AskText("Edit Field", "Field name", newName)) return false;
  newName = Trim(newName);
  if (newName.empty()) return false;
  std::string rename;
  // A change of case alone is not a rename: with qty entered as Qty, rename stays empty and the
  // old spelling is used below.
  if (!EqualsIgnoreCase(newName, oldName))
    rename = "alter table " + QuoteTable() + " rename column " + QuoteName(oldName) + " to " + QuoteName(newName);
  std::string definition = field.Type;
  // Cancelling this prompt counts the same as leaving it blank: a new name already entered is
  // still applied. The prompt starts with the current type, so accepting it unchanged is a
  // redefinition.
  const bool redefine =
      prompter.AskText("Edit Field", "New SQL field definition. Leave blank to only rename the field.", definition) &&
      !Trim(definition).empty();
  definition = Trim(definition);
  if (!redefine) {
    if (rename.empty()) return false;
    Execute(rename);
    return true;
  }
  // The redefinition runs after the rename, so it must address the column by its new name.
  const std::string name = rename.empty() ? oldName : newName;
  if (Dialect() == Engine::dceSQLite) {
    // The rename and the rebuild commit together or not at all.
    TDbConnection connection(FEntry, FDatabaseName);
    connection.Connect();
    connection.StartTransaction();
    RequireSchemaAsRead(&connection);
    std::vector<std::string> ran;
    // The rename goes first because the rebuild reads the CREATE text back from sqlite_master and
    // looks for the column under the name it has by then.
    if (!rename.empty()) {
      connection.Exec(rename);
      ran.push_back(rename);
    }
    for (const std::string& statement : RebuildSqliteTableField(connection, FTableName, name, definition))
      ran.push_back(statement);
    connection.Commit();
    // This path does not go through Execute, so it stores the SQL text and reads the table again
    // itself, once the commit has succeeded.
    FSqlText = Join(ran, ";\r\n");
    Refresh();
    return true;
  }
  std::string modify;
  switch (Dialect()) {
    // MySQL commits each statement at once: a rename followed by a failing
    // redefinition would keep the new name. One statement does both or neither.
    case Engine::dceMySQL:
      // CHANGE COLUMN requires both names; without a rename the same name is given twice. The
      // separate rename statement is not used here.
      Execute("alter table " + QuoteTable() + " change column " + QuoteName(oldName) + " " + QuoteName(name) + " " +
              definition);
      return true;
    case Engine::dcePostgreSQL:
      modify = "alter table " + QuoteTable() + " alter column " + QuoteName(name) + " type ";
      break;
    default: modify = "alter table " + QuoteTable() + " alter column " + QuoteName(name) + " "; break;
  }
  // Both statements go to ExecuteDdl as one list and so share one transaction. On PostgreSQL,
  // where DDL can be rolled back, a refused type also undoes the rename.
  Execute((rename.empty() ? "" : rename + ";\r\n") + modify + definition);
  return true;
}

// Only a clear yes goes on to the drop; any other answer, or a row outside the list, returns false
// with nothing run.
bool TDatabaseTableSchemaEditor::RemoveField(int fieldRow, IDatabaseOperationPrompter& prompter) {
  if (fieldRow < 0 || fieldRow >= static_cast<int>(FFields.size())) return false;
  const std::string name = Trim(FFields[static_cast<std::size_t>(fieldRow)].Name);
  if (prompter.Ask("Remove Field", "Remove field \"" + name + "\" from \"" + FTableName + "\"?", false) !=
      TDbPromptAnswer::dpaYes)
    return false;
  Execute("alter table " + QuoteTable() + " drop column " + QuoteName(name));
  return true;
}

bool TDatabaseTableSchemaEditor::PromptIndex(const std::string& caption, std::string& name, std::string& columns,
                                             bool& unique, IDatabaseOperationPrompter& prompter) {
  // name and columns are both the prompts' starting texts and their results. The caller should use
  // them only after true, since a later cancel can leave them already changed.
  if (!prompter.AskText(caption, "Index name", name) || Trim(name).empty()) return false;
  if (!prompter.AskText(caption, "Columns, comma separated", columns) || Trim(columns).empty()) return false;
  name = Trim(name);
  columns = Trim(columns);
  const TDbPromptAnswer answer = prompter.Ask(caption, "Create this as a unique index?", true);
  // The last question has three outcomes: cancel gives up the whole operation, while no still goes
  // on and makes an ordinary index.
  if (answer == TDbPromptAnswer::dpaCancel) return false;
  unique = answer == TDbPromptAnswer::dpaYes;
  return true;
}

std::string TDatabaseTableSchemaEditor::DropIndexSql(const std::string& indexName) {
  // In MySQL an index name is unique only within its table, so the statement must name the table
  // as well.
  if (Dialect() == Engine::dceMySQL) return "drop index " + QuoteName(indexName) + " on " + QuoteTable();
  if (Dialect() == Engine::dcePostgreSQL && FTableName.find('.') != std::string::npos) {
    // An index lives in its table's schema, which need not be on the search path.
    std::string schema, table;
    SplitSchemaTable(FTableName, schema, table);
    return "drop index " + QuoteName(schema) + "." + QuoteName(indexName);
  }
  return "drop index " + QuoteName(indexName);
}

bool TDatabaseTableSchemaEditor::AddIndex(IDatabaseOperationPrompter& prompter) {
  std::string name, columns;
  bool unique = false;
  if (!PromptIndex("Add Index", name, columns, unique, prompter)) return false;
  // The columns go in as typed, not quoted, so that forms such as "name desc" or an expression can
  // be entered.
  Execute(std::string(unique ? "create unique index " : "create index ") + QuoteName(name) + " on " + QuoteTable() +
          " (" + columns + ")");
  return true;
}

// An index is edited by dropping it and creating it again. The prompts start with its present
// name, columns and uniqueness, and giving up at any of them leaves it untouched.
bool TDatabaseTableSchemaEditor::EditIndex(int indexRow, IDatabaseOperationPrompter& prompter) {
  if (FIndexesUnavailable || indexRow < 0 || indexRow >= static_cast<int>(FIndexes.size())) return false;
  const TDbIndexInfo index = FIndexes[static_cast<std::size_t>(indexRow)];
  std::string name = Trim(index.Name), columns = Trim(index.Columns);
  if (Dialect() == Engine::dcePostgreSQL) {
    // The catalogue gives the whole definition; the prompt wants its columns.
    const std::size_t using_ = ToUpperAscii(columns).find(" USING ");
    const std::size_t open = columns.find('(', using_ == std::string::npos ? 0 : using_);
    if (open != std::string::npos) {
      int depth = 0;
      for (std::size_t i = open; i < columns.size(); ++i) {
        if (columns[i] == '(') ++depth;
        if (columns[i] == ')' && --depth == 0) {
          columns = columns.substr(open + 1, i - open - 1);
          break;
        }
      }
    }
  }
  bool unique = index.Unique;
  if (!PromptIndex("Edit Index", name, columns, unique, prompter)) return false;
  // The drop uses the old name and comes first, so the new index may keep that name.
  Execute(DropIndexSql(Trim(index.Name)) + ";\r\n" + (unique ? "create unique index " : "create index ") +
          QuoteName(name) + " on " + QuoteTable() + " (" + columns + ")");
  return true;
}

bool TDatabaseTableSchemaEditor::RemoveIndex(int indexRow, IDatabaseOperationPrompter& prompter) {
  if (FIndexesUnavailable || indexRow < 0 || indexRow >= static_cast<int>(FIndexes.size())) return false;
  const std::string name = Trim(FIndexes[static_cast<std::size_t>(indexRow)].Name);
  if (prompter.Ask("Remove Index", "Remove index \"" + name + "\"?", false) != TDbPromptAnswer::dpaYes) return false;
  Execute(DropIndexSql(name));
  return true;
}

// Runs the stored SQL text through Execute, so it meets the same check against the schema last
// read and is followed by the same refresh. A blank text or any answer but yes returns false with
// nothing run.
bool TDatabaseTableSchemaEditor::ApplySql(IDatabaseOperationPrompter& prompter) {
  if (Trim(FSqlText).empty()) return false;
  if (prompter.Ask("Apply SQL", "Apply the SQL currently shown below?", false) != TDbPromptAnswer::dpaYes) return false;
  Execute(FSqlText);
  return true;
}

}  // namespace tarvon::t3

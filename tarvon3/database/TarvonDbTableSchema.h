#pragma once
#include <string>
#include <vector>

#include "TarvonDbPaneOperations.h"
#include "TarvonDbSession.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

// The fields and indexes of one table as the engine's catalogue lists them,
// the DDL that changes them, and the schema editor's actions. Table names are
// quoted per engine and catalogue values are bound, never spliced into SQL.
// Field definitions and index column lists are SQL the person types.
namespace tarvon::t3 {

// One field as the schema grid shows it.
struct TDbFieldInfo {
  std::string Name, Type, Nullable, Default, Key, Extra;
  // SQLite only: the catalogue's raw "notnull" flag and primary-key position.
  bool SqliteNotNull = false;
  int SqlitePk = 0;
  // Part of the table's primary key (every engine whose catalogue tells).
  bool PrimaryKey = false;
};

struct TDbIndexInfo {
  std::string Name;
  bool Unique = false;
  // The column names joined by ", "; PostgreSQL: the whole index definition.
  std::string Columns;
};

// "schema.table" split at its first "."; "public" without a dot.
void SplitSchemaTable(const std::string& tableName, std::string& schema, std::string& table);

// The catalogue rows of the connected table in their order. Throw EError.
std::vector<TDbFieldInfo> LoadTableFields(TDbConnection& connection, const std::string& tableName);
std::vector<TDbIndexInfo> LoadTableIndexes(TDbConnection& connection, const std::string& tableName);

// One column of a primary key: its name and, where MySQL keys the table on
// the first characters of a text (the first bytes of a binary string), how
// many; 0 for the whole value.
struct TDbKeyPart {
  std::string Column;
  int Prefix = 0;
};
// The table's primary key in the key's own order (which need not be the
// columns'); empty without a key or where the dialect's catalogue is not
// known. Runs catalogue queries: call it before the connection's
// transaction starts. Throws EError.
std::vector<TDbKeyPart> PrimaryKeyParts(TDbConnection& connection, const std::string& tableName);
// Whether the engine fills the field itself (rowid alias, auto_increment,
// a sequence default), so the grid never writes it.
bool IsAutoIncrementField(TDatabaseConnectionEngine dialect, const TDbFieldInfo& field,
                          const std::vector<TDbFieldInfo>& allFields);

// What another client changed in a table between two reads of its schema
// (loaded, then live), one line a change; empty when they agree.
std::vector<std::string> SchemaChanges(const std::vector<TDbFieldInfo>& loadedFields,
                                       const std::vector<TDbIndexInfo>& loadedIndexes,
                                       const std::vector<TDbFieldInfo>& liveFields,
                                       const std::vector<TDbIndexInfo>& liveIndexes);

// Runs the statements in order in one transaction of a fresh connection and
// commits. An error stops at the failing statement and commits nothing
// (engines whose DDL commits itself keep what ran before). Throws EError.
void ExecuteDdl(const TDatabaseConnectionEntry& entry, const std::string& databaseName, const std::string& sql);

// SQLite cannot change a field's definition in place: the table is created
// anew under a temporary name with the field's definition replaced, the rows
// copied, the old table dropped, the new one renamed and its indexes and
// triggers re-created. Runs inside the connection's open transaction, so a
// failure at any step leaves the table as it was once that is rolled back.
// Returns the statements it ran. Throws EError.
std::vector<std::string> RebuildSqliteTableField(TDbConnection& connection, const std::string& tableName,
                                                 const std::string& fieldName, const std::string& definition);

// The schema editor's work on one table: loading and the actions of its
// buttons, asking through the prompter. Every action opens its own
// connection. Throws EError with the engine's message; a refused or
// cancelled prompt ends an action without change.
class TDatabaseTableSchemaEditor {
public:
  // Resolves the table path; throws EError with the resolver's message.
  explicit TDatabaseTableSchemaEditor(const std::string& tablePath);

  const TDatabaseConnectionEntry& Entry() const { return FEntry; }
  const std::string& DatabaseName() const { return FDatabaseName; }
  const std::string& TableName() const { return FTableName; }

  // Loads fields (errors go on) and indexes (an error becomes the single row
  // "Indexes unavailable" with the message in its columns).
  void Refresh();
  const std::vector<TDbFieldInfo>& Fields() const { return FFields; }
  const std::vector<TDbIndexInfo>& Indexes() const { return FIndexes; }
  bool IndexesUnavailable() const { return FIndexesUnavailable; }
  std::string StatusText() const { return FDatabaseName + " / " + FTableName; }
  // The text the SQL box shows after an action.
  const std::string& SqlText() const { return FSqlText; }
  void SetSqlText(const std::string& text) { FSqlText = text; }

  // Each returns true when it changed something (the schema is then reloaded).
  bool AddField(IDatabaseOperationPrompter& prompter);
  bool EditField(int fieldRow, IDatabaseOperationPrompter& prompter);
  bool RemoveField(int fieldRow, IDatabaseOperationPrompter& prompter);
  bool AddIndex(IDatabaseOperationPrompter& prompter);
  bool EditIndex(int indexRow, IDatabaseOperationPrompter& prompter);
  bool RemoveIndex(int indexRow, IDatabaseOperationPrompter& prompter);
  bool ApplySql(IDatabaseOperationPrompter& prompter);

private:
  // Every action alters the table as this editor read it: one that another
  // client changed since (a field added, removed or redefined, an index) is
  // refused before anything is altered, naming what changed, and the editor
  // then holds the table as it is, on which the action can be made again.
  // Throws EError; reads through connection when given (inside the
  // transaction of the change), else through one of its own.
  void RequireSchemaAsRead(TDbConnection* connection = nullptr);
  TDatabaseConnectionEngine Dialect();
  std::string QuoteTable();
  std::string QuoteName(const std::string& name);
  std::string DropIndexSql(const std::string& indexName);
  bool PromptIndex(const std::string& caption, std::string& name, std::string& columns, bool& unique,
                   IDatabaseOperationPrompter& prompter);
  void Execute(const std::string& sql);

  TDatabaseConnectionEntry FEntry;
  std::string FDatabaseName, FTableName;
  std::vector<TDbFieldInfo> FFields;
  std::vector<TDbIndexInfo> FIndexes;
  bool FIndexesUnavailable = false;
  std::string FSqlText;
  TDatabaseConnectionEngine FDialect = TDatabaseConnectionEngine::dceSQLite;
  bool FDialectKnown = false;
};

}  // namespace tarvon::t3

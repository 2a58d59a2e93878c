#pragma once
#include <string>

#include "tarvon3/workspace/TarvonAppSettings.h"

// MySQL commits a create, a drop and a rename at once, so a copy or an
// import that makes a table there cannot undo it by a rollback. These are
// the steps that keep such work from leaving anything behind: a passing
// table that takes the real name only when complete, the removal of what a
// failed run made, and the refusal of a replace that would move other
// tables' references onto the old table.
namespace tarvon::t3 {

class TDbConnection;

// One run's working tables on a MySQL server. A run killed part-way (the
// program ended, the connection lost) leaves its passing table behind, and
// a table cannot be made to go with its session. So each run has a token:
// its tables are named "tarvon_copy_<token><suffix>", the run holds the
// server's named lock "tarvon_copy_<token>" on its connection for as long
// as it lives (the server frees it when the session ends, however it ends),
// and the table it makes carries the marker "tarvon copy run <token>" as its
// comment. A new run sweeps from its database the tables whose name, marker
// and token agree and whose run's lock is free: never a table that merely
// looks like one, nor one of a run that is still working.
class TPassingRun {
public:
  // Takes the run's lock and sweeps dead runs' tables from the schema
  // ("" for the connection's database). Never throws: a server that gives
  // no lock gets tables without the marker, which no sweep removes.
  TPassingRun(TDbConnection& connection, const std::string& schema) noexcept;
  // "tarvon_copy_<token><suffix>".
  std::string TableName(const char* suffix) const;
  // " comment = '<marker>'" for the create statement of the run's table;
  // empty when the run holds no lock.
  std::string CommentClause() const;
  // The statement that gives the table the marker after it was made
  // (qualified: "" or a quoted database and "."); empty when none is given.
  std::string MarkStatement(TDbConnection& connection, const std::string& qualifier, const std::string& table) const;

private:
  std::string FToken;
  bool FLocked = false;
};

// The sweep itself: drops from the schema the tables of runs that hold no
// lock any more. Returns how many went. Never throws.
int SweepDeadPassingTables(TDbConnection& connection, const std::string& schema) noexcept;

// The table comment as a MySQL literal for the connection's session (its
// backslashes as the session's mode reads them; escaped when none is given).
std::string MySqlCommentLiteral(const std::string& comment, TDbConnection* connection = nullptr);

// Drops the table on a connection of its own (the caller's may be the one
// that failed). False when that fails too; never throws.
bool DropLeftoverTable(const TDatabaseConnectionEntry& entry, const std::string& database,
                       const std::string& table) noexcept;

// Throws the exception in flight again; when the leftover could not be
// removed, as an EError whose message names it.
[[noreturn]] void RethrowWithLeftover(const std::string& leftover, bool removed);

// Gives the complete passing table the table's name (qualifier: "" or a
// quoted database and "."), and then the comment given (the run's marker
// goes). A replace swaps both in one rename and drops the old table; when
// that drop fails, the swap is undone (the copy back under its passing
// name, for the caller to remove) and EError says why. A create meets a
// table made meanwhile with the engine's own refusal.
void PublishPassingTable(TDbConnection& connection, const TDatabaseConnectionEntry& entry,
                         const std::string& database, const std::string& qualifier, const std::string& passing,
                         const std::string& table, bool replace, const TPassingRun& run,
                         const std::string& comment);

// A MySQL table that other tables reference by foreign key cannot be
// replaced by a rename: the references would follow the old table. Throws
// EError naming the referencing tables; schema empty means the connection's
// current database. Self-references do not count.
void RefuseReplacingReferencedTable(TDbConnection& connection, const std::string& schema, const std::string& table);

}  // namespace tarvon::t3

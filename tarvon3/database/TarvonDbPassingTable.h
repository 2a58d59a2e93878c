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

// A name no table of the target holds ("tarvon_copy_<n><suffix>").
std::string PassingTableName(const char* suffix);

// Drops the table on a connection of its own (the caller's may be the one
// that failed). False when that fails too; never throws.
bool DropLeftoverTable(const TDatabaseConnectionEntry& entry, const std::string& database,
                       const std::string& table) noexcept;

// Throws the exception in flight again; when the leftover could not be
// removed, as an EError whose message names it.
[[noreturn]] void RethrowWithLeftover(const std::string& leftover, bool removed);

// Gives the complete passing table the table's name (qualifier: "" or a
// quoted database and "."). A replace swaps both in one rename and drops
// the old table; when that drop fails, the swap is undone (the copy back
// under its passing name, for the caller to remove) and EError says why. A create
// meets a table made meanwhile with the engine's own refusal.
void PublishPassingTable(TDbConnection& connection, const TDatabaseConnectionEntry& entry,
                         const std::string& database, const std::string& qualifier, const std::string& passing,
                         const std::string& table, bool replace);

// A MySQL table that other tables reference by foreign key cannot be
// replaced by a rename: the references would follow the old table. Throws
// EError naming the referencing tables; schema empty means the connection's
// current database. Self-references do not count.
void RefuseReplacingReferencedTable(TDbConnection& connection, const std::string& schema, const std::string& table);

}  // namespace tarvon::t3

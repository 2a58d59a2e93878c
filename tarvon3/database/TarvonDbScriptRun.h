#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "tarvon3/workspace/TarvonAppSettings.h"

// A script's statements run one by one in a connection's transaction, and
// what an engine keeps of them when the run ends part-way. MySQL (MariaDB
// alike) commits some statements at once, and the open transaction with
// them: a create, drop, alter, rename or truncate of anything but a
// temporary table, a grant, a lock, a transaction's own start or commit, and
// the table maintenance statements. Everything before such a statement stays
// whatever happens after it.
namespace tarvon::t3 {

class TDbConnection;

// Runs the statements in order in the connection's transaction. Before each
// one the work's cancel and the connection's watch are asked, so a cancel
// ends the run between two statements as well as in one (EDbCancelled).
// ran counts the statements that completed. Throws EError with the engine's
// message.
void RunSqlStatements(TDbConnection& connection, const std::vector<std::string>& statements, std::size_t& ran);

// Whether MySQL commits, as it starts the statement, the open transaction
// with every statement before it (and, the statement done, the statement).
// Reads past comments; a "/*!...*/" comment is MySQL's code and read as such.
bool MySqlCommitsAtOnce(const std::string& statement);

// For a run of the statements in that dialect that ended before statement
// "stopped" (counted from 0) completed: the sentence that names the
// statements that stayed applied all the same, or empty when none did.
std::string KeptStatementsText(TDatabaseConnectionEngine dialect, const std::vector<std::string>& statements,
                               std::size_t stopped);

}  // namespace tarvon::t3

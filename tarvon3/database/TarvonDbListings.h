#pragma once
#include <string>

#include "tarvon3/workspace/WorkspaceModel.h"

// What a pane shows at a "db:" path, and the changes a pane makes there:
// new databases and tables, the existence probe of a copy target, dropping a
// table. Every function opens its own connection and closes it before it
// returns.
namespace tarvon::t3 {

// Connections (root), databases of a server connection, or tables and views.
// Throws EError with the reason or the connector's message. Runs on a pane's
// listing thread as well as on the main thread.
TFileEntryArray ListDatabaseEntries(const std::string& path);

// False with the reason for the checks; connector errors throw EError.
bool CreateDatabaseAtPath(const std::string& connectionPath, const std::string& databaseName,
                          std::string& createdPath, std::string& statusMessage);
bool CreateDatabaseTableAtPath(const std::string& databasePath, const std::string& tableName,
                               std::string& createdPath, std::string& statusMessage);
// Whether a table of the name can be read at the target. Throws EError when
// the target does not resolve or cannot be connected.
bool DatabaseTargetTableExists(const std::string& targetDatabasePath, const std::string& tableName);
// True on success; throws EError on every failure.
bool DropDatabaseTablePath(const std::string& tablePath, std::string& statusMessage);

}  // namespace tarvon::t3

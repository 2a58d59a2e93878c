#pragma once
#include <memory>
#include <string>
#include <vector>

#include "filesearch/sharedcore/FsBuild.h"
#include "filesearch/sharedcore/FsIndexingTypes.h"
#include "base/SshTunnel.h"

#if FS_DATABASE_ROOTS
namespace tarvon::fs {

// Table discovery of database roots: the names of a database's tables and
// views, for the scan runner to write as items under the root's "db://" path.
// Every call opens its own connection (and, for a server root with a tunnel,
// its own ssh) and releases both before it returns, on every path. Throws
// EError with a plain message, or the client library's own, on any failure.
// Stateless; any thread.
class THostDatabaseScanner {
public:
  // Appends the names in the order the catalogue query gives them; an ODBC
  // source with schemas names each table schema.table.
  static void LoadTables(const TFSIndexedRoot& root, std::vector<std::string>& tables);
  static void LoadSqliteTables(const TFSIndexedRoot& root, std::vector<std::string>& tables);
  static void LoadMySqlTables(const TFSIndexedRoot& root, std::vector<std::string>& tables);
  static void LoadOdbcTables(const TFSIndexedRoot& root, std::vector<std::string>& tables);

  // "127.0.0.1" when the root has a tunnel, else its host.
  static std::string BuildConnectionHost(const TFSIndexedRoot& root);
  // The root's tunnel, started and answering on its local port; nullptr when
  // the root has none. Destroying the result stops ssh.
  static std::unique_ptr<TSshTunnelRun> StartSshTunnel(const TFSIndexedRoot& root);
  // The ssh tunnel settings of the root, checked as StartSshTunnel checks them.
  static TSshTunnelSpec BuildTunnelSpec(const TFSIndexedRoot& root);
};

}  // namespace tarvon::fs
#endif

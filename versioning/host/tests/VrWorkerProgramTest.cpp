/*
 * Runs the worker program as a separate process against throwaway folders and checks what a caller
 * can observe: exit code, both output streams, response files and the resulting SQLite database.
 * Databases are prepared and queried through the sqlite3 command line, so those checks do not rely
 * on the worker's own data access. Each test owns a temporary home, and one helper plants a
 * database with a chosen schema version for the newer and older cases. The last test walks the
 * command table and feeds bad requests to each command that needs one.
 */
#include "versioning/host/VrHostCommandLine.h"

#include "base/FileIo.h"
#include "base/Json.h"
#include "base/Strings.h"
#include "base/testsupport/HostileRequests.h"
#include "base/testsupport/TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include "versioning/sharedcore/VrHostContract.h"
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::vr;

namespace {

// The home folder is handed to the child process, so a run without --db lands in appdata under it
// and not in the user's real data.
TProcessResult Worker(const test::TTempDir& home, const std::vector<std::string>& arguments) {
  return test::RunProgram("VorrelWorker", arguments, home.Path());
}

// Bare names, sorted because directory iteration has no fixed order; two listings of an unchanged
// folder then compare equal. A missing folder throws.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Sql(const std::string& db, const std::string& sql) { return test::Sqlite3Cli(db, sql); }

// A database another build left in home/data: its recorded versions and one history row.
std::string MakeForeignDatabase(const test::TTempDir& home, const std::string& versionRows,
                                const std::string& historyRow) {
  ForceDirectories(home / "data");
  std::string db = home / "data/versioning.db";
  // Both arguments are spliced in as SQL text, so they bring their own parentheses, and
  // versionRows may hold several tuples separated by commas. This vr_history has two columns where
  // the current schema has five.
  Sql(db, "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_utc TEXT NOT NULL);"
          "INSERT INTO schema_migrations VALUES " + versionRows + ";"
          "CREATE TABLE vr_history (id INTEGER PRIMARY KEY, history_key TEXT);"
          "INSERT INTO vr_history VALUES " + historyRow + ";");
  return db;
}

}  // namespace

TEST(VorrelWorker, CommandLineCasesAnswerAsTheTableSays) {
  const std::string usage = BuildHostUsageText() + "\n";
  struct TCase {
    std::vector<std::string> Arguments;
    int ExitCode;
    std::string StdOut;
    std::string StdErr;
  };
  // The rows also pin the order of the checks. Switches are parsed even for help, so a bad one
  // beats the usage text; --request is checked before --response, and an empty --request counts as
  // absent. Command words and switches ignore case, but a bad switch is quoted as typed (--DB),
  // while an alias is reported under its main word: snapshot-create complains as version-create.
  const std::vector<TCase> cases = {
      {{}, 0, usage, ""},
      {{"help"}, 0, usage, ""},
      {{"HELP"}, 0, usage, ""},
      {{"-H"}, 0, usage, ""},
      {{"--help"}, 0, usage, ""},
      {{"help", "--bogus"}, 1, "", "VorrelWorker error: Unknown switch --bogus.\n"},
      {{"help", "--DB"}, 1, "", "VorrelWorker error: Missing value for --DB.\n"},
      {{"bogus", "--db", "/x/v.db"}, 1, "", "VorrelWorker error: Unknown host command.\n"},
      {{"", "--request", "q"}, 1, "", "VorrelWorker error: Unknown host command.\n"},
      {{"snapshot-create", "--response", "r.json"}, 1, "", "VorrelWorker error: version-create requires --request.\n"},
      {{"version-create", "--request", "q.json"}, 1, "", "VorrelWorker error: version-create requires --response.\n"},
      {{"VERSION-SETS-LIST", "--request", "", "--response", "r"}, 1, "",
       "VorrelWorker error: histories-list requires --request.\n"},
      {{"tracked-set-snapshot-create"}, 1, "",
       "VorrelWorker error: tracked-set-version-create requires --request.\n"},
      {{"runtime-stop", "--request", "q.json"}, 1, "", "VorrelWorker error: runtime-stop requires --response.\n"},
      {{"runtime-status"}, 1, "", "VorrelWorker error: runtime-status requires --response.\n"},
      {{"runtime-events", "--response", "r"}, 1, "", "VorrelWorker error: runtime-events requires --request.\n"},
      {{"versions-list", "--request", "q.json", "--response"}, 1, "",
       "VorrelWorker error: Missing value for --response.\n"},
      {{"versions-list", "--Request", "q.json", "-response", "r"}, 1, "",
       "VorrelWorker error: Unknown switch -response.\n"},
      {{"versions-list", "q.json"}, 1, "", "VorrelWorker error: Unknown switch q.json.\n"},
  };
  test::TTempDir home;
  for (const TCase& c : cases) {
    SCOPED_TRACE(Join(c.Arguments, " "));
    TProcessResult r = Worker(home, c.Arguments);
    EXPECT_EQ(r.ExitCode, c.ExitCode);
    EXPECT_EQ(r.StdOut, c.StdOut);
    EXPECT_EQ(r.StdErr, c.StdErr);
  }
  // None of the refused command lines touched the default database.
  EXPECT_FALSE(PathExists(home / "appdata/Tarvon3/Versioning"));
  // runtime-stop needs only a response file: it passes the checks and, without
  // --db, asks the default database's runtime to stop.
  TProcessResult stop = Worker(home, {"runtime-stop", "--response", home / "r.json"});
  EXPECT_EQ(stop.ExitCode, 0) << stop.StdErr;
  EXPECT_EQ(stop.StdOut, "");
  EXPECT_TRUE(TVrHostContract::LoadRuntimeStatusResponseFromFile(home / "r.json").StopRequested);
}

// The path has a space, capitals and missing folders, so this covers folder creation and unchanged
// use of the value as well as the schema.
TEST(VorrelWorker, InitSchemaBuildsTheWholeDatabaseOnANewPath) {
  test::TTempDir home;
  std::string db = home / "New Folder/Deeper/Versions.db";
  TProcessResult r = Worker(home, {"INIT-SCHEMA", "--DB", db});
  ASSERT_EQ(r.ExitCode, 0) << r.StdErr;
  EXPECT_EQ(r.StdOut + r.StdErr, "");
  ASSERT_TRUE(FileExists(db)) << "the value keeps its letter case";

  // Each line is a table name and its column count, so a column added or dropped fails here even
  // when the tables are the same. SQLite's internal tables are left out.
  EXPECT_EQ(Sql(db, "SELECT m.name || ':' || (SELECT COUNT(*) FROM pragma_table_info(m.name)) FROM sqlite_master m "
                    "WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' ORDER BY m.name"),
            "schema_migrations:2\n"
            "vr_credential_profile:15\n"
            "vr_history:5\n"
            "vr_runtime_event:13\n"
            "vr_runtime_state:19\n"
            "vr_runtime_tracked_set_state:9\n"
            "vr_storage_backend:8\n"
            "vr_tracked_set:24\n"
            "vr_tracked_set_member:7\n"
            "vr_version:10\n"
            "vr_version_remote_storage:11\n"
            "vr_version_target:6\n");
  // Indexes SQLite makes itself for key and unique constraints have no SQL text, so this lists the
  // explicitly created ones.
  EXPECT_EQ(Sql(db, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY "
                    "name"),
            "idx_vr_credential_profile_active|vr_credential_profile\n"
            "idx_vr_runtime_event_created|vr_runtime_event\n"
            "idx_vr_runtime_tracked_dirty|vr_runtime_tracked_set_state\n"
            "idx_vr_tracked_set_active|vr_tracked_set\n"
            "idx_vr_tracked_set_member_set|vr_tracked_set_member\n"
            "idx_vr_version_created|vr_version\n"
            "idx_vr_version_history_branch_created|vr_version\n"
            "idx_vr_version_target_version|vr_version_target\n");
  // Column order matters: with history and branch fixed, the entries come out in created_utc
  // order.
  EXPECT_EQ(Sql(db, "SELECT group_concat(name) FROM pragma_index_info('idx_vr_version_history_branch_created')"),
            "history_id,branch_name,created_utc\n");
  EXPECT_EQ(Sql(db, "SELECT version FROM schema_migrations"), "100\n");
  EXPECT_EQ(Sql(db, "SELECT id, backend_key, display_name, backend_kind, is_enabled, configuration_json FROM "
                    "vr_storage_backend"),
            "1|local-default|Local storage|local|1|{}\n");
  // The gap between the last two bars is owner_token, which prints as nothing when empty or null.
  EXPECT_EQ(Sql(db, "SELECT id, is_active, stop_requested, owner_token, reload_requested FROM vr_runtime_state"),
            "1|0|0||0\n");
  // regex_match must cover the whole output, so the pattern includes the closing newline and a
  // second row would fail.
  std::regex utc("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z\n");
  EXPECT_TRUE(std::regex_match(Sql(db, "SELECT updated_utc FROM vr_runtime_state"), utc));
  EXPECT_TRUE(std::regex_match(Sql(db, "SELECT created_utc FROM vr_storage_backend"), utc));
  EXPECT_TRUE(std::regex_match(Sql(db, "SELECT applied_utc FROM schema_migrations"), utc));
  EXPECT_EQ(Sql(db, "SELECT COUNT(*) FROM vr_history"), "0\n");
  // The journal mode is stored in the database file, so another process sees what the worker set.
  EXPECT_EQ(Sql(db, "PRAGMA journal_mode"), "wal\n");
  EXPECT_EQ(Sql(db, "SELECT dflt_value FROM pragma_table_info('vr_tracked_set') WHERE name = 'remote_backend_kind'"),
            "'filesystem'\n");
  EXPECT_EQ(Sql(db, "SELECT sql FROM sqlite_master WHERE name = 'vr_version'").find("\n  "), std::string::npos)
      << "statements are sent as one line";

  // A second run keeps what is there.
  Sql(db, "INSERT INTO vr_history (history_key, display_name, created_utc, updated_utc) VALUES ('k', 'n', 'a', 'b')");
  r = Worker(home, {"init-schema", "--db", db});
  ASSERT_EQ(r.ExitCode, 0) << r.StdErr;
  EXPECT_EQ(Sql(db, "SELECT history_key FROM vr_history"), "k\n");
  EXPECT_EQ(Sql(db, "SELECT COUNT(*) FROM schema_migrations"), "1\n");
  for (const std::string& name : FolderNames(ExtractFileDir(db)))
    EXPECT_EQ(name.find(".bak-"), std::string::npos) << name;
}

TEST(VorrelWorker, InitSchemaWithoutDbUsesTheDefaultDatabase) {
  test::TTempDir home;
  TProcessResult r = Worker(home, {"init-schema"});
  ASSERT_EQ(r.ExitCode, 0) << r.StdErr;
  // Spelled out here and not taken from TVrAppPaths, so a change of the default location fails the
  // test.
  std::string db = home / "appdata/Tarvon3/Versioning/versioning.db";
  ASSERT_TRUE(FileExists(db));
  EXPECT_EQ(Sql(db, "SELECT version FROM schema_migrations"), "100\n");

  // A bare file name has no folder part, and creating a folder with an empty name fails; the
  // command does not fall back to the current directory.
  r = Worker(home, {"init-schema", "--db", "bare.db"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.StdErr, "VorrelWorker error: Cannot create empty directory\n");
}

TEST(VorrelWorker, ANewerDatabaseIsRefusedAndLeftByteForByte) {
  test::TTempDir home;
  std::string folder = home / "data";
  // Both 100 and 101 are recorded, so the highest version decides, not the presence of a known
  // one.
  std::string db = MakeForeignDatabase(home, "(100, '2025-01-01T00:00:00Z'), (101, '2026-01-01T00:00:00Z')",
                                       "(1, 'future')");
  std::string before = ReadFileBytes(db);
  auto namesBefore = FolderNames(folder);

  TProcessResult r = Worker(home, {"init-schema", "--db", db});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.StdOut, "");
  EXPECT_EQ(r.StdErr, "VorrelWorker error: The versioning database " + db +
                          " has schema version 101, newer than this VorrelWorker knows (100). It was left "
                          "unchanged.\n");
  // Even switching the file to WAL would rewrite header bytes, so equality rules that out too.
  EXPECT_EQ(ReadFileBytes(db), before);
  EXPECT_EQ(FolderNames(folder), namesBefore) << "no journal, log or backup left beside it";
}

TEST(VorrelWorker, AnOlderDatabaseWithRowsIsBackedUpBeforeItIsRebuilt) {
  test::TTempDir home;
  std::string folder = home / "data";
  std::string db = MakeForeignDatabase(home, "(99, '2024-01-01T00:00:00Z')", "(7, 'precious')");

  TProcessResult r = Worker(home, {"init-schema", "--db", db});
  ASSERT_EQ(r.ExitCode, 0) << r.StdErr;
  EXPECT_EQ(r.StdErr, "");
  EXPECT_EQ(Sql(db, "SELECT version FROM schema_migrations"), "100\n");
  // The old row is not carried over; after the rebuild it exists only in the backup.
  EXPECT_EQ(Sql(db, "SELECT COUNT(*) FROM vr_history"), "0\n");

  std::vector<std::string> backups;
  for (const std::string& name : FolderNames(folder))
    if (StartsWith(name, "versioning.db.bak-")) backups.push_back(name);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(std::regex_match(backups[0], std::regex("versioning\\.db\\.bak-\\d{8}T\\d{6}Z")));
  std::string backup = folder + "/" + backups[0];
  // Querying the backup shows it is a working database with the old version and row, not just a
  // file of the right name.
  EXPECT_EQ(Sql(backup, "SELECT id, history_key FROM vr_history"), "7|precious\n");
  EXPECT_EQ(Sql(backup, "SELECT version FROM schema_migrations"), "99\n");
  struct stat st {};
  ASSERT_EQ(::stat(backup.c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(VorrelWorker, EveryCommandRefusesADeepOrCutRequestWithoutQuotingIt) {
  test::TTempDir home;
  const std::string db = home / "data/versioning.db";
  for (const TVrHostCommandInfo& info : HostCommandTable()) {
    if (!info.NeedsRequest) continue;
    for (const test::THostileRequest& row : test::HostileRequests("paths", "profile", "secretAccessKey")) {
      const std::string request = home / "request.json";
      const std::string response = home / "response.json";
      // Both paths are reused in each round, so the previous response is removed; otherwise the
      // check for a missing file could see an old one.
      WriteFileAtomic(request, row.Text);
      ::unlink(response.c_str());
      TProcessResult r = Worker(home, {info.Word, "--request", request, "--response", response, "--db", db});
      const std::string error = row.Message + " (" + request + ")";
      if (info.Command == TVrHostCommand::vhcRuntimeEvents) {
        // This command answers every failure in its response.
        EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
        // Exit code 0 says nothing about success for this command; the Success field does.
        const TVrRuntimeEventsResponse answer = TVrHostContract::LoadRuntimeEventsResponseFromFile(response);
        EXPECT_FALSE(answer.Success);
        EXPECT_NE(DumpJson(ReadJsonObjectFile(response)).find(error), std::string::npos) << answer.Message;
        // Searching the raw bytes covers every field of the response, not only its message.
        EXPECT_EQ(ReadFileBytes(response).find("wJalr"), std::string::npos);
        continue;
      }
      EXPECT_EQ(r.ExitCode, 1) << info.Word;
      EXPECT_EQ(r.StdErr, "VorrelWorker error: " + error + "\n") << info.Word;
      EXPECT_FALSE(FileExists(response)) << info.Word;
    }
  }
}

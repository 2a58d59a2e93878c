#include "WorkerTestSupport.h"
#include "filesearch/sharedcore/FsSchema.h"
#include "base/FileIo.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::fs;
using tarvon::fs::test::ErrorLine;
using tarvon::fs::test::RunWorker;
using tarvon::test::Sqlite3Cli;

namespace {
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}
}  // namespace

TEST(WorkerDatabase, NewerOrForeignSchemaIsRefusedByteForByte) {
  tarvon::test::TTempDir home;
  struct Row {
    std::string name;
    int version;
    bool make;  // true: made by sqlite3 (rollback journal); false: by the database-roots worker
  };
  std::vector<Row> rows = {{"newer.db", FS_SCHEMA_VERSION + 1, true}};
  if (!kFsDatabaseRoots) rows.push_back({"ordane.db", 7, false});
  for (const Row& row : rows) {
    const std::string db = home / row.name;
    if (row.make)
      Sqlite3Cli(db, "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_utc TEXT NOT NULL);"
                     "INSERT INTO schema_migrations VALUES (" + std::to_string(row.version) + ", 'x');"
                     "CREATE TABLE fs_runtime_state (id INTEGER PRIMARY KEY, stop_requested INTEGER);");
    else
      ASSERT_EQ(tarvon::test::RunProgram("OrdaneWorker", {"init-schema", "--db", db}, home.Path()).ExitCode, 0);
    const std::string before = ReadFileBytes(db);
    for (const char* command : {"init-schema", "runtime-stop"}) {
      TProcessResult r = RunWorker({command, "--db", db}, home.Path());
      EXPECT_EQ(r.ExitCode, 1) << row.name << " " << command;
      EXPECT_EQ(r.StdErr, ErrorLine("The index database " + db + " has schema version " +
                                    std::to_string(row.version) + ", newer than this " + kFsWorkerName +
                                    " knows (" + std::to_string(FS_SCHEMA_VERSION) + "). It was left unchanged."));
      EXPECT_TRUE(ReadFileBytes(db) == before) << row.name << " " << command;
      EXPECT_FALSE(PathExists(db + "-wal"));
    }
  }
}

TEST(WorkerDatabase, DatabaseIsNamedByItsPlainFileName) {
  tarvon::test::TTempDir home;
  TProcessResult empty = RunWorker({"runtime-stop", "--db", ""}, home.Path());
  EXPECT_EQ(empty.ExitCode, 1);
  EXPECT_EQ(empty.StdErr, ErrorLine("Missing value for --db."));
  // Names SQLite would read as a URI or as a throwaway database are files in
  // the current folder like any other name.
  for (const std::string name : {"file:idx.db?mode=ro", ":memory:", "file:plain.db"}) {
    TProcessResult r = tarvon::test::RunProgram(kFsWorkerName, {"runtime-stop", "--db", name}, home.Path(), {},
                                                home.Path());
    ASSERT_EQ(r.ExitCode, 0) << name << ": " << r.StdErr;
    ASSERT_TRUE(FileExists(home / name)) << name;
    EXPECT_EQ(Sqlite3Cli(home / name, "SELECT stop_requested FROM fs_runtime_state"), "1\n") << name;
  }
  EXPECT_FALSE(PathExists(home / "idx.db"));
  EXPECT_FALSE(PathExists(home / "plain.db"));
}

TEST(WorkerDatabase, DataFolderAndDatabaseArePrivate) {
  tarvon::test::TTempDir home;
  ASSERT_EQ(RunWorker({"runtime-stop"}, home.Path()).ExitCode, 0);
  const std::string folder = home / ("appdata/" + std::string(kFsDataFolder));
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(JoinPath(folder, kFsDatabaseFileName)), 0600u);
  // A database named in a new folder is made the same way.
  const std::string db = home / "new/sub/index.db";
  ASSERT_EQ(RunWorker({"init-schema", "--db", db}, home.Path()).ExitCode, 0);
  EXPECT_EQ(ModeOf(home / "new/sub"), 0700u);
  EXPECT_EQ(ModeOf(db), 0600u);
}

// A new index takes the larger pages; an index that holds pages already
// (an earlier build's, at SQLite's default) keeps its own and is scanned and
// searched as before.
TEST(WorkerDatabase, ANewIndexTakesLargerPagesAnExistingOneKeepsItsOwn) {
  const struct {
    const char* Name;
    const char* Before;  // made by sqlite3 first, or nothing
    int PageSize;
  } rows[] = {
      {"new.db", "", TFSSchema::kNewIndexPageSize},
      {"earlier.db", "PRAGMA page_size = 4096; CREATE TABLE earlier (x);", 4096},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    tarvon::fs::test::TWorkerIndex index;
    index.Db = index.Home / row.Name;
    if (*row.Before) Sqlite3Cli(index.Db, row.Before);
    const std::string root = index.Home / "root";
    tarvon::test::WriteTextFile(root + "/report.txt", "x");
    ASSERT_TRUE(index.SaveRoots({tarvon::fs::test::Root(root)}).Success);
    EXPECT_EQ(index.Scan().ScannedItems, 2);
    EXPECT_EQ(index.Sql("PRAGMA page_size; PRAGMA journal_mode; SELECT file_name FROM fs_item ORDER BY id"),
              std::to_string(row.PageSize) + "\nwal\nroot\nreport.txt\n");
  }
}

// SQLite takes whatever stands at an index's "-journal", "-wal" and "-shm"
// for its own: it played back and deleted a person's "index.db-journal", and
// deleted a link at "-wal". A new index is made only where the three names are
// free; beside an existing one a link, FIFO or folder there, or a file SQLite
// did not write, is refused by name, never followed, opened or deleted; the
// item stays as it was either way.
TEST(WorkerDatabase, ACompanionNameSQLiteWouldTakeIsRefusedByName) {
  struct Kind {
    const char* name;
    std::function<void(const std::string& at, const std::string& elsewhere)> make;
    const char* refusedBesideAnIndexAs;  // "": a file, refused unless SQLite wrote it
  } kinds[] = {
      {"a person's file", [](const std::string& at, const std::string&) { tarvon::test::WriteTextFile(at, "mine"); },
       ""},
      {"a link to a file elsewhere",
       [](const std::string& at, const std::string& elsewhere) { ASSERT_EQ(::symlink(elsewhere.c_str(), at.c_str()), 0); },
       "a link"},
      {"a FIFO", [](const std::string& at, const std::string&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "a FIFO"},
      {"a folder", [](const std::string& at, const std::string&) { ASSERT_TRUE(ForceDirectories(at)); }, "a folder"},
  };
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(suffix) + " " + kind.name);
      tarvon::test::TTempDir home;
      const std::string db = home / "index.db";
      const std::string companion = db + suffix;
      tarvon::test::WriteTextFile(home / "elsewhere.txt", "a person's notes");
      kind.make(companion, home / "elsewhere.txt");
      TProcessResult r = RunWorker({"roots-load", "--response", home / "roots.json", "--db", db}, home.Path());
      EXPECT_EQ(r.ExitCode, 1);
      EXPECT_EQ(r.StdErr.rfind(std::string(kFsWorkerName) + " error: Cannot create the database " + db + ": " +
                                   companion + " is already there (",
                               0),
                0u)
          << r.StdErr;
      EXPECT_FALSE(PathExists(db));
      EXPECT_TRUE(PathExists(companion));
      EXPECT_EQ(ReadFileBytes(home / "elsewhere.txt"), "a person's notes");
      if (!*kind.refusedBesideAnIndexAs) {
        EXPECT_EQ(ReadFileBytes(companion), "mine");
      }

      // Beside an index that exists, SQLite's own files are plain files.
      ASSERT_EQ(::rename(companion.c_str(), (home / "aside").c_str()), 0);
      ASSERT_EQ(RunWorker({"init-schema", "--db", db}, home.Path()).ExitCode, 0);
      ASSERT_EQ(::rename((home / "aside").c_str(), companion.c_str()), 0);
      r = RunWorker({"roots-load", "--response", home / "roots.json", "--db", db}, home.Path());
      EXPECT_EQ(r.ExitCode, 1);
      EXPECT_EQ(r.StdErr,
                ErrorLine("Cannot open the database " + db + ": " + companion +
                          (*kind.refusedBesideAnIndexAs
                               ? std::string(" is ") + kind.refusedBesideAnIndexAs + ", not a file of its own."
                               : std::string(" is a file SQLite did not write, and SQLite would take it for its own.")) +
                          " Move it away first."))
          << r.StdErr;
      EXPECT_TRUE(PathExists(companion));
      EXPECT_EQ(ReadFileBytes(home / "elsewhere.txt"), "a person's notes");
      if (!*kind.refusedBesideAnIndexAs) {
        EXPECT_EQ(ReadFileBytes(companion), "mine");
      }
    }
  }
}

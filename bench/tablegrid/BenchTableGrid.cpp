// Opens a 1,000,000-row table in the table grid and pages to its end, on
// SQLite, PostgreSQL and MariaDB, next to each engine's own client running
// the same statements. Prints medians, ratios and the resident memory after
// each step.
#include "base/Process.h"
#include "base/testsupport/TestServers.h"
#include "base/testsupport/TestSupport.h"
#include "bench/BenchTiming.h"
#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/database/TarvonDbSession.h"
#include "tarvon3/database/TarvonDbTableGrid.h"

#include <QCoreApplication>
#include <cstdio>
#include <fstream>
#include <memory>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;
using tarvon::bench::MedianMs;

namespace {

constexpr int kRuns = 5;
constexpr int kPage = 500;

// Returns the memory this process holds in RAM; servers and clients running as processes of their
// own are not counted. The first two fields of statm are total and resident size in pages, so
// 25,600 resident pages of 4096 bytes give 100. The division drops fractions of a megabyte, and an
// unreadable file gives 0.
long ResidentMb() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

// argv[0] is the program and the rest are its arguments, so argv must not be empty. A non-zero
// exit throws, which keeps a client that failed early from being timed as a fast one.
void Run(const std::vector<std::string>& argv, const TProcessOptions& options = {}) {
  const TProcessResult r = RunProcess(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), options);
  if (r.ExitCode != 0) throw std::runtime_error(argv[0] + " failed: " + r.StdErr);
}

// Reads the settings that main registers, so it works only after ConfigureDatabaseConnections. The
// entry is returned by value because settings ends with this call.
TDatabaseConnectionEntry Configured(const std::string& key) {
  const TTarvonAppSettings settings = ConfiguredDatabaseSettings();
  return settings.DatabaseConnections.at(static_cast<std::size_t>(FindDatabaseConnectionIndex(settings, key)));
}

// Key selects the connection, Path opens the same table in the grid and must contain that key, and
// Table is the name as written in the client's SQL.
struct TEngineBench {
  std::string Name, Key, Path, Table;
  // The engine's client running one SQL text.
  std::function<void(const std::string&)> Client;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const long long rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
  TTempDir work;
  TPostgresServer pg;
  TMariaDbServer maria;
  const std::string n = std::to_string(rows);
  const std::string lite = work / "grid.db";
  // All three engines get the same values: row 10 has amount 2.5 and a null note, row 11 has 2.75
  // and 'note 11', and row 978 starts the notes again at 'note 1'.
  Sqlite3Cli(lite, "create table items (id integer primary key, name text, amount double, note text); "
                   "with recursive c(i) as (select 1 union all select i + 1 from c where i < " + n +
                       ") insert into items select i, 'name ' || i, i * 0.25, "
                       "case when i % 10 = 0 then null else 'note ' || (i % 977) end from c;");
  pg.Psql("postgres", "create database bench");
  // The serial column fills id. The closing analyze gives the planner statistics for the new rows
  // at once, instead of leaving that to a background run during the timings.
  pg.Psql("bench", "create table items (id serial primary key, name text, amount double precision, note text); "
                   "insert into items (name, amount, note) select 'name ' || i, i * 0.25, "
                   "case when i % 10 = 0 then null else 'note ' || (i % 977) end from generate_series(1, " + n +
                       ") i; analyze items;");
  // seq_1_to_N is a virtual table of MariaDB's sequence engine, so the row count becomes part of
  // the table name.
  maria.Client("create database bench; use bench; create table items (id integer auto_increment primary key, name text, "
               "amount double, note text); insert into items (name, amount, note) select concat('name ', seq), "
               "seq * 0.25, if(seq % 10 = 0, null, concat('note ', seq % 977)) from seq_1_to_" + n + ";");

  TTarvonAppSettings settings;
  TDatabaseConnectionEntry e;
  e.ConnectionKey = e.DisplayName = "lite";
  e.DatabasePath = lite;
  settings.DatabaseConnections.push_back(e);
  // Clears the SQLite path so that it does not carry over into the server entries.
  e = {};
  e.ConnectionKey = e.DisplayName = "pg";
  e.Engine = TDatabaseConnectionEngine::dcePostgreSQL;
  e.Host = "127.0.0.1";
  e.Port = pg.Port();
  e.UserName = pg.User();
  e.Password = pg.Password();
  e.DatabaseName = "bench";
  settings.DatabaseConnections.push_back(e);
  // Host and DatabaseName stay as set for PostgreSQL; only the fields that differ are replaced.
  e.ConnectionKey = e.DisplayName = "maria";
  e.Engine = TDatabaseConnectionEngine::dceMySQL;
  e.Port = maria.Port();
  e.UserName = maria.User();
  e.Password = maria.Password();
  settings.DatabaseConnections.push_back(e);
  // Must come before the first grid or Configured call, since both find their connection by key.
  ConfigureDatabaseConnections(settings);

  // psql takes the password from this variable and so does not stop to prompt.
  TProcessOptions pgEnv;
  pgEnv.Environment = {{"PGPASSWORD", pg.Password()}};
  const std::vector<TEngineBench> engines = {
      {"SQLite", "lite", "db:/lite/table/items", "items",
       [&](const std::string& sql) { Run({FindExecutableOnPath("sqlite3"), lite, sql}); }},
      {"PostgreSQL", "pg", "db:/pg/table/public.items", "\"public\".\"items\"",
       [&](const std::string& sql) {
         Run({FindExecutableOnPath("psql"), "-X", "-q", "-h", "127.0.0.1", "-p", std::to_string(pg.Port()), "-U",
              pg.User(), "-d", "bench", "-c", sql},
             pgEnv);
       }},
      {"MariaDB", "maria", "db:/maria/table/items", "items",
       [&](const std::string& sql) {
         // The client accepts --no-defaults only as its first option, and the password must be
         // joined to -p, or it would prompt for one.
         Run({FindExecutableOnPath("mariadb"), "--no-defaults", "-h", "127.0.0.1", "-P", std::to_string(maria.Port()),
              "-u", maria.User(), "-p" + maria.Password(), "bench", "-e", sql});
       }},
  };

  std::printf("%lld rows, page %d, medians of %d runs\n", rows, kPage, kRuns);
  std::printf("%-11s %-28s %10s %10s %7s\n", "engine", "step", "grid ms", "client ms", "ratio");
  const long startMb = ResidentMb();
  long peakMb = startMb;
  for (const TEngineBench& engine : engines) {
    const long long end = EndPageOffset(rows, kPage);
    const std::string page = "select * from " + engine.Table + " limit " + std::to_string(kPage) + " offset ";
    // A ratio above 1 means the grid took longer than the client. Client times include starting a
    // process for each statement.
    const auto report = [&](const char* step, double ours, double theirs) {
      peakMb = std::max(peakMb, ResidentMb());
      std::printf("%-11s %-28s %10.1f %10.1f %7.2f   resident %ld MB\n", engine.Name.c_str(), step, ours, theirs,
                  ours / theirs, ResidentMb());
    };
    // What every step pays first: a connection of its own.
    const double connect = MedianMs(kRuns, [&] {
      TDbConnection connection(Configured(engine.Key), "");
      connection.Connect();
    });
    const double connectClient = MedianMs(kRuns, [&] { engine.Client("select 1"); });
    report("connect only", connect, connectClient);

    std::unique_ptr<TDatabaseTableGrid> grid;
    // Each run builds a new grid; the last one stays open for the steps below.
    const double open = MedianMs(kRuns, [&] {
      grid = std::make_unique<TDatabaseTableGrid>(engine.Path);
      grid->Refresh(kPage, 0);
    });
    const double openClient = MedianMs(kRuns, [&] { engine.Client(page + "0"); });
    report("open (first page)", open, openClient);

    // Going back to the first page makes every run start from the same place.
    const double toEnd = MedianMs(kRuns, [&] {
      grid->Refresh(kPage, 0);
      grid->Refresh(kPage, EndPageOffset(grid->TableRowCount(), kPage));
    });
    const double toEndClient = MedianMs(kRuns, [&] {
      engine.Client("select count(*) from " + engine.Table);
      engine.Client(page + std::to_string(end));
    });
    // Stops the bench if the grid is not on the expected last page, so a wrong page is never
    // reported as a timing.
    if (grid->Offset() != end || grid->rowCount() != static_cast<int>(rows - end))
      throw std::runtime_error("the end page is wrong");
    report("End Page (count + page)", toEnd, toEndClient);

    // Ten pages back from the end and forward again, one page at a time.
    const double steps = MedianMs(kRuns, [&] {
      // With end at 999500, this loads 999000 down to 994500, then 995000 up to 999500. The second
      // loop starts at 9 because page 10 is already showing, and it finishes on the end page,
      // where the next run begins.
      for (int i = 1; i <= 10; ++i) grid->Refresh(kPage, end - i * kPage);
      for (int i = 9; i >= 0; --i) grid->Refresh(kPage, end - i * kPage);
    });
    const double stepsClient = MedianMs(kRuns, [&] {
      for (int i = 1; i <= 10; ++i) engine.Client(page + std::to_string(end - i * kPage));
      for (int i = 9; i >= 0; --i) engine.Client(page + std::to_string(end - i * kPage));
    });
    report("20 pages near the end", steps, stepsClient);
  }
  std::printf("resident memory: %ld MB at start, %ld MB at most during the runs\n", startMb, peakMb);
  return 0;
}

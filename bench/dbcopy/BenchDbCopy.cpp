// Copies a 1,000,000-row table SQLite -> PostgreSQL -> MariaDB with the
// database tools and exports it as CSV, next to the engines' own bulk tools
// on the same rows: psql \copy and mariadb LOAD DATA fed from a CSV export,
// and sqlite3 -csv. Prints times, ratios and the peak memory of each step.
// Also imports a CSV file and runs SQL scripts (csv-import, sql-script).
#include "bench/BenchTiming.h"
#include "base/Process.h"
#include "base/testsupport/TestServers.h"
#include "base/testsupport/TestSupport.h"
#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/database/TarvonDbTableCopy.h"
#include "tarvon3/database/TarvonDbTransfer.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sys/resource.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;

namespace {

double Seconds(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long PeakRssMb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

void Run(const std::vector<std::string>& argv, const TProcessOptions& options = {}) {
  const TProcessResult r = RunProcess(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), options);
  if (r.ExitCode != 0) throw std::runtime_error(argv[0] + " failed: " + r.StdErr);
}

// The tools' only connection: "db:/lite", the SQLite file.
void ConfigureLite(const std::string& file) {
  TTarvonAppSettings settings;
  TDatabaseConnectionEntry e;
  e.ConnectionKey = "lite";
  e.DatabasePath = file;
  settings.DatabaseConnections.push_back(e);
  ConfigureDatabaseConnections(settings);
}

}  // namespace

// "csv-import [MB]": a CSV file of that size (82 MB by default) imported into
// a SQLite database, next to sqlite3's own .import of the same file, with the
// peak memory of this process, which holds nothing else.
int CsvImport(int megabytes) {
  TTempDir work;
  const std::string csv = work / "rows.csv";
  {
    // Written in pieces, so that the file never sits in this process's memory.
    std::FILE* file = std::fopen(csv.c_str(), "wb");
    std::string text = "id,name,amount,note\r\n";
    std::size_t written = 0;
    for (long i = 1; written + text.size() < static_cast<std::size_t>(megabytes) * 1024 * 1024; ++i) {
      text += std::to_string(i) + ",name " + std::to_string(i) + " \xC3\xBC," + std::to_string(i * 0.25) +
              ",\"note, \"\"" + std::to_string(i % 977) + "\"\" with a line\nbreak\"\r\n";
      if (text.size() > (1 << 16)) {
        written += std::fwrite(text.data(), 1, text.size(), file);
        text.clear();
      }
    }
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  ConfigureLite(work / "target.db");
  const long rssStart = PeakRssMb();
  std::string message;
  const double ours = Seconds([&] { ImportCsvFileToDatabase(csv, "db:/lite", "rows", message); });
  const long rssPeak = PeakRssMb();
  const double sqlite = Seconds([&] {
    Run({FindExecutableOnPath("sqlite3"), work / "peer.db", "-cmd", ".mode csv", ".import " + csv + " rows"});
  });
  std::printf("%s\n", message.c_str());
  std::printf("CSV import of %d MB            %7.2f s   sqlite3 .import       %7.2f s   ratio %.2f\n", megabytes, ours,
              sqlite, ours / sqlite);
  std::printf("peak memory (MB): before the import %ld, at its peak %ld\n", rssStart, rssPeak);
  return 0;
}

// A script of inserts of that size, written in pieces; failing: it begins
// with a statement that fails, so that a run is the script's check alone.
std::string WriteScript(const std::string& path, int megabytes, bool failing) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::string text = failing ? "select no_such_function();\n" : "";
  text += "create table rows (id integer, name text, note text);\nbegin;\n";
  std::size_t written = 0;
  for (long i = 1; written + text.size() < static_cast<std::size_t>(megabytes) * 1024 * 1024; ++i) {
    text += "insert into rows values (" + std::to_string(i) + ", 'name; " + std::to_string(i) +
            " \xC3\xBC', 'it''s -- \"not\" /* a comment */');\n";
    if (text.size() > (1 << 16)) {
      written += std::fwrite(text.data(), 1, text.size(), file);
      text.clear();
    }
  }
  text += "commit;\n-- the end\n";
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  return path;
}

// "sql-script [MB...]": scripts of those sizes run into SQLite. The check,
// which reads a script whole before any of it runs, alone (its first
// statement fails), at each size: its time grows as the size does. Then the
// largest run whole, next to sqlite3 reading the same file, with the peak
// memory of this process.
int SqlScript(const std::vector<int>& sizes) {
  TTempDir work;
  ConfigureLite(work / "target.db");
  std::string message;
  for (const int megabytes : sizes) {
    const std::string script = WriteScript(work / "failing.sql", megabytes, true);
    const double check = tarvon::bench::MedianMs(3, [&] {
                           try {
                             ExecuteSqlFileInDatabase(script, "db:/lite", message);
                           } catch (const std::exception&) {
                           }
                         }) / 1000;
    std::printf("check of a %4d MB script      %7.2f s   %6.1f MB/s\n", megabytes, check, megabytes / check);
  }
  const int largest = *std::max_element(sizes.begin(), sizes.end());
  const std::string script = WriteScript(work / "whole.sql", largest, false);
  const long rssStart = PeakRssMb();
  const double ours = Seconds([&] { ExecuteSqlFileInDatabase(script, "db:/lite", message); });
  const long rssPeak = PeakRssMb();
  TProcessOptions options;
  const double sqlite = Seconds([&] {
    Run({"/bin/sh", "-c", "exec \"$0\" \"$1\" < \"$2\"", FindExecutableOnPath("sqlite3"), work / "peer.db", script},
        options);
  });
  std::printf("%s\n", message.c_str());
  std::printf("run of a %4d MB script        %7.2f s   sqlite3 reading it    %7.2f s   ratio %.2f\n", largest, ours,
              sqlite, ours / sqlite);
  std::printf("peak memory (MB): before the run %ld, at its peak %ld\n", rssStart, rssPeak);
  return 0;
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "csv-import") return CsvImport(argc > 2 ? std::atoi(argv[2]) : 82);
  if (argc > 1 && std::string(argv[1]) == "sql-script") {
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    return SqlScript(sizes.empty() ? std::vector<int>{4, 8, 16, 64} : sizes);
  }
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  TTempDir work;
  TPostgresServer pg;
  TMariaDbServer maria;
  pg.Psql("postgres", "create database bench");
  maria.Client("create database bench; set global local_infile = 1;");
  const std::string lite = work / "source.db";
  Sqlite3Cli(lite, "create table items (id integer, name text, amount double, note text); "
                   "with recursive c(i) as (select 1 union all select i + 1 from c where i < " +
                       std::to_string(rows) +
                       ") insert into items select i, 'name ' || i || ' ü', i * 0.25, "
                       "case when i % 10 = 0 then null else 'note, \"' || (i % 977) || '\"' end from c;");

  TTarvonAppSettings settings;
  TDatabaseConnectionEntry e;
  e.ConnectionKey = "lite";
  e.DatabasePath = lite;
  settings.DatabaseConnections.push_back(e);
  e = {};
  e.ConnectionKey = "pg";
  e.Engine = TDatabaseConnectionEngine::dcePostgreSQL;
  e.Host = "127.0.0.1";
  e.Port = pg.Port();
  e.UserName = pg.User();
  e.Password = pg.Password();
  e.DatabaseName = "bench";
  settings.DatabaseConnections.push_back(e);
  e.ConnectionKey = "maria";
  e.Engine = TDatabaseConnectionEngine::dceMySQL;
  e.Port = maria.Port();
  e.UserName = maria.User();
  e.Password = maria.Password();
  settings.DatabaseConnections.push_back(e);
  ConfigureDatabaseConnections(settings);

  std::string message;
  const long rssStart = PeakRssMb();
  const double oursToPg = Seconds([&] {
    CopyDatabaseTableToTarget("db:/lite/table/items", "db:/pg", TDatabaseTableCopyMode::dtcmCreate, message);
  });
  const long rssPg = PeakRssMb();
  const double oursToMaria = Seconds([&] {
    CopyDatabaseTableToTarget("db:/pg/table/public.items", "db:/maria", TDatabaseTableCopyMode::dtcmCreate, message);
  });
  const long rssMaria = PeakRssMb();
  const std::string ourCsv = work / "ours.csv";
  const double oursCsv = Seconds(
      [&] { ExportDatabaseTableToFile("db:/lite/table/items", ourCsv, TDatabaseTableExportFormat::dtefCSV, message); });
  const long rssCsv = PeakRssMb();

  const std::string csv = work / "items.csv";
  const double sqliteCsv = Seconds([&] {
    TProcessResult r = RunProcess("sqlite3", {"-csv", lite, "select * from items"});
    WriteTextFile(csv, r.StdOut);
  });
  TProcessOptions pgEnv;
  pgEnv.Environment = {{"PGPASSWORD", pg.Password()}};
  pg.Psql("bench", "create table bulk (id integer, name text, amount double precision, note text)");
  const double psqlCopy = Seconds([&] {
    Run({FindExecutableOnPath("psql"), "-X", "-q", "-h", "127.0.0.1", "-p", std::to_string(pg.Port()), "-U", pg.User(),
         "-d", "bench", "-c", "\\copy bulk from '" + csv + "' with (format csv)"},
        pgEnv);
  });
  maria.Client("create table bench.bulk (id integer, name text, amount double, note text)");
  const double mariaLoad = Seconds([&] {
    Run({FindExecutableOnPath("mariadb"), "--no-defaults", "--local-infile=1", "-h", "127.0.0.1", "-P",
         std::to_string(maria.Port()), "-u", maria.User(), "-p" + maria.Password(), "bench", "-e",
         "load data local infile '" + csv +
             "' into table bulk fields terminated by ',' optionally enclosed by '\"' lines terminated by '\\n'"});
  });

  std::printf("%d rows\n", rows);
  std::printf("SQLite -> PostgreSQL copy   %7.2f s   psql \\copy from CSV   %7.2f s   ratio %.2f\n", oursToPg, psqlCopy,
              oursToPg / psqlCopy);
  std::printf("PostgreSQL -> MariaDB copy  %7.2f s   LOAD DATA from CSV    %7.2f s   ratio %.2f\n", oursToMaria,
              mariaLoad, oursToMaria / mariaLoad);
  std::printf("CSV export of SQLite table  %7.2f s   sqlite3 -csv          %7.2f s   ratio %.2f\n", oursCsv, sqliteCsv,
              oursCsv / sqliteCsv);
  std::printf("peak memory (MB): start %ld, after copy to PostgreSQL %ld, after copy to MariaDB %ld, after export %ld\n",
              rssStart, rssPg, rssMaria, rssCsv);
  return 0;
}

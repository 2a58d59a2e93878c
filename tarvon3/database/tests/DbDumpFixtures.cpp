/*
 * Runs the database engines' command-line programs as child processes and keeps the databases they
 * work on. Each engine has sources, filled once from the SQL texts below, and two targets: one for
 * the client's run of a dump, one for the pane's. A dump is taken from a source, written to a file
 * by the caller and run into both targets, which are then dumped with the same options so that the
 * two texts can be compared. PrepareDumpSources must come first: it sets up the connections and
 * makes the server databases that the emptying functions drop and rebuild.
 */
#include "DbDumpFixtures.h"

#include "base/FileIo.h"

#include "base/Process.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"

#include <stdexcept>
#include <unistd.h>

namespace tarvon::t3::test {

using namespace tarvon::test;

namespace {

// A failing exit is returned, not thrown, since a script that fails is a result for the caller to
// judge. argv[0] is the program, so argv must not be empty; the output holds all of standard
// output, then standard error.
TClientRun Run(const std::vector<std::string>& argv, const TProcessOptions& options = {}) {
  const TProcessResult r = RunProcess(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), options);
  return {r.ExitCode, r.StdOut + r.StdErr};
}

// For runs whose output is the result: a non-zero exit throws, so a dump cut short is not compared
// as if it were whole. Standard error stays out of the returned text, where a warning would read
// as part of the script.
std::string Checked(const std::vector<std::string>& argv, const TProcessOptions& options = {}) {
  const TProcessResult r = RunProcess(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), options);
  if (r.ExitCode != 0) throw std::runtime_error(argv[0] + " failed: " + r.StdErr);
  return r.StdOut;
}

TProcessOptions PgOptions() {
  TProcessOptions options;
  // The password goes in the environment because PostgreSQL's programs take none as an argument
  // and would prompt for it.
  options.Environment = {{"PGPASSWORD", DbServers()->Postgres->Password()}};
  return options;
}

std::vector<std::string> PgLogin(const std::string& program) {
  return {FindExecutableOnPath(program), "-h", "127.0.0.1", "-p", std::to_string(DbServers()->Postgres->Port()), "-U",
          DbServers()->Postgres->User()};
}

std::vector<std::string> MariaLogin(const std::string& program) {
  // MariaDB's programs accept --no-defaults only as the first option, so callers add theirs after
  // it. It keeps the machine's option files from changing a dump or a run.
  return {FindExecutableOnPath(program), "--no-defaults", "-S", DbServers()->Maria->Socket(), "-u", "root"};
}

}  // namespace

std::string PgDump(const std::string& database, const std::vector<std::string>& options) {
  std::vector<std::string> argv = PgLogin("pg_dump");
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(database);
  std::string kept;
  for (const std::string& line : Split(Checked(argv, PgOptions()), '\n'))
    if (!StartsWith(line, "\\restrict ") && !StartsWith(line, "\\unrestrict ")) kept += line + "\n";
  return kept;
}

TClientRun PsqlFile(const std::string& database, const std::string& file) {
  std::vector<std::string> argv = PgLogin("psql");
  // Without ON_ERROR_STOP psql carries on past a failed statement and exits 0, which would pass
  // for a good run; -X keeps a user's psqlrc out of it.
  argv.insert(argv.end(), {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", database, "-f", file});
  return Run(argv, PgOptions());
}

std::string MariaDump(const std::string& database, const std::vector<std::string>& options) {
  std::vector<std::string> argv = MariaLogin("mariadb-dump");
  // mariadb-dump leaves procedures and functions out unless given --routines, and its closing date
  // would make dumps of equal databases differ.
  argv.insert(argv.end(), {"--skip-dump-date", "--routines"});
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(database);
  return Checked(argv);
}

TClientRun MariaFile(const std::string& database, const std::string& file) {
  std::vector<std::string> argv = MariaLogin("mariadb");
  argv.push_back(database);
  TProcessOptions options;
  // Fed through standard input, so the client itself carries out the "delimiter" lines, which the
  // server does not know.
  options.StdIn = ReadTextFile(file);
  return Run(argv, options);
}

std::string SqliteDump(const std::string& database) {
  return Checked({FindExecutableOnPath("sqlite3"), database, ".dump"});
}

TClientRun SqliteFile(const std::string& database, const std::string& file) {
  TProcessOptions options;
  options.StdIn = ReadTextFile(file);
  // Without -bail the shell would go on to the next statement after an error when it reads a
  // script this way.
  return Run({FindExecutableOnPath("sqlite3"), "-bail", database}, options);
}

void FreshPgDatabase(const std::string& name) {
  // Sent from the "postgres" database, as a database cannot be dropped from within; force ends
  // sessions still open on it, which would block the drop. The name is pasted in unquoted, so it
  // must be a plain lower-case identifier.
  DbServers()->Postgres->Psql("postgres", "drop database if exists " + name + " with (force)");
  DbServers()->Postgres->Psql("postgres", "create database " + name);
}

void FreshMariaDatabase(const std::string& name) {
  DbServers()->Maria->Client("drop database if exists " + name + "; create database " + name + ";");
}

namespace {

// Every kind of object each engine's dump writes, and values that its
// dump must quote, escape or spell out: ";" and quotes in texts, a
// backslash and a line break, "\." (COPY's end of rows), -0 and 1.0 (a
// REAL in an untyped SQLite column), a NaN, bytes, bodies of routines and
// triggers that hold ";".
const char* const kPgSource = R"sql(
create table kinds (id int primary key, t text, b bytea, f float8, n numeric(10,3), a int[], j jsonb,
                    ts timestamptz);
insert into kinds values
  (1, E'tab\there\nnew line; back\\slash ''quote'' $$dollar$$ \\.', '\x00ff275c0a', '-0', 1.5, '{1,2}',
   '{"k": "v;w"}', '2020-01-01 00:00:00+00'),
  (2, null, null, 'NaN', null, null, null, null),
  (3, '\.', '\x', 1e300, -2.25, '{}', '[]', '2021-06-01 12:00:00+02');
create table words (w text primary key);
insert into words values ('\.'), ('\\.'), ('-- not a comment'), ('/* nor this */'), (E'\r\n');
create view kinds_v as select id, t from kinds where t like '%;%';
create function plus1(x int) returns int language plpgsql as $$ begin return x + 1; /* ; */ end $$;
create function tagged() returns text language plpgsql as $body$ begin return $x$it's; $$ $x$; end $body$;
create function atomic(a int) returns int language sql begin atomic select a + 1; select a + 2; end;
create function stamp() returns trigger language plpgsql as $$ begin new.t := coalesce(new.t, '') || E'\\;'; return new; end $$;
create trigger kinds_stamp before insert on kinds for each row execute function stamp();
create rule kinds_r as on update to kinds_v do instead (update kinds set t = new.t where id = old.id; select 1);
comment on table kinds is E'it''s a\\table; \\. "x"';
)sql";

// The trigger is made after the rows, so row 2 keeps its null t instead of getting 'n;'. The zero
// is written -0e0 because -0.0 would be a decimal, which has no negative zero.
const char* const kMariaSource = R"sql(
create table kinds (id int primary key auto_increment, t text, b varbinary(20), d double, dt datetime,
                    e enum('a','b'), j json);
insert into kinds values
  (1, 'it\'s a\\b; c "q" \n nl -- no comment # nor this', x'414243', -0e0, '2020-01-01 10:00:00', 'a',
   '{"k":"v;w"}'),
  (2, null, null, 1.0, null, null, null),
  (3, '/*! not code */ \\', 0x3B, 1e300, '2000-02-29 00:00:00', 'b', '[]');
create view kinds_v as select id, t from kinds;
delimiter ;;
create procedure two() begin select 1; select 'x;y'; end;;
create function plus1(x int) returns int deterministic begin declare y int; set y = x + 1; return y; end;;
create trigger kinds_t before insert on kinds for each row begin if new.t is null then set new.t = 'n;'; end if; end;;
delimiter ;
)sql";

// Kept in a database of its own, so that my_src still dumps as valid UTF-8 without --hex-blob.
const char* const kMariaBlob = R"sql(
create table blobs (id int primary key, b blob);
insert into blobs values (1, x'00ff27c35c0d0a3b'), (2, x'');
)sql";

// The trigger comes after the rows, so log is empty in the source; a run that fired it while
// loading would leave rows there and show in the dump. The autoincrement column makes SQLite keep
// its sqlite_sequence table, which has to come back too.
const char* const kLiteSource = R"sql(
create table kinds (id integer primary key, t text, b blob, r real, u);
insert into kinds values
  (1, 'it''s; a "q" [x] -- not a comment /* nor this */', x'00ff27', -0.0, 1.0),
  (2, null, null, 1e300, -0.0),
  (3, 'line1
line2', x'', 0.5, 'text');
create table log (id integer, note text);
create table counted (id integer primary key autoincrement, v);
insert into counted (v) values ('a'), ('b');
create view kinds_v as select id, t from kinds where t like '%;%';
create trigger kinds_t after insert on kinds begin
  insert into log values (new.id, 'a;b');
  insert into log values (-new.id, case when new.id > 0 then 'c;' else 'd' end);
end;
create index kinds_t_i on kinds (t);
)sql";

// One set of servers for the program's cases.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TProgramServers<TDbServers>(DbServers()));

// Set by the first PrepareDumpSources, so that later calls only renew the connection entries.
bool gPrepared = false;

std::string LiteFile(const std::string& name) { return *DbServers()->Files / name; }

void Unlink(const std::string& file) {
  // A journal or write-ahead log left behind could be taken for that of the next database under
  // the same name. Files that are not there are passed over.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((file + suffix).c_str());
}

// The target is a database name on the servers but a file path for SQLite. The engine's own client
// loads the source, so it does not depend on the code under test, and a failed load throws.
void RunFixture(TDumpEngine engine, const std::string& target, const char* sql) {
  TTempDir folder;
  WriteTextFile(folder / "fixture.sql", sql);
  const TClientRun run = engine == TDumpEngine::Maria ? MariaFile(target, folder / "fixture.sql")
                         : engine == TDumpEngine::Pg  ? PsqlFile(target, folder / "fixture.sql")
                                                      : SqliteFile(target, folder / "fixture.sql");
  if (run.Exit != 0) throw std::runtime_error("The fixture of " + target + " failed: " + run.Output);
}

class TYesPrompter : public IDatabaseOperationPrompter {
public:
  TDbPromptAnswer Ask(const std::string&, const std::string&, bool) override { return TDbPromptAnswer::dpaYes; }
  // Accepts the text as it was passed in, without changing it.
  bool AskText(const std::string&, const std::string&, std::string&) override { return true; }
};

}  // namespace

std::string EngineName(TDumpEngine engine) {
  return engine == TDumpEngine::Lite ? "SQLite" : engine == TDumpEngine::Pg ? "PostgreSQL" : "MariaDB";
}

void PrepareDumpSources() {
  ConfigureDbServers();
  TTarvonAppSettings settings = ConfiguredDatabaseSettings();
  if (!gPrepared) DbServers()->Odbc->AddSqlite("tv_dump", LiteFile("lite-ours.db"));
  // This entry and the ODBC one open the same file, so what either route did is read back from one
  // place.
  settings.DatabaseConnections.push_back(FileEntry("dump-lite", LiteFile("lite-ours.db")));
  settings.DatabaseConnections.push_back(OdbcEntry("dump-odbc-lite", "tv_dump"));
  ConfigureDatabaseConnections(settings);
  if (gPrepared) return;
  gPrepared = true;
  FreshPgDatabase("pg_src");
  RunFixture(TDumpEngine::Pg, "pg_src", kPgSource);
  // The targets need only exist here; FreshOracle and FreshOurs empty them before a run. SQLite's
  // need no such step, as its file is made when first written.
  FreshPgDatabase("pg_oracle");
  FreshPgDatabase("pg_ours");
  FreshMariaDatabase("my_src");
  RunFixture(TDumpEngine::Maria, "my_src", kMariaSource);
  FreshMariaDatabase("my_blob");
  RunFixture(TDumpEngine::Maria, "my_blob", kMariaBlob);
  FreshMariaDatabase("my_oracle");
  FreshMariaDatabase("my_ours");
  // A file left from before would already hold the tables, and the fixture's "create table" would
  // fail.
  Unlink(LiteSource());
  RunFixture(TDumpEngine::Lite, LiteSource(), kLiteSource);
}

std::string LiteSource() { return LiteFile("lite-src.db"); }

// Existing CR LF pairs are folded to LF first, or they would end as CR CR LF: "a\r\nb\n" becomes
// "a\nb\n", then "a\r\nb\r\n". Line breaks inside quoted values change as well.
std::string CrLf(const std::string& text) { return ReplaceAll(ReplaceAll(text, "\r\n", "\n"), "\n", "\r\n"); }

// Emptied by its schema, which costs the server far less than a new database.
void EmptyPgDatabase(const std::string& name) {
  // The cascade takes the tables, views and functions in public with it; objects in other schemas
  // would stay. A remade public schema can differ from a new database's in owner and grants, so
  // both targets are emptied this way to keep their dumps comparable.
  Exec(Configured("pg"), name, {"drop schema public cascade", "create schema public"});
}

void FreshOracle(TDumpEngine engine) {
  // MariaDB's statements have no "if exists", so the database must already be there; they run with
  // no database chosen.
  if (engine == TDumpEngine::Pg) EmptyPgDatabase("pg_oracle");
  else if (engine == TDumpEngine::Maria) Exec(Configured("maria"), "", {"drop database my_oracle", "create database my_oracle"});
  else Unlink(LiteFile("lite-oracle.db"));
}

TClientRun RunOracle(TDumpEngine engine, const std::string& file) {
  if (engine == TDumpEngine::Pg) return PsqlFile("pg_oracle", file);
  if (engine == TDumpEngine::Maria) return MariaFile("my_oracle", file);
  return SqliteFile(LiteFile("lite-oracle.db"), file);
}

std::string DumpOfOracle(TDumpEngine engine) {
  if (engine == TDumpEngine::Pg) return PgDump("pg_oracle");
  // The comments are skipped because they name the database, which differs between the two
  // targets. DumpOfOurs must pass the same options.
  if (engine == TDumpEngine::Maria) return MariaDump("my_oracle", {"--skip-comments", "--hex-blob"});
  return SqliteDump(LiteFile("lite-oracle.db"));
}

void FreshOurs(TDumpEngine engine) {
  if (engine == TDumpEngine::Pg) EmptyPgDatabase("pg_ours");
  else if (engine == TDumpEngine::Maria) Exec(Configured("maria"), "", {"drop database my_ours", "create database my_ours"});
  else Unlink(LiteFile("lite-ours.db"));
}

std::string OursPath(TDumpEngine engine, bool odbc) {
  if (engine == TDumpEngine::Pg) return TargetPathOf(odbc ? "odbc-pg" : "pg", "pg_ours");
  if (engine == TDumpEngine::Maria) return TargetPathOf(odbc ? "odbc-maria" : "maria", "my_ours");
  return odbc ? "db:/dump-odbc-lite" : "db:/dump-lite";
}

std::string DumpOfOurs(TDumpEngine engine) {
  if (engine == TDumpEngine::Pg) return PgDump("pg_ours");
  if (engine == TDumpEngine::Maria) return MariaDump("my_ours", {"--skip-comments", "--hex-blob"});
  return SqliteDump(LiteFile("lite-ours.db"));
}

int ObjectsOfOurs(TDumpEngine engine) {
  std::vector<std::string> count;
  if (engine == TDumpEngine::Pg) {
    // pg_class also lists indexes and sequences, so a table with a primary key counts as 2. Only
    // zero against more than zero is a firm answer.
    count = Rows(Configured("pg"), "pg_ours",
                 "select (select count(*) from pg_class where relnamespace = 'public'::regnamespace) + "
                 "(select count(*) from pg_proc where pronamespace = 'public'::regnamespace)");
  } else if (engine == TDumpEngine::Maria) {
    count = Rows(Configured("maria"), "",
                 "select (select count(*) from information_schema.tables where table_schema = 'my_ours') + "
                 "(select count(*) from information_schema.routines where routine_schema = 'my_ours')");
  } else {
    // FreshOurs removes the file, and a run refused early may not have made it again; no file
    // counts as no objects.
    if (!PathExists(LiteFile("lite-ours.db"))) return 0;
    count = Rows(FileEntry("count", LiteFile("lite-ours.db")), "", "select count(*) from sqlite_master");
  }
  // A result other than one row gives -1, so it cannot pass for an empty database.
  return count.size() == 1 ? std::stoi(count[0]) : -1;
}

// Errors come back in the result for the caller to judge.
TDbOperationResult RunThroughPane(const std::string& file, const std::string& target) {
  TFileEntry entry;
  entry.FullPath = file;
  entry.Name = ExtractFileName(file);
  TYesPrompter prompter;
  return CopyDatabaseItems({entry}, target, prompter);
}

}  // namespace tarvon::t3::test

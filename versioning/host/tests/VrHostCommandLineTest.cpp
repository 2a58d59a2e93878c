/*
 * Checks the way from raw arguments to a running command. ParseHostCommandLine turns the words
 * into a TVrHostCommandLine, using the same commands that HostCommandTable lists and
 * BuildHostUsageText prints. RunHostApplication then parses, checks that the needed files were
 * named, and calls the handler registered for the command. The last test runs that whole path
 * inside the test process, with string streams in place of the console. An error thrown by a
 * handler ends there as one line on the error stream and exit code 1.
 */
#include "versioning/host/VrHostApplication.h"
#include "versioning/host/VrHostCommandLine.h"

#include "base/Errors.h"
#include "versioning/sharedcore/VrAppPaths.h"

#include <gtest/gtest.h>
#include <sstream>

using namespace tarvon;
using namespace tarvon::vr;
using C = TVrHostCommand;

TEST(VrHostCommandLine, EveryWordAndAliasFindsItsCommandInAnyLetterCase) {
  // Old and new words share a command: version-create and snapshot-create both give
  // vhcSnapshotCreate. A renamed word therefore needs its old spelling kept here, or callers that
  // still use it stop working.
  const std::vector<std::pair<std::string, C>> cases = {
      {"help", C::vhcHelp},
      {"--help", C::vhcHelp},
      {"-H", C::vhcHelp},
      {"HELP", C::vhcHelp},
      {"init-schema", C::vhcInitSchema},
      {"selection-resolve", C::vhcSelectionResolve},
      {"version-create", C::vhcSnapshotCreate},
      {"Snapshot-Create", C::vhcSnapshotCreate},
      {"histories-list", C::vhcVersionSetsList},
      {"version-sets-list", C::vhcVersionSetsList},
      {"versions-list", C::vhcSnapshotsList},
      {"snapshots-list", C::vhcSnapshotsList},
      {"version-details", C::vhcSnapshotDetails},
      {"snapshot-details", C::vhcSnapshotDetails},
      {"restore-execute", C::vhcRestoreExecute},
      {"tracked-sets-list", C::vhcTrackedSetsList},
      {"tracked-set-load", C::vhcTrackedSetLoad},
      {"tracked-set-save", C::vhcTrackedSetSave},
      {"tracked-set-delete", C::vhcTrackedSetDelete},
      {"tracked-set-auto-version-set", C::vhcTrackedSetAutoVersion},
      {"tracked-set-version-create", C::vhcTrackedSetSnapshotCreate},
      {"TRACKED-SET-SNAPSHOT-CREATE", C::vhcTrackedSetSnapshotCreate},
      {"credential-profiles-list", C::vhcCredentialProfilesList},
      {"credential-profile-load", C::vhcCredentialProfileLoad},
      {"credential-profile-save", C::vhcCredentialProfileSave},
      {"credential-profile-delete", C::vhcCredentialProfileDelete},
      {"credential-profile-health", C::vhcCredentialProfileHealth},
      {"runtime-start", C::vhcRuntimeStart},
      {"runtime-stop", C::vhcRuntimeStop},
      {"runtime-status", C::vhcRuntimeStatus},
      {"runtime-events", C::vhcRuntimeEvents},
  };
  for (const auto& [word, command] : cases) {
    TVrHostCommandLine line;
    EXPECT_TRUE(ParseHostCommandLine({word}, line)) << word;
    EXPECT_EQ(line.Command, command) << word;
  }
  // A word has to match whole: "versions" is just the start of versions-list, "help " has a blank
  // too many, and a switch cannot stand in the command's place.
  for (const std::string word : {"", "bogus", "versions", "help ", "--db"}) {
    TVrHostCommandLine line;
    EXPECT_FALSE(ParseHostCommandLine({word, "--unknown"}, line)) << "'" << word << "'";
  }
  // The table's order is the enumeration's: ordinals are positions.
  const auto& table = HostCommandTable();
  // Ordinals start at 1, so row 0 must hold the command with ordinal 1. A command added to the
  // enumeration but not at the same place in the table shifts the later rows and fails here.
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(table[i].Command), i + 1);
}

TEST(VrHostCommandLine, SwitchesTakeTheNextArgumentVerbatim) {
  TVrHostCommandLine line;
  // Switch names ignore case, values are taken as they stand. "--Request" swallows the
  // "--response" behind it as a file name, so that word is not read as a switch and Out.json stays
  // the response. Of two --db switches the later one wins.
  ASSERT_TRUE(ParseHostCommandLine({"versions-list", "--RESPONSE", "Out.json", "--Request", "--response", "--db",
                                    "/Data/V.db", "--db", "/Data/Last.db"},
                                   line));
  EXPECT_EQ(line.RequestFileName, "--response");
  EXPECT_EQ(line.ResponseFileName, "Out.json");
  EXPECT_EQ(line.DatabasePath, "/Data/Last.db");

  // The same line object is parsed into again on purpose: the database path and request file of
  // the previous call must not survive into this one.
  ASSERT_TRUE(ParseHostCommandLine({"runtime-status"}, line));
  EXPECT_EQ(line.DatabasePath, TVrAppPaths::ResolveDefaultDatabasePath());
  EXPECT_EQ(line.RequestFileName, "");

  // No arguments at all is a valid call and means help, not a parse failure.
  ASSERT_TRUE(ParseHostCommandLine({}, line));
  EXPECT_EQ(line.Command, C::vhcHelp);
}

TEST(VrHostCommandLine, UsageNamesEveryCommandWithItsFiles) {
  // The text is compared byte for byte. Commands stand under their preferred word, without aliases
  // and without help, and the last line has no newline. The files shown differ by command:
  // init-schema and runtime-start take none, runtime-stop and runtime-status just a response.
  const std::string expected =
      "VorrelWorker usage:\n"
      "  VorrelWorker init-schema [--db <path>]\n"
      "  VorrelWorker selection-resolve --request <json> --response <json> [--db <path>]\n"
      "  VorrelWorker version-create --request <json> --response <json> [--db <path>]\n"
      "  VorrelWorker histories-list --request <json> --response <json> [--db <path>]\n"
      "  VorrelWorker versions-list --request <json> --response <json> [--db <path>]\n"
      "  VorrelWorker version-details --request <json> --response <json> [--db <path>]\n"
      "  VorrelWorker restore-execute --request <json> --response <json> [--db <path>]\n"
      "  VorrelWorker tracked-sets-list --request <json> --response <json> [--db <path>]\n"
      "  VorrelWorker tracked-set-load --request <json> --response <json> [--db <path>]\n"
      "  VorrelWorker tracked-set-save --request <json> --response <json> [--db <path>]\n"
      "  VorrelWorker tracked-set-delete --request <json> --response <json> [--db <path>]\n"
      "  VorrelWorker tracked-set-auto-version-set --request <json> --response <json> [--db <path>]\n"
      "  VorrelWorker tracked-set-version-create --request <json> --response <json> [--db <path>]\n"
      "  VorrelWorker credential-profiles-list --request <json> --response <json> [--db <path>]\n"
      "  VorrelWorker credential-profile-load --request <json> --response <json> [--db <path>]\n"
      "  VorrelWorker credential-profile-save --request <json> --response <json> [--db <path>]\n"
      "  VorrelWorker credential-profile-delete --request <json> --response <json> [--db <path>]\n"
      "  VorrelWorker credential-profile-health --request <json> --response <json> [--db <path>]\n"
      "  VorrelWorker runtime-start [--db <path>]\n"
      "  VorrelWorker runtime-stop --response <json> [--db <path>]\n"
      "  VorrelWorker runtime-status --response <json> [--db <path>]\n"
      "  VorrelWorker runtime-events --request <json> --response <json> [--db <path>]";
  EXPECT_EQ(BuildHostUsageText(), expected);
}

namespace {
// What a caller of the program could observe of one run: its exit code and the text of both
// streams.
struct TRun {
  int ExitCode;
  std::string Out;
  std::string Err;
};

TRun RunShell(const std::vector<std::string>& arguments, const TVrHostHandlerRegistry& handlers) {
  std::ostringstream out, err;
  // Has to run before the streams are read, which is why the code is held in a variable first.
  int code = RunHostApplication(arguments, handlers, out, err);
  return {code, out.str(), err.str()};
}
}  // namespace

TEST(VrHostApplication, HandlersGetTheCommandLineAndTheirErrorsBecomeOneLine) {
  TVrHostHandlerRegistry handlers;
  std::vector<TVrHostCommandLine> seen;
  // Keeps a copy of what the handler was given, so the checks below see the parsed line and can
  // count the calls.
  handlers.Register(C::vhcSnapshotCreate, [&](const TVrHostCommandLine& line) { seen.push_back(line); });
  handlers.Register(C::vhcRuntimeStop, [](const TVrHostCommandLine&) {
    throw EError("database is locked\nsecond line\r\nthird");
  });

  // Typed as the alias, yet it reaches the handler registered for vhcSnapshotCreate. A successful
  // run prints nothing on either stream.
  TRun ok = RunShell({"snapshot-create", "--request", "q.json", "--response", "r.json", "--db", "/d/v.db"}, handlers);
  EXPECT_EQ(ok.ExitCode, 0);
  EXPECT_EQ(ok.Out + ok.Err, "");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Command, C::vhcSnapshotCreate);
  EXPECT_EQ(seen[0].RequestFileName, "q.json");
  EXPECT_EQ(seen[0].ResponseFileName, "r.json");
  EXPECT_EQ(seen[0].DatabasePath, "/d/v.db");

  TRun failed = RunShell({"runtime-stop", "--response", "r.json"}, handlers);
  EXPECT_EQ(failed.ExitCode, 1);
  // Each line break character becomes one blank, so "\n" leaves one and "\r\n" leaves two before
  // "third". The newline at the end is the program's own.
  EXPECT_EQ(failed.Err, "VorrelWorker error: database is locked second line  third\n");

  // Both files are named here, so the run gets past the file check and what it reports is the
  // command without a handler.
  TRun missing = RunShell({"versions-list", "--request", "q", "--response", "r"}, handlers);
  EXPECT_EQ(missing.ExitCode, 1);
  EXPECT_EQ(missing.Err, "VorrelWorker error: versions-list is not available in this build of VorrelWorker.\n");

  // The files are checked before any handler runs.
  TRun noRequest = RunShell({"snapshot-create", "--request", "", "--response", "r.json"}, handlers);
  // An empty file name counts as none given. The message uses the preferred word version-create,
  // though snapshot-create was typed.
  EXPECT_EQ(noRequest.Err, "VorrelWorker error: version-create requires --request.\n");
  // Still the one call from the first run: the handler was not reached this time.
  EXPECT_EQ(seen.size(), 1u);
}

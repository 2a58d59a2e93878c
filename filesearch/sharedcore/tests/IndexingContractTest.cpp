/*
 * Pins the JSON wire format that TFSIndexingContract reads and writes for indexed roots, scans and
 * runtime status. The tests drive it through its Load...FromFile and Save...ToFile calls, so each
 * case goes through a file in a temporary directory. The early tests feed handwritten JSON to the
 * loaders to fix which input is refused and which falls back to a default. The last test instead
 * starts from filled structs, compares the saved text with golden files, and sends it through load
 * and save again. FS_DATABASE_ROOTS decides which root members, and which golden directory, are
 * expected.
 */
#include "filesearch/sharedcore/FsIndexingContract.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/testsupport/ContractDefaults.h"
#include "base/testsupport/TestSupport.h"

#include <functional>
#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::fs;

// A roots save whose number is no whole number in its range is refused,
// naming the member, where "zzz" read as id 0 saved the root as a new one
// (or over the root of that path).
TEST(FsIndexingContract, RootsSaveRefusesNumbersThatAreNoWholeNumbers) {
  test::TTempDir dir;
  struct Row {
    std::string root;  // members after "rootPath"
    std::string refused;  // the message's member, "" when read
  } rows[] = {
      {"", ""},
      {R"(,"id":7)", ""},
      {R"(,"id":"zzz")", "roots[1].id"},
      {R"(,"id":1.5)", "roots[1].id"},
      {R"(,"id":null)", "roots[1].id"},
      {R"(,"id":-1)", "roots[1].id"},
      {R"(,"id":9223372036854775808)", "roots[1].id"},
#if FS_DATABASE_ROOTS
      {R"(,"dbPort":3306,"sshPort":2222,"sshLocalPort":1)", ""},
      {R"(,"dbPort":"x")", "roots[1].dbPort"},
      {R"(,"sshPort":65536)", "roots[1].sshPort"},
      {R"(,"sshLocalPort":true)", "roots[1].sshLocalPort"},
#endif
  };
  // The numbers sit at the edges of their ranges: 9223372036854775808 is one above the largest
  // signed 64-bit value, and 65536 is one above the largest 16-bit port.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.root);
    // Each row runs twice, because the two lists must be checked alike and the message must name
    // the right one.
    for (const char* list : {"roots", "rootsBefore"}) {
      const std::string root = R"({"rootPath":"/a"})";
      const std::string other = R"({"rootPath":"/b")" + row.root + "}";
      // The odd root goes second, hence index 1 in the expected names. It is in rootsBefore on
      // both passes, but in roots only on the first. So the first pass also pins that the error
      // for roots is the one reported when both lists are bad, and the second shows that
      // rootsBefore is checked when roots is fine.
      test::WriteTextFile(dir / "req.json", std::string(R"({"roots":[)") + root + "," +
                                                (std::string(list) == "roots" ? other : root) + R"(],"rootsBefore":[)" +
                                                root + "," + other + "]}");
      try {
        TFSIndexingContract::LoadIndexedRootsSaveRequestFromFile(dir / "req.json");
        // Reached only when the load did not throw, so a row that names a refused member fails
        // here.
        EXPECT_EQ(row.refused, "") << list;
      } catch (const EError& e) {
        // Dropping the five letters of "roots" keeps the index and member: "roots[1].id" becomes
        // "rootsBefore[1].id".
        const std::string member = std::string(list) == "roots" ? row.refused : "rootsBefore" + row.refused.substr(5);
        // rfind with position 0 can match only at the start, so this is a prefix test; the range
        // limits that follow in the message are left open.
        EXPECT_EQ(std::string(e.what()).rfind("JSON member \"" + member + "\" must be a whole number from ", 0), 0u)
            << e.what();
      }
    }
  }
}

// The first root gives only its path, so whatever else it holds is a reader's default; the second
// shows that given members override them.
TEST(FsIndexingContract, RootDefaultsAndBuildMembers) {
  test::TTempDir dir;
  test::WriteTextFile(dir / "req.json",
                      R"({"roots":[{"rootPath":"/data"},{"rootPath":"/db","sourceKind":"database",)"
                      R"("connectionName":"Shop","isEnabled":false}]})");
  TFSIndexedRootsSaveRequest request = TFSIndexingContract::LoadIndexedRootsSaveRequestFromFile(dir / "req.json");
  ASSERT_EQ(request.Roots.size(), 2u);
  const TFSIndexedRoot& first = request.Roots[0];
  EXPECT_TRUE(first.IsEnabled);
  EXPECT_TRUE(first.Recursive);
  // One expectation covers three flags: it fails as soon as one of them defaults to true.
  EXPECT_FALSE(first.IncludeHidden || first.IncludeSystem || first.RespectGitIgnore);
  EXPECT_FALSE(request.Roots[1].IsEnabled);
#if FS_DATABASE_ROOTS
  EXPECT_EQ(first.SshPort, 22);
  EXPECT_EQ(first.DbEngine, fsdbeSqlite);
  EXPECT_EQ(request.Roots[1].SourceKind, fsrskDatabase);
  EXPECT_EQ(request.Roots[1].DbPort, 0);  // missing: default
  // The root was read from a path alone, yet is written in full: the eight members of the
  // file-system build plus fifteen for the database and its tunnel.
  EXPECT_EQ(TFSIndexingContract::CreateRootJson(first).size(), 23u);
#else
  // The file-system build ignores database members and writes its eight.
  EXPECT_EQ(TFSIndexingContract::CreateRootJson(request.Roots[1]).dump(),
            R"({"id":0,"rootPath":"/db","normalizedPath":"","isEnabled":false,"recursive":true,)"
            R"("includeHidden":false,"includeSystem":false,"respectGitIgnore":false})");
#endif
  // Two wrong shapes, both refused: an object where the list belongs, then a list whose element is
  // a number instead of a root object.
  test::WriteTextFile(dir / "bad.json", R"({"roots":{}})");
  EXPECT_THROW(TFSIndexingContract::LoadIndexedRootsSaveRequestFromFile(dir / "bad.json"), EError);
  test::WriteTextFile(dir / "bad2.json", R"({"roots":[1]})");
  EXPECT_THROW(TFSIndexingContract::LoadIndexedRootsSaveRequestFromFile(dir / "bad2.json"), EError);
}

TEST(FsIndexingContract, StatusResponsesRoundTripAndDefault) {
  test::TTempDir dir;
  TFSScanResponse scan;
  scan.Success = true;
  scan.Message = "Überprüfung läuft";
  scan.Status.State = fsssRunning;
  // Both counts need 64 bits: 5000000000 is beyond even an unsigned 32-bit value, and 2147483648
  // is one above the signed maximum.
  scan.Status.ScannedItems = 5000000000LL;
  scan.Status.MissingItems = 2147483648LL;
  TFSIndexingContract::SaveScanResponseToFile(scan, dir / "scan.json");
  TFSScanResponse back = TFSIndexingContract::LoadScanResponseFromFile(dir / "scan.json");
  EXPECT_EQ(back.Message, scan.Message);
  EXPECT_EQ(back.Status.State, fsssRunning);
  EXPECT_EQ(back.Status.ScannedItems, 5000000000LL);
  EXPECT_EQ(back.Status.MissingItems, 2147483648LL);
  // Pins the layout as well as the content: two-space indentation, the state written as a word,
  // and state as the first member of status.
  EXPECT_NE(test::ReadTextFile(dir / "scan.json").find("\n  \"status\": {\n    \"state\": \"running\","), std::string::npos);

  test::WriteTextFile(dir / "empty.json", "{}");
  TFSScanResponse empty = TFSIndexingContract::LoadScanResponseFromFile(dir / "empty.json");
  EXPECT_EQ(empty.Status.State, fsssIdle);
  EXPECT_FALSE(empty.Success);
  TFSScanRequest request = TFSIndexingContract::LoadScanRequestFromFile(dir / "empty.json");
  EXPECT_TRUE(request.ScanEnabledOnly);
  // A missing status was accepted above for a scan response, but a status that is present and null
  // is refused here, as is a roots response without its roots.
  test::WriteTextFile(dir / "status-null.json", R"({"status":null})");
  EXPECT_THROW(TFSIndexingContract::LoadRuntimeStatusResponseFromFile(dir / "status-null.json"), EError);
  EXPECT_THROW(TFSIndexingContract::LoadIndexedRootsResponseFromFile(dir / "empty.json"), EError);
}

namespace {

// The flags are the opposite of the defaults checked in RootDefaultsAndBuildMembers, so a member
// lost in writing or reading shows up as a difference.
TFSIndexedRoot SampleRoot() {
  TFSIndexedRoot root;
  // This is 2^32 + 1, which would come back as 1 if the id passed through 32 bits.
  root.Id = 4294967297LL;
  root.RootPath = "/data/Fotos/Straße";
  root.NormalizedPath = "/data/Fotos/Straße";
  root.IsEnabled = false;
  root.Recursive = false;
  root.IncludeHidden = true;
  root.IncludeSystem = true;
  root.RespectGitIgnore = true;
#if FS_DATABASE_ROOTS
  root.SourceKind = fsrskDatabase;
  // The inner quotes must be escaped in the JSON and restored on reading.
  root.ConnectionName = "Shop \"live\"";
  root.DbEngine = fsdbeMysql;
  root.DbHost = "127.0.0.1";
  root.DbPort = 3306;
  root.DatabaseName = "shop";
  root.DatabasePath = "";
  root.DbUserName = "reader";
  root.DbPassword = "typed secret";
  root.SshEnabled = true;
  root.SshHost = "gateway";
  root.SshPort = 2222;
  root.SshUserName = "tunnel";
  root.SshKeyFile = "/home/p/.ssh/id_ed25519";
  root.SshLocalPort = 40000;
#endif
  return root;
}

}  // namespace

// Each message is written byte for byte as its golden file (the root's
// members differ between the two builds), read back and written again
// unchanged; and every member read when missing, mistyped or null gives the
// reader's default, pinned in the defaults golden file.
TEST(FsIndexingContract, GoldenMessagesAndMemberDefaults) {
  using C = TFSIndexingContract;
  const std::string golden = tarvon::test::SourcePath(std::string("filesearch/sharedcore/tests/golden/") +
                                                     (FS_DATABASE_ROOTS ? "indexing-ordane/" : "indexing-sorvane/"));
  struct Row {
    // File stem of both the golden message and its defaults file; a "-request" in it also selects
    // how mistyped numbers are treated below.
    const char* golden;
    std::function<void(const std::string&)> write;
    // Loads the first path and saves to the second; it serves the round trip and is also handed to
    // CheckReaderDefaults.
    std::function<void(const std::string&, const std::string&)> reread;
  } rows[] = {
      {"roots-save-request",
       [](const std::string& f) {
         TFSIndexedRootsSaveRequest r;
         // An untouched root beside the full one pins how default values are written.
         r.Roots = {SampleRoot(), TFSIndexedRoot{}};
         C::SaveIndexedRootsSaveRequestToFile(r, f);
       },
       [](const std::string& in, const std::string& out) {
         C::SaveIndexedRootsSaveRequestToFile(C::LoadIndexedRootsSaveRequestFromFile(in), out);
       }},
      {"roots-response",
       [](const std::string& f) {
         TFSIndexedRootsResponse r;
         r.Success = false;
         r.Message = "Indexed roots failed validation.";
         r.ValidationErrors = {"Root path is required.", "Duplicate root: /data"};
         r.Roots = {SampleRoot()};
         C::SaveIndexedRootsResponseToFile(r, f);
       },
       [](const std::string& in, const std::string& out) {
         C::SaveIndexedRootsResponseToFile(C::LoadIndexedRootsResponseFromFile(in), out);
       }},
      {"scan-request",
       [](const std::string& f) { C::SaveScanRequestToFile({"/data/Fotos", false}, f); },
       [](const std::string& in, const std::string& out) {
         C::SaveScanRequestToFile(C::LoadScanRequestFromFile(in), out);
       }},
      {"scan-response",
       [](const std::string& f) {
         TFSScanResponse r;
         r.Success = true;
         r.Message = "Scan started.";
         // Values are matched by position, so a change in the order of the status members has to
         // be followed here; neighbours of the same type would swap without a compile error.
         r.Status = {1, 8589934592LL, "/data", 7, 2, "2024-01-02T03:05:00Z", "Scanning /data", 2147483648LL,
                     5000000000LL, "2024-01-02T03:04:05Z", fsssCompleted, 3, "2024-01-02T03:04:59Z", 11,
                     {"Could not read directory: /data/closed: Permission denied"}};
         C::SaveScanResponseToFile(r, f);
       },
       [](const std::string& in, const std::string& out) {
         C::SaveScanResponseToFile(C::LoadScanResponseFromFile(in), out);
       }},
      {"runtime-status-response",
       [](const std::string& f) {
         TFSRuntimeStatusResponse r;
         r.Success = true;
         r.Message = "Runtime is active.";
         // Also filled by position, in the order of the runtime status members.
         r.Status = {2, 5, 1, true, "Watch lost: /data", "2024-01-02T03:04:05Z", "2024-01-02T03:00:00Z",
                     "Watching 2 root(s).", 9, "2024-01-02T02:00:00Z", true, "inotify"};
         C::SaveRuntimeStatusResponseToFile(r, f);
       },
       [](const std::string& in, const std::string& out) {
         C::SaveRuntimeStatusResponseToFile(C::LoadRuntimeStatusResponseFromFile(in), out);
       }},
  };
  test::TTempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.golden);
    const std::string path = golden + row.golden + ".json";
    row.write(dir / "w.json");
    test::ExpectGolden(path, test::ReadTextFile(dir / "w.json"));
    row.reread(dir / "w.json", dir / "r.json");
    // Compared with the golden file rather than with w.json, so the second write is held to the
    // pinned text itself.
    EXPECT_EQ(test::ReadTextFile(dir / "r.json"), test::ReadTextFile(path));
    // True for roots-save-request and scan-request. Requests must refuse mistyped numbers, while
    // the three responses fall back to the default.
    const bool request = std::string(row.golden).find("-request") != std::string::npos;
    test::CheckReaderDefaults(path, golden + "defaults/" + row.golden + ".json", row.reread,
                              request ? test::TMistypedNumbers::NumbersRefused : test::TMistypedNumbers::TakeDefault);
  }
}

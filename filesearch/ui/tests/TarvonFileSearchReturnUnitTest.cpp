/*
 * Checks the file side of the return contract inside one process: where the shared folder and
 * inbox lie, which inbox entries count as requests, how requests are read, taken and written, how
 * a message yields a file name, and who may delete the runtime-info file. The tests share a
 * fixture that points LOCALAPPDATA at a temporary folder, so the paths under test are resolved
 * from there. Several cases plant links, FIFOs or folders under valid names to show that only
 * regular files are accepted.
 */
#include "filesearch/ui/TarvonFileSearchReturnUnit.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Json.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::fs;
using Contract = TTarvonFileSearchReturnContract;

namespace {
class ReturnUnit : public ::testing::Test {
protected:
  test::TTempDir FDir;
  test::TScopedEnvironment FEnv{{{"LOCALAPPDATA", FDir / "appdata"}}};
  // Spelled out by hand rather than asked of the code under test, and it creates nothing, so it
  // can be used to check that the folder is absent.
  std::string Shared() const { return FDir / "appdata/Tarvon3/FileSearch"; }
};
}  // namespace

TEST_F(ReturnUnit, FoldersAndFileNames) {
  EXPECT_EQ(ResolveSharedFileSearchDataDirectory(), Shared());
  // Resolving the shared folder only computes a path; it is BuildInboxDirectory that creates the
  // folders.
  EXPECT_FALSE(DirectoryExists(Shared()));
  EXPECT_EQ(Contract::BuildInboxDirectory(), Shared() + "/return-inbox");
  EXPECT_TRUE(DirectoryExists(Shared() + "/return-inbox"));
  EXPECT_EQ(Contract::BuildRuntimeInfoFileName(), Shared() + "/tarvon-runtime.json");
  // A closing slash in LOCALAPPDATA must not lead to a doubled slash in the result.
  test::TScopedEnvironment slash({{"LOCALAPPDATA", FDir / "appdata/"}});
  EXPECT_EQ(Contract::BuildInboxDirectory(), Shared() + "/return-inbox");
}

// A request's name starts with "tarvon-return-" and ends in ".json", in either case. So
// "tarvon-return.json" fails for want of the second hyphen and the ".json.tmp" name for its
// ending.
TEST_F(ReturnUnit, ListPendingRequestFiles) {
  EXPECT_TRUE(Contract::ListPendingRequestFiles().empty());  // the inbox is made on the way
  const std::string inbox = Contract::BuildInboxDirectory();
  for (const char* name : {"tarvon-return-20240102093000000_55.json", "tarvon-return-20240101120000000_9.json",
                           "TARVON-RETURN-20240101120000001_1.JSON", "tarvon-return-x.json.tmp", "other.json",
                           "tarvon-return.json"})
    test::WriteTextFile(inbox + "/" + name, "{}");
  ForceDirectories(inbox + "/tarvon-return-folder.json");
  ASSERT_EQ(::mkfifo((inbox + "/tarvon-return-fifo.json").c_str(), 0600), 0);
  // The link leads to a regular file in the same folder, yet it is left out, because the entry
  // itself must be a regular file.
  ASSERT_EQ(::symlink("other.json", (inbox + "/tarvon-return-link.json").c_str()), 0);
  // The result is sorted without regard to case: the upper-case name ending its stamp in 001 comes
  // between the stamps 000 and the next day. Plain byte order would put it first, since 'T' sorts
  // before 't'.
  EXPECT_EQ(Contract::ListPendingRequestFiles(),
            (std::vector<std::string>{inbox + "/tarvon-return-20240101120000000_9.json",
                                      inbox + "/TARVON-RETURN-20240101120000001_1.JSON",
                                      inbox + "/tarvon-return-20240102093000000_55.json"}));
}

TEST_F(ReturnUnit, LoadFromFile) {
  // The text opens with a UTF-8 byte order mark and uses CRLF line ends; neither may disturb the
  // reading.
  const std::string file = FDir / "tarvon-return-1.json";
  test::WriteTextFile(file, "\xEF\xBB\xBF{\r\n  \"displayLabel\": \"Hits\",\r\n  \"paths\": [\"/a\", \"/b c\"],\r\n"
                            "  \"targetPath\": \"/b c\"\r\n}\r\n");
  TTarvonFileSearchReturnRequest request = Contract::LoadFromFile(file);
  EXPECT_EQ(request.DisplayLabel, "Hits");
  EXPECT_EQ(request.Paths, (std::vector<std::string>{"/a", "/b c"}));
  EXPECT_EQ(request.TargetPath, "/b c");
  EXPECT_TRUE(FileExists(file));  // reading leaves it

  // Inside a valid object, a missing field or one of the wrong type reads as empty instead of
  // failing.
  test::WriteTextFile(file, R"({"targetPath": 5})");
  request = Contract::LoadFromFile(file);
  EXPECT_TRUE(request.Paths.empty());
  EXPECT_EQ(request.TargetPath, "");
  // A root that is no object, a cut-off text and an empty file are errors, unlike the odd fields
  // above.
  for (const char* bad : {"[]", "{", ""}) {
    test::WriteTextFile(file, bad);
    EXPECT_THROW(Contract::LoadFromFile(file), EError) << bad;
  }
  EXPECT_THROW(Contract::LoadFromFile(FDir / "missing.json"), EError);
}

// Tarvon3 takes a request by reading it and removing that very file; what is
// no regular file under the name (a link, a FIFO, a folder) is refused unread
// and stays, and whatever a link leads to is never touched.
TEST_F(ReturnUnit, TakeRequestFileRemovesOnlyTheFileItRead) {
  const std::string file = FDir / "tarvon-return-1.json";
  test::WriteTextFile(file, R"({"paths": ["/a"], "targetPath": "/a"})");
  EXPECT_EQ(Contract::TakeRequestFile(file).TargetPath, "/a");
  EXPECT_FALSE(PathExists(file));

  // A file that reads but holds no request goes too (no later look can use it).
  test::WriteTextFile(file, "{ not json");
  EXPECT_THROW(Contract::TakeRequestFile(file), EError);
  EXPECT_FALSE(PathExists(file));

  const std::string person = FDir / "notes.json";
  test::WriteTextFile(person, R"({"paths": ["/a"]})");
  const std::string link = FDir / "tarvon-return-link.json";
  ASSERT_EQ(::symlink(person.c_str(), link.c_str()), 0);
  const std::string fifo = FDir / "tarvon-return-fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = FDir / "tarvon-return-folder.json";
  ForceDirectories(folder);
  // The link is refused although its target holds a readable request. The FIFO has no writer, so
  // an ordinary blocking open for reading would hang the test here.
  for (const std::string& name : {link, fifo, folder}) {
    EXPECT_THROW(Contract::TakeRequestFile(name), EError) << name;
    EXPECT_TRUE(PathExists(name)) << name;
  }
  EXPECT_EQ(ReadFileBytes(person), R"({"paths": ["/a"]})");
  EXPECT_THROW(Contract::TakeRequestFile(FDir / "missing.json"), EError);
}

// A lone byte E9 followed by "." is not valid UTF-8, but Linux file names may hold it. Saving and
// loading must give back the same bytes, or the path would no longer name the file.
TEST_F(ReturnUnit, PathsThatAreNotUtf8ReachTarvonByteForByte) {
  TTarvonFileSearchReturnRequest written;
  written.DisplayLabel = "Hits";
  written.Paths = {"/data/caf\xE9.txt", "/data/plain.txt"};
  written.TargetPath = "/data/caf\xE9.txt";
  const std::string file = FDir / "tarvon-return-2.json";
  Contract::SaveToFile(written, file);
  const TTarvonFileSearchReturnRequest read = Contract::LoadFromFile(file);
  EXPECT_EQ(read.Paths, written.Paths);
  EXPECT_EQ(read.TargetPath, written.TargetPath);
}

TEST_F(ReturnUnit, TryExtractFileSearchReturnRequestFileName) {
  struct Row {
    std::uint32_t tag;
    std::string data;
    bool accepted;
    std::string fileName;
  };
  // Closing NULs are dropped: the 12 bytes of the second row become the 9 of "/a b.json". Blanks
  // around a name are kept, as they may belong to it, but data of nothing except blanks and NULs
  // is refused, and so is a different tag. The explicit lengths are needed because a string built
  // from a bare literal would stop at the first NUL.
  const Row rows[] = {
      {TARVON_FILESEARCH_RETURN_COPYDATA_ID, "/inbox/tarvon-return-1.json", true, "/inbox/tarvon-return-1.json"},
      {TARVON_FILESEARCH_RETURN_COPYDATA_ID, std::string("/a b.json\0\0\0", 12), true, "/a b.json"},
      {TARVON_FILESEARCH_RETURN_COPYDATA_ID, " /padded.json ", true, " /padded.json "},
      {TARVON_FILESEARCH_RETURN_COPYDATA_ID, "", false, ""},
      {TARVON_FILESEARCH_RETURN_COPYDATA_ID, std::string("  \0", 3), false, ""},
      {TARVON_FILESEARCH_RETURN_COPYDATA_ID, std::string("\0\0", 2), false, ""},
      {0x54465353, "/a.json", false, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.data);
    platform::TCopyDataMessage message{r.tag, r.data};
    // Starts with a leftover value to show that a refusal clears the output too.
    std::string fileName = "stale";
    EXPECT_EQ(TryExtractFileSearchReturnRequestFileName(&message, fileName), r.accepted);
    EXPECT_EQ(fileName, r.fileName);
  }
  std::string fileName = "stale";
  EXPECT_FALSE(TryExtractFileSearchReturnRequestFileName(nullptr, fileName));
  EXPECT_EQ(fileName, "");
}

// Unregistering deletes the file only if it is a regular file naming this very process; the cases
// below change one condition at a time.
TEST_F(ReturnUnit, RuntimeInfoFile) {
  const std::string file = Shared() + "/tarvon-runtime.json";
  RegisterRunningTarvonInstance();
  EXPECT_EQ(ReadJsonFile(file), (Json{{"processId", ::getpid()}}));
  EXPECT_EQ(Contract::LoadRuntimeInfoFromFile(file).ProcessId, static_cast<std::uint32_t>(::getpid()));
  RegisterRunningTarvonInstance();  // written again over the older file
  UnregisterRunningTarvonInstance();
  EXPECT_FALSE(FileExists(file));
  UnregisterRunningTarvonInstance();  // nothing to delete: no error

  // A file that a later Tarvon3 wrote belongs to it.
  Contract::SaveRuntimeInfoToFile({4242}, file);
  UnregisterRunningTarvonInstance();
  EXPECT_TRUE(FileExists(file));
  test::WriteTextFile(file, R"({"processId": 8589934593})");  // 2^33 + 1: the low 32 bits count
  EXPECT_EQ(Contract::LoadRuntimeInfoFromFile(file).ProcessId, 1u);
  test::WriteTextFile(file, R"({})");
  // Without a process id the value is 0, not an error.
  EXPECT_EQ(Contract::LoadRuntimeInfoFromFile(file).ProcessId, 0u);

  // A link at its name, even to a file naming this process, is no file of
  // Tarvon3's: the link and its file stay.
  ASSERT_EQ(::unlink(file.c_str()), 0);
  const std::string elsewhere = FDir / "mine.json";
  // The linked file names this process, so the check of the process id alone would allow the
  // deletion; it is the link that must prevent it.
  Contract::SaveRuntimeInfoToFile({static_cast<std::uint32_t>(::getpid())}, elsewhere);
  ASSERT_EQ(::symlink(elsewhere.c_str(), file.c_str()), 0);
  UnregisterRunningTarvonInstance();
  EXPECT_TRUE(PathExists(file));
  EXPECT_TRUE(FileExists(elsewhere));
}

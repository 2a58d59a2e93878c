/*
 * Tests searching a folder by walking it on disk, and how such a search is combined with the
 * stored index. Some tests drive TUiLiveSearchRepository directly to fix which entries the walk
 * yields, while others go through TUiSearchFlow to check results, ranking and message texts. The
 * index supplies tags for files the walk finds, and is searched for further files once the walk
 * hits its limit. Where a test needs an index, it is written at the flow's own DatabasePath before
 * the search that should see it. Expectations that depend on the index beside the walk branch on
 * kFsDatabaseRoots, because the two builds differ there.
 */
#include "filesearch/ui/UiLiveSearchRepository.h"
#include "filesearch/ui/UiSearchFlow.h"

#include "DeskTestSupport.h"
#include "base/Strings.h"
#include "filesearch/sharedcore/FsAppPaths.h"
#include "filesearch/sharedcore/tests/FsTestIndex.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::fs;

namespace {

// GoogleTest constructs a new fixture for each test, so files made under Base() by one test are
// not seen by the next.
class LiveSearch : public ::testing::Test {
protected:
  fs::test::TDeskTestFolders FFolders;
  std::string Base() const { return FFolders.Dir / "base"; }
  void File(const std::string& relative, const std::string& content = "") {
    tarvon::test::WriteTextFile(Base() + "/" + relative, content);
  }
  // Returns the walked paths in visiting order, cut to be relative to Base(): "<base>/sub/b.txt"
  // becomes "sub/b.txt". The extra 1 drops the slash. Tests that don't check the order must sort
  // the result themselves.
  std::vector<std::string> Walk(TUiLiveSearchRepository& repository) {
    std::vector<std::string> names;
    repository.VisitSearchDocuments("", [&](const TFSSearchDocument& d) {
      names.push_back(d.DisplayPath.substr(Base().size() + 1));
    });
    return names;
  }
  // Keeps the order of the response, so a caller that compares without sorting also checks the
  // ranking. The cut is the number of leading characters to drop, which is Base().size() + 1 for
  // paths relative to the base.
  static std::vector<std::string> Paths(const TFSSearchResponse& response, std::size_t cut) {
    std::vector<std::string> paths;
    for (const TFSSearchResultItem& item : response.Results) paths.push_back(item.DisplayPath.substr(cut));
    return paths;
  }
};

}  // namespace

TEST_F(LiveSearch, WalkOrderLinksAndEntriesThatAreNotFiles) {
  File("a.txt");
  File("sub/b.txt");
  File("z.txt");
  ASSERT_EQ(::symlink("..", (Base() + "/sub/loop").c_str()), 0);          // a way back to the root
  ASSERT_EQ(::symlink("missing", (Base() + "/broken").c_str()), 0);       // points nowhere
  ASSERT_EQ(::mkfifo((Base() + "/pipe.txt").c_str(), 0600), 0);           // never opened
  TUiLiveSearchRepository repository(Base(), "", true, false);
  std::vector<std::string> walked = Walk(repository);
  // The root is entered once; the link to it is an entry, not a way in again.
  std::vector<std::string> top(walked.begin(), walked.begin() + 3), below(walked.begin() + 3, walked.end());
  // Entries within one folder come in whatever order the system lists them, so each part is sorted
  // by itself. The split after the first three is what proves that the root's entries came before
  // those of sub.
  std::sort(top.begin(), top.end());
  std::sort(below.begin(), below.end());
  if (kFsDatabaseRoots) {
    std::sort(walked.begin(), walked.end());
    // The dangling link and the pipe are absent from both expectations, while sub/loop appears
    // without anything beneath it.
    EXPECT_EQ(walked, (std::vector<std::string>{"a.txt", "sub", "sub/b.txt", "sub/loop", "z.txt"}));
  } else {
    // A folder's own entries come before anything in its subfolders.
    EXPECT_EQ(top, (std::vector<std::string>{"a.txt", "sub", "z.txt"}));
    // Were the link followed, paths such as sub/loop/a.txt would show up here.
    EXPECT_EQ(below, (std::vector<std::string>{"sub/b.txt", "sub/loop"}));
  }
}

TEST_F(LiveSearch, AFolderReachedThroughALinkIsWalkedUnderItsRealPath) {
  // Several pairs, so that some link comes before its folder in any listing
  // order; the index knows the files under their real paths.
  TUiSearchFlow flow;
  // The database's folder has to exist before an index file can be created in it.
  ForceDirectories(ExtractFileDir(flow.HostClient().DatabasePath));
  fs::test::TTestIndex index(flow.HostClient().DatabasePath);
  std::vector<std::string> real;
  for (int i = 0; i < 8; ++i) {
    const std::string n = std::to_string(i);
    File("d" + n + "/inner/deep.txt", "deep");
    ASSERT_EQ(::symlink(("d" + n).c_str(), (Base() + "/l" + n).c_str()), 0);
    // The tag exists only in the index, under the d path. A file reported under its l path would
    // not find this entry, and the tag search below would miss it.
    index.Add({.Path = Base() + "/d" + n + "/inner/deep.txt", .Tags = {"work"}});
    real.push_back("d" + n + "/inner/deep.txt");
  }
  TUiLiveSearchRepository repository(Base());
  std::vector<std::string> walked = Walk(repository);
  std::sort(walked.begin(), walked.end());
  std::vector<std::string> expected;
  // Each pair gives four entries, 32 in all: the folder, its subfolder, the file and the link. For
  // pair 3 they are d3, d3/inner, d3/inner/deep.txt and l3, with nothing below l3.
  for (int i = 0; i < 8; ++i)
    for (const char* entry : {"d%", "d%/inner", "d%/inner/deep.txt", "l%"})
      expected.push_back(ReplaceAll(entry, "%", std::to_string(i)));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(walked, expected);

  // The stored metadata of the real path reaches the live result.
  const TFSSearchResponse response = flow.Search("deep tag:work", "", Base(), 100);
  ASSERT_TRUE(response.Success) << response.Message;
  std::vector<std::string> found = Paths(response, Base().size() + 1);
  std::sort(found.begin(), found.end());
  // The list in real was filled from d0 to d7, which is already sorted order with single digits,
  // so it can be compared with the sorted results directly.
  EXPECT_EQ(found, kFsDatabaseRoots ? std::vector<std::string>{} : real);
}

TEST_F(LiveSearch, AtMostTwelveThousandDocuments) {
  ForceDirectories(Base() + "/many");
  // Empty files are enough, as only the number of entries matters. The folder itself counts as an
  // entry too, so 12006 are there to be walked and the limit of 12000 must cut the walk short.
  for (int i = 0; i < LIVE_SEARCH_MAX_DOCUMENTS + 5; ++i)
    ::close(::open((Base() + "/many/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  TUiLiveSearchRepository repository(Base());
  EXPECT_EQ(Walk(repository).size(), static_cast<std::size_t>(LIVE_SEARCH_MAX_DOCUMENTS));
}

TEST_F(LiveSearch, AFolderBeyondTheWalksLimitIsAlsoSearchedInTheIndex) {
  TUiSearchFlow flow;
  ForceDirectories(ExtractFileDir(flow.HostClient().DatabasePath));
  {
    // The index knows a file the walk will not reach, and one the walk may
    // reach as well (counted once either way).
    fs::test::TTestIndex index(flow.HostClient().DatabasePath);
    // This file is never created on disk, so a result naming it can only have come from the index.
    index.Add({.Path = Base() + "/zz/deep/needle.txt", .Preview = "a needle inside"});
    index.Add({.Path = Base() + "/top-needle.txt", .Preview = "a needle inside"});
    index.Add({.Path = Base() + "/small/needle-not.txt"});
  }
  File("top-needle.txt", "a needle inside");
  File("small/needle-not.txt");
  // The folder holds one file, whose name does not match, so the walk ends well below its limit.
  // The result must stay empty and the message must not speak of a limit.
  const TFSSearchResponse small = flow.Search("needle.txt", "", Base() + "/small", 100);
  EXPECT_TRUE(small.Results.empty());
  EXPECT_EQ(small.Message.find("limit"), std::string::npos) << small.Message;

  ForceDirectories(Base() + "/many");
  // These files push the walk over its limit. Which of the base's other entries it still reaches
  // may depend on the listing order, so the rows below expect the same lists either way.
  for (int i = 0; i < LIVE_SEARCH_MAX_DOCUMENTS + 5; ++i)
    ::close(::open((Base() + "/many/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  // The first row matches by name alone and finds all three files. The other two need text, which
  // needle-not.txt has neither on disk nor in the index, so it drops out and two remain.
  struct Row {
    std::string name, content;
    std::vector<std::string> found;
  } rows[] = {{"needle", "", {"small/needle-not.txt", "top-needle.txt", "zz/deep/needle.txt"}},
              {"", "needle", {"top-needle.txt", "zz/deep/needle.txt"}},
              {"needle", "inside", {"top-needle.txt", "zz/deep/needle.txt"}}};
  for (const Row& row : rows) {
    const TFSSearchResponse big = flow.Search(row.name, row.content, Base(), 100);
    ASSERT_TRUE(big.Success) << big.Message;
    std::vector<std::string> found = Paths(big, Base().size() + 1);
    std::sort(found.begin(), found.end());
    // top-needle.txt may be found by the walk and by the index, and a second copy of it would make
    // this comparison fail.
    EXPECT_EQ(found, row.found) << row.name << row.content;
    // The count in the message is the count of the list.
    EXPECT_TRUE(StartsWith(big.Message, "Search returned " + std::to_string(row.found.size()) + " result(s) within " +
                                            Base() + "."))
        << big.Message;
    EXPECT_NE(big.Message.find(" The folder walk stopped at its limit of 12000 items, so the index was searched as "
                               "well."),
              std::string::npos)
        << big.Message;
  }

  // The index, in the log mode its worker keeps, on a disk mounted read-only
  // is searched all the same.
  TSqliteDatabase(flow.HostClient().DatabasePath).Execute("PRAGMA journal_mode = WAL");
  tarvon::test::TReadOnlyFolder disk(ExtractFileDir(flow.HostClient().DatabasePath));
  // Stops the test if the folder could not be set up, since the search below would then prove
  // nothing about a read-only disk.
  ASSERT_EQ(disk.Problem(), "");
  const TFSSearchResponse readOnly = flow.Search(rows[0].name, rows[0].content, Base(), 100);
  ASSERT_TRUE(readOnly.Success) << readOnly.Message;
  std::vector<std::string> found = Paths(readOnly, Base().size() + 1);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, rows[0].found) << readOnly.Message;
}

TEST_F(LiveSearch, TextPreviews) {
  struct Row {
    // A std::string rather than a plain C string, because some rows hold NUL bytes. They are built
    // with an explicit length: without the 5, "ab\0cd" would end after two characters.
    std::string bytes;
    std::string preview;
  };
  // Line ends become a single \n, and a NUL byte makes the whole preview empty. In the last row
  // the valid pair C3 A9 stays, while the stray FF is replaced by U+FFFD, which is EF BF BD in
  // UTF-8.
  const Row rows[] = {
      {"line one\r\nline two", "line one\nline two"},
      {std::string("ab\0cd", 5), ""},
      {std::string("u\0t\0f\0", 6), ""},  // UTF-16 holds NUL bytes
      {"", ""},
      {"caf\xC3\xA9 \xFF", "caf\xC3\xA9 \xEF\xBF\xBD"},
  };
  for (const Row& r : rows) {
    File("p", r.bytes);
    EXPECT_EQ(TUiLiveSearchRepository::LoadTextPreview(Base() + "/p"), r.preview);
  }
  File("long.log", std::string(LIVE_SEARCH_MAX_TEXT_BYTES + 100, 'x'));
  // The file is 100 bytes longer than the limit, and the preview stops at exactly the limit.
  EXPECT_EQ(TUiLiveSearchRepository::LoadTextPreview(Base() + "/long.log").size(), LIVE_SEARCH_MAX_TEXT_BYTES);
  // The extension is passed without its dot, and a name with none counts as text. That agrees with
  // the next test, where README is found by its content and report.pdf is not.
  EXPECT_TRUE(TUiLiveSearchRepository::IsLikelyTextExtension(""));
  EXPECT_TRUE(TUiLiveSearchRepository::IsLikelyTextExtension("sh"));
  EXPECT_FALSE(TUiLiveSearchRepository::IsLikelyTextExtension("pdf"));
}

TEST_F(LiveSearch, SearchRoutesAndRanks) {
  File("notes.txt", "the needle is here");
  File("README", "needle without an extension");
  File("report.pdf", "needle in a file that is not read as text");
  File("sub/report.txt", "nothing");
  TUiSearchFlow flow;

  TFSSearchResponse response = flow.Search("", "needle", Base(), 100);
  ASSERT_TRUE(response.Success) << response.Message;
  std::vector<std::string> found = Paths(response, Base().size() + 1);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"README", "notes.txt"}));
  EXPECT_TRUE(EndsWith(response.Message, " Live results shown immediately while background indexing catches up."));

  response = flow.Search("report", "", Base(), 100);
  // Not sorted first, so this also fixes the ranking: the file directly in the base comes before
  // the one in sub.
  EXPECT_EQ(Paths(response, Base().size() + 1), (std::vector<std::string>{"report.pdf", "sub/report.txt"}));

  // Both texts empty: every walked entry, each with the same score.
  response = flow.Search("", "", Base(), 100);
  ASSERT_TRUE(response.Success) << response.Message;
  // The four files and the folder sub, which is an entry of its own.
  EXPECT_EQ(response.Results.size(), 5u);
  for (const TFSSearchResultItem& item : response.Results) EXPECT_EQ(item.Score, response.Results[0].Score);

  // A base path naming a file goes to the worker, which has its own index.
  ForceDirectories(ExtractFileDir(flow.HostClient().DatabasePath));
  { fs::test::TTestIndex(flow.HostClient().DatabasePath).Add({.Path = Base() + "/notes.txt", .Tags = {"indexed"}}); }
  // The tag is stored only in the index, so the one result shows that the index was used. The
  // missing live-results ending shows that no live search answered.
  response = flow.Search("tag:indexed", "", Base() + "/notes.txt", 100);
  ASSERT_TRUE(response.Success) << response.Message;
  EXPECT_FALSE(EndsWith(response.Message, "catches up."));
  EXPECT_EQ(response.Results.size(), 1u);
}

TEST_F(LiveSearch, IndexedOverlayAddsStoredMetadata) {
  // Tag terms call for stored metadata in any letter case, and hashtag: does so too, while kind:
  // does not.
  EXPECT_TRUE(QueryNeedsIndexedOverlay("notes TAG:work"));
  EXPECT_TRUE(QueryNeedsIndexedOverlay("hashtag:x"));
  EXPECT_FALSE(QueryNeedsIndexedOverlay("kind:file report"));

  File("plan.txt", "fresh live text");
  File("moved.txt");
  TUiSearchFlow flow;
  ForceDirectories(ExtractFileDir(flow.HostClient().DatabasePath));
  {
    fs::test::TTestIndex index(flow.HostClient().DatabasePath);
    index.Add({.Path = Base() + "/plan.txt", .Tags = {"work"}, .Preview = "stored text"});
    // Nothing exists on disk under this name. The walk stays below its limit here, so the index
    // may only add tags to files that were walked, and this entry must not become a result.
    index.Add({.Path = Base() + "/old-name.txt", .Tags = {"work"}});  // moved since the last scan
  }
  const TFSSearchResponse response = flow.Search("tag:work", "", Base(), 100);
  ASSERT_TRUE(response.Success) << response.Message;
  // Only the file build reads the index beside its walk.
  EXPECT_EQ(Paths(response, Base().size() + 1),
            kFsDatabaseRoots ? std::vector<std::string>{} : std::vector<std::string>{"plan.txt"});
}

TEST_F(LiveSearch, AFolderIsWalkedByItsOwnNameAndAnUnreadableIndexIsTold) {
  File("x/a.txt");
  // This folder's name ends in a blank. If the base path were trimmed on its way to the walk, the
  // search would list x/a.txt instead.
  File("x /b.txt");
  TUiSearchFlow flow;
  const TFSSearchResponse scoped = flow.Search("", "", Base() + "/x ", 100);
  ASSERT_TRUE(scoped.Success) << scoped.Message;
  EXPECT_EQ(Paths(scoped, Base().size() + 1), std::vector<std::string>{"x /b.txt"});

  if (kFsDatabaseRoots) return;  // only the file build reads stored metadata beside its walk
  // An index that cannot be read: the live results stand, and the search
  // says that the tags they are matched against are missing.
  ForceDirectories(ExtractFileDir(flow.HostClient().DatabasePath));
  // A SQLite file starts with a fixed header, so 4096 times the letter x cannot be read as a
  // database.
  tarvon::test::WriteTextFile(flow.HostClient().DatabasePath, std::string(4096, 'x'));
  const TFSSearchResponse tagged = flow.Search("tag:work", "", Base(), 100);
  ASSERT_TRUE(tagged.Success) << tagged.Message;
  EXPECT_NE(tagged.Message.find(" Tags and other stored metadata could not be read from the index: "),
            std::string::npos)
      << tagged.Message;
}

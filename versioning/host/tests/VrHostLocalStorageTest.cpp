/*
 * Checks how chosen files and folders become a version folder in the store and how the lists
 * beside them are written and read back. StoreSnapshot takes prepared targets, copies each into
 * its own numbered item folder, fills in its StoredPath and returns the version's name. The
 * manifest names the stored files, while the entry list keeps modes, times, links and kinds that a
 * plain copy could lose. TTree builds one awkward source tree, and the helpers turn a version on
 * disk into sorted names for comparison. Further tests cover failed captures, ownership and the
 * threaded copy queue.
 */
#include "versioning/host/VrHostLocalStorage.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"
#include "versioning/host/VrHostCopyQueue.h"
#include "versioning/sharedcore/VrPathUtils.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::vr;
namespace fs = std::filesystem;

namespace {

// Every entry below folder, relative, folders ending in "/", links in "@",
// sorted.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  // The iterator does not descend into linked folders by default, so the fixture's "loop" link to
  // its own folder cannot make this run forever.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string name = entry.path().lexically_relative(folder).string();
    // The link question comes first because is_directory follows links: asked first, it would
    // report "alias" as a folder instead of "alias@".
    names.push_back(entry.is_symlink() ? name + "@" : entry.is_directory() ? name + "/" : name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Puts the folder itself in front, then its content below it: "item_001/repo" with {"a.md"} gives
// "item_001/repo/" and "item_001/repo/a.md".
std::vector<std::string> Prefixed(const std::string& prefix, const std::vector<std::string>& names) {
  std::vector<std::string> result = {prefix + "/"};
  for (const std::string& name : names) result.push_back(prefix + "/" + name);
  return result;
}

void MakeFile(const std::string& path, const std::string& text = "x") { test::WriteTextFile(path, text); }

// The fixture tree: a Git repository whose .gitignore holds the rule lines,
// with empty folders, a link loop, a linked sibling folder, a link out of the
// tree, a dangling link, a FIFO, and a file and a folder whose names differ
// only in case; plus two more
// targets whose leaves are both "notes".
struct TTree {
  // Declared before Repo, whose initial value is built from it, since members are initialised in
  // this order.
  test::TTempDir Dir;
  std::string Repo = Dir / "repo";
  std::vector<TVrVersionTargetInfo> Targets;

  TTree() {
    ForceDirectories(Repo);
    TProcessResult git = RunProcess("git", {"init", "-q", Repo});
    // Throwing from the constructor ends the test at once, rather than letting it compare against
    // half a tree.
    if (git.ExitCode != 0) throw EError("git init failed: " + git.StdErr);
    // Most rules have a near miss among the files below: a.log.txt for *.log, node_modules2 for
    // node_modules, distribution for /dist, ab.md for ?.md.
    MakeFile(Repo + "/.gitignore", "# capture rules\n*.log\n!keep.log\nbuild/\n/dist\nnode_modules\ndoc/*.txt\n?.md\n\n");
    // Each file holds its own relative name as text, so a test can tell "Case" from
    // "case/inner.txt" by content and not just by name.
    for (const char* name : {"a.log", "a.log.txt", "keep.log", "logs/old/b.LOG", "build/x.o", "src/build/x.o",
                             "src/main.c", "dist/f", "sub/dist/file", "distribution/f", "node_modules/x.js",
                             "a/node_modules/x/y.js", "node_modules2/z", "doc/a.txt", "doc/sub/b.txt", "x/doc/a.txt",
                             "a.md", "sub/b.md", "ab.md", "Case", "case/inner.txt"})
      MakeFile(Repo + "/" + name, name);
    ForceDirectories(Repo + "/empty");
    ForceDirectories(Repo + "/deep/er");
    ::symlink(".", (Repo + "/loop").c_str());
    ::symlink("..", (Repo + "/src/up").c_str());
    ::symlink("src", (Repo + "/alias").c_str());
    ::symlink("/no/such/target", (Repo + "/dangling").c_str());
    ::symlink((Dir / "one").c_str(), (Repo + "/outside").c_str());
    ::mkfifo((Repo + "/fifo").c_str(), 0600);
    // One "notes" is a folder and the other a file. They would collide if targets were stored side
    // by side under their leaf names.
    MakeFile(Dir / "one/notes/n.txt", "n");
    MakeFile(Dir / "two/notes", "a file named notes");

    std::vector<std::string> errors;
    // The order given here decides the item numbers later: the repository is item_001, the folder
    // item_002, the file item_003.
    Targets = TVrPathUtils::PrepareTargets({Repo, Dir / "one/notes", Dir / "two/notes"}, errors);
    if (!errors.empty() || Targets.size() != 3) throw EError("fixture targets");
  }
};

// What every capture of the fixture holds besides the repository's content.
const std::vector<std::string> kOtherItems = {"item_002/", "item_002/notes/", "item_002/notes/n.txt", "item_003/",
                                              "item_003/notes"};

// Builds the full listing of a version from the repository's part alone: both list files, the item
// folders and the two "notes" targets are added. Sorting it the way Listing does means callers may
// write their names in any order.
std::vector<std::string> Expected(const std::vector<std::string>& repo) {
  std::vector<std::string> all = {TVrHostLocalStorage::kManifestFileName, TVrHostLocalStorage::kEntriesFileName,
                                  "item_001/"};
  for (const std::string& name : Prefixed("item_001/repo", repo)) all.push_back(name);
  for (const std::string& name : kOtherItems) all.push_back(name);
  std::sort(all.begin(), all.end());
  return all;
}

// Picks the names a manifest should hold. Folders, links and the manifest itself are left out, but
// the entry list stays in, as it is a file of the version too. The order is PathTextLess, the
// manifest's own, and not the byte order of Listing.
std::vector<std::string> FilesOf(const std::vector<std::string>& listing) {
  std::vector<std::string> files;
  for (const std::string& name : listing)
    if (name.back() != '/' && name.back() != '@' && name != TVrHostLocalStorage::kManifestFileName)
      files.push_back(name);
  std::sort(files.begin(), files.end(), TVrPathUtils::PathTextLess);
  return files;
}

// Every name ends in a newline, the last one too. This plain form is enough for the fixture, whose
// names have no line breaks.
std::string ManifestText(const std::vector<std::string>& files) {
  std::string text;
  for (const std::string& file : files) text += file + "\n";
  return text;
}

}  // namespace

TEST(VrHostLocalStorage, TheFixtureTreeIsStoredAsItsCaptureRulesSay) {
  TTree tree;
  // Even without rules two things are missing: the content of .git, of which just the empty folder
  // is stored, and the FIFO.
  const std::vector<std::string> everything = {
      ".git/", ".gitignore", "Case", "a/", "a/node_modules/", "a/node_modules/x/", "a/node_modules/x/y.js", "a.log",
      "a.log.txt", "a.md", "ab.md", "alias@", "build/", "build/x.o", "case/", "case/inner.txt", "dangling@",
      "deep/", "deep/er/", "dist/", "dist/f", "distribution/",
      "distribution/f", "doc/", "doc/a.txt", "doc/sub/", "doc/sub/b.txt", "empty/", "keep.log", "logs/", "logs/old/",
      "logs/old/b.LOG", "loop@", "node_modules/", "node_modules/x.js", "node_modules2/", "node_modules2/z",
      "outside@", "src/", "src/build/", "src/build/x.o", "src/main.c", "src/up@", "sub/", "sub/b.md", "sub/dist/", "sub/dist/file", "x/", "x/doc/",
      "x/doc/a.txt"};
  const std::vector<std::string> withRules = {
      ".git/", "Case", "a/", "a.log.txt", "ab.md", "alias@", "dangling@", "loop@", "outside@", "src/up@", "case/",
      "case/inner.txt", "deep/", "deep/er/", "distribution/", "distribution/f", "doc/", "doc/sub/", "empty/",
      ".gitignore", "logs/", "logs/old/", "node_modules2/", "node_modules2/z", "src/", "src/build/", "src/main.c",
      "sub/", "x/", "x/doc/", "x/doc/a.txt"};

  for (bool respect : {false, true}) {
    SCOPED_TRACE(respect ? "with the rules file" : "without the rules file");
    TVrHostLocalStorage storage(tree.Dir / "store");
    // Set before StoreSnapshot, because the choice applies to the capture that follows.
    storage.ConfigureCaptureRules(respect);
    // A fresh copy per round, since StoreSnapshot writes StoredPath into the targets it is given.
    std::vector<TVrVersionTargetInfo> targets = tree.Targets;
    const std::string name = storage.StoreSnapshot(targets);
    // Seventeen digits, a dash and eight uppercase hex digits. The first hex digit stops at 7, so
    // that number fits in 31 bits.
    EXPECT_TRUE(std::regex_match(name, std::regex("\\d{17}-[0-7][0-9A-F]{7}"))) << name;
    EXPECT_EQ(targets[0].StoredPath, "item_001/repo");
    EXPECT_EQ(targets[1].StoredPath, "item_002/notes");
    EXPECT_EQ(targets[2].StoredPath, "item_003/notes");

    const std::string version = tree.Dir / "store/" + name;
    const std::vector<std::string> listing = Listing(version);
    EXPECT_EQ(listing, Expected(respect ? withRules : everything));
    // Compared as raw text first and through the reader next, so a mistake shared by writer and
    // reader cannot hide.
    EXPECT_EQ(test::ReadTextFile(version + "/" + TVrHostLocalStorage::kManifestFileName),
              ManifestText(FilesOf(listing)));
    EXPECT_EQ(TVrHostLocalStorage::ReadSnapshotFileManifest(version), FilesOf(listing));
    // "Case" and "case/" differ in letter case alone. Reading both shows that neither was merged
    // with or written over the other.
    EXPECT_EQ(test::ReadTextFile(version + "/item_001/repo/case/inner.txt"), "case/inner.txt");
    EXPECT_EQ(test::ReadTextFile(version + "/item_001/repo/Case"), "Case");
    // Links keep their text, and nothing they lead to is read.
    EXPECT_EQ(fs::read_symlink(version + "/item_001/repo/outside"), tree.Dir / "one");
    EXPECT_EQ(fs::read_symlink(version + "/item_001/repo/dangling"), "/no/such/target");
    // The text stays relative. Had the link been resolved while copying, it would hold a path into
    // the source tree.
    EXPECT_EQ(fs::read_symlink(version + "/item_001/repo/src/up"), "..");
  }
  // Two versions, each complete; no partial folder is left.
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(tree.Dir / "store")) top.push_back(entry.path().filename());
  ASSERT_EQ(top.size(), 2u);
  for (const std::string& name : top) EXPECT_FALSE(StartsWith(name, TVrHostLocalStorage::kPartialPrefix)) << name;
}

TEST(VrHostLocalStorage, ATargetHoldingTheStoreDoesNotCopyTheStoreIntoItself) {
  test::TTempDir dir;
  MakeFile(dir / "docs/a.txt", "a");
  // The store lies two levels inside the folder being captured.
  const std::string storeRoot = dir / "data/snapshots";
  std::vector<std::string> errors;
  // The second round matters most: by then the store holds a finished version, which would be
  // copied into the new one if the store were not skipped.
  for (int round = 0; round < 2; ++round) {
    std::vector<TVrVersionTargetInfo> targets = TVrPathUtils::PrepareTargets({dir.Path()}, errors);
    TVrHostLocalStorage storage(storeRoot);
    const std::string name = storage.StoreSnapshot(targets);
    const std::string leaf = ExtractFileName(dir.Path());
    // The parent "data/" is still stored, as an empty folder; the skip begins at the store's own
    // root.
    EXPECT_EQ(Listing(storeRoot + "/" + name),
              (std::vector<std::string>{TVrHostLocalStorage::kEntriesFileName, TVrHostLocalStorage::kManifestFileName,
                                        "item_001/", "item_001/" + leaf + "/",
                                        "item_001/" + leaf + "/data/", "item_001/" + leaf + "/docs/",
                                        "item_001/" + leaf + "/docs/a.txt"}));
  }
}

// A version made as root in a person's store (uid 65534) is theirs: its
// folder, item folders and lists, as the store's folder; what it holds keeps
// the owners it was captured with. They were root's, and the person's own
// worker could not remove the version.
TEST(VrHostLocalStorage, AVersionMadeAsRootInAPersonsStoreIsTheirs) {
  ASSERT_EQ(::geteuid(), 0u) << "giving a file to another user needs root";
  test::TTempDir dir;
  MakeFile(dir / "p/docs/b.txt", "b");
  MakeFile(dir / "p/a.txt", "a");
  // Gives this file an owner that is neither root nor the store's, so a kept owner can be told
  // from a default one.
  ASSERT_EQ(::chown((dir / "p/a.txt").c_str(), 1234, 4321), 0);
  const std::string store = dir / "store";
  ASSERT_TRUE(ForceDirectories(store, 0700));
  ASSERT_EQ(::chown(store.c_str(), 65534, 65534), 0);
  std::vector<std::string> errors;
  std::vector<TVrVersionTargetInfo> targets = TVrPathUtils::PrepareTargets({dir / "p/docs", dir / "p/a.txt"}, errors);
  TVrHostLocalStorage storage(store);
  const std::string version = store + "/" + storage.StoreSnapshot(targets);
  const auto owner = [](const std::string& path) {
    struct stat st {};
    // Uses lstat, so the owner is the entry's own and not that of something a link leads to.
    // "missing" makes an absent path show up as a plain mismatch.
    return ::lstat(path.c_str(), &st) == 0 ? std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) : "missing";
  };
  // The empty string stands for the version folder itself.
  for (const std::string& own : std::vector<std::string>{"", "/item_001", "/item_002",
                                                         std::string("/") + TVrHostLocalStorage::kEntriesFileName,
                                                         std::string("/") + TVrHostLocalStorage::kManifestFileName})
    EXPECT_EQ(owner(version + own), "65534:65534") << own;
  // Root made this file and nobody changed it, so it stays root's inside a folder that now belongs
  // to the person.
  EXPECT_EQ(owner(version + "/item_001/docs/b.txt"), "0:0");
  EXPECT_EQ(owner(version + "/item_002/a.txt"), "1234:4321");
}

TEST(VrHostLocalStorage, AFailedStoreLeavesNoVersionFolder) {
  test::TTempDir dir;
  MakeFile(dir / "src/a.txt", "a");
  // A file every user can open but nobody can read: its copy fails half-way.
  // (A target is read where its link leads.)
  ::symlink("/proc/self/mem", (dir / "unreadable").c_str());
  std::vector<std::string> errors;
  // The good folder comes along so that there is something to clean up when the second target
  // fails.
  std::vector<TVrVersionTargetInfo> targets = TVrPathUtils::PrepareTargets({dir / "src", dir / "unreadable"}, errors);
  TVrHostLocalStorage storage(dir / "store");
  EXPECT_THROW(storage.StoreSnapshot(targets), EError);
  // Listing throws for a folder that does not exist, so this also shows that the store's root is
  // there, just empty.
  EXPECT_EQ(Listing(dir / "store"), std::vector<std::string>{});
}

// A target that is gone between the request's check and its capture (moved
// away, its folder replaced by a link to where it is not) fails the version
// by name, where a folder's version would hold an empty folder that a
// restore would put in its place.
TEST(VrHostLocalStorage, ATargetGoneBeforeItsCaptureFailsTheVersionByName) {
  for (const std::string gone : {"docs", "a.txt"}) {
    SCOPED_TRACE(gone);
    test::TTempDir dir;
    MakeFile(dir / "p/docs/b.txt", "b");
    MakeFile(dir / "p/a.txt", "a");
    std::vector<std::string> errors;
    std::vector<TVrVersionTargetInfo> targets = TVrPathUtils::PrepareTargets({dir / "p/docs", dir / "p/a.txt"}, errors);
    // Both targets must pass preparation; otherwise the error below could come from that check and
    // not from the capture.
    ASSERT_EQ(errors, std::vector<std::string>{});
    // Moves the target away in the gap between check and capture. One round does it to a folder,
    // the other to a file.
    ASSERT_EQ(std::rename((dir / ("p/" + gone)).c_str(), (dir / "moved").c_str()), 0);
    TVrHostLocalStorage storage(dir / "store");
    try {
      storage.StoreSnapshot(targets);
      // Reached if StoreSnapshot returns normally, which would mean a version was made without the
      // target.
      ADD_FAILURE() << "a version of what is gone";
    } catch (const EError& error) {
      EXPECT_EQ(std::string(error.what()), "Cannot make a version of " + dir / ("p/" + gone) + ": it is no longer there.");
    }
    EXPECT_EQ(Listing(dir / "store"), std::vector<std::string>{});
  }
}

TEST(VrHostLocalStorage, NamesOfItemsLeavesAndTheManifest) {
  EXPECT_EQ(TVrHostLocalStorage::BuildItemFolderName(1), "item_001");
  EXPECT_EQ(TVrHostLocalStorage::BuildItemFolderName(999), "item_999");
  // Three digits is a minimum width, not a limit: number 1000 simply makes the name longer.
  EXPECT_EQ(TVrHostLocalStorage::BuildItemFolderName(1000), "item_1000");
  // The root folder has no last name, so the fallback in the second argument is used. An empty
  // path is treated the same way, while a trailing slash is ignored.
  EXPECT_EQ(TVrHostLocalStorage::DeriveLeafName("/", "root"), "root");
  EXPECT_EQ(TVrHostLocalStorage::DeriveLeafName("/a/notes/", "root"), "notes");
  EXPECT_EQ(TVrHostLocalStorage::DeriveLeafName("", "restored-target"), "restored-target");

  test::TTempDir dir;
  // Given unsorted on purpose. The result puts a.txt before B.txt, where plain byte order would
  // put the capital first.
  TVrHostLocalStorage::WriteSnapshotFileManifest(dir.Path(), {"item_002/b.txt", "item_001/B.txt", "item_001/a.txt"});
  EXPECT_EQ(test::ReadTextFile(dir / ".vr_snapshot_files.txt"), "item_001/a.txt\nitem_001/B.txt\nitem_002/b.txt\n");
  // An empty list still writes the file, replacing the old content, so "no files" stays distinct
  // from a missing manifest, which is an error.
  TVrHostLocalStorage::WriteSnapshotFileManifest(dir.Path(), {});
  EXPECT_EQ(test::ReadTextFile(dir / ".vr_snapshot_files.txt"), "");
  // Windows line ends and blank lines are accepted when reading, and blanks inside a name are
  // kept.
  test::WriteTextFile(dir / ".vr_snapshot_files.txt", "item_001/a b.txt\r\n\r\nitem_002/c\r\n");
  EXPECT_EQ(TVrHostLocalStorage::ReadSnapshotFileManifest(dir.Path()),
            (std::vector<std::string>{"item_001/a b.txt", "item_002/c"}));
  try {
    TVrHostLocalStorage::ReadSnapshotFileManifest(dir / "gone");
    ADD_FAILURE() << "a missing manifest is an error";
  } catch (const EError& e) {
    EXPECT_EQ(std::string(e.what()), "Snapshot file manifest was not found: " + dir / "gone/.vr_snapshot_files.txt");
  }
}

// A name is bytes: whatever a folder can hold comes back from the manifest as
// it went in, and manifests written before the escaped form read as they did.
TEST(VrHostLocalStorage, EveryNameRoundTripsThroughTheManifestAndOldManifestsReadAsBefore) {
  test::TTempDir dir;
  // These names try what a line-based list finds hard: line breaks, carriage returns at the end,
  // backslashes in front and at the end, bytes that are not UTF-8, and a leaf of 255 characters.
  const std::vector<std::string> names = {"item_001/line\nbreak.txt", "item_001/cr\r",         "item_001/\r\n",
                                          "item_001/a\\b\\n.txt",     "\\item_001/lead",     "item_001/\\",
                                          "item_001/\\\n",            "item_001/tab\there", "item_001/\xff\xfe.bin",
                                          "item_001/" + std::string(255, 'n')};
  TVrHostLocalStorage::WriteSnapshotFileManifest(dir.Path(), names);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end(), TVrPathUtils::PathTextLess);
  EXPECT_EQ(TVrHostLocalStorage::ReadSnapshotFileManifest(dir.Path()), sorted);
  const std::string text = test::ReadTextFile(dir / ".vr_snapshot_files.txt");
  // A raw line break in a name would split it in two and raise this count above the number of
  // names.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(names.size())) << "one line per name";
  // A carriage return has to be escaped as well, since the reader drops one at the end of a line.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // A backslash followed by "n" inside a name is not an escape by itself, so such a name is
  // written unchanged. Older manifests depend on that, as the cases below show.
  EXPECT_NE(text.find("\nitem_001/a\\b\\n.txt\n"), std::string::npos) << "a plain name is its own line:\n" << text;

  // As the store wrote manifests before: every line the name as it stands.
  struct TCase {
    const char* Text;
    std::vector<std::string> Names;
  };
  for (const TCase& c : std::vector<TCase>{{"item_001/a\\b.txt\n", {"item_001/a\\b.txt"}},
                                           {"item_001/x\\n\r\nitem_002/y\\\n", {"item_001/x\\n", "item_002/y\\"}},
                                           {"item_001/a b.txt\r\n\r\nitem_002/c\r\n", {"item_001/a b.txt", "item_002/c"}}}) {
    test::WriteTextFile(dir / ".vr_snapshot_files.txt", c.Text);
    EXPECT_EQ(TVrHostLocalStorage::ReadSnapshotFileManifest(dir.Path()), c.Names) << c.Text;
  }
}

TEST(VrHostLocalStorage, TheEntryListKeepsModesTimesAndNamesAndRefusesDamagedLines) {
  // Sorted by path, and for one path the "d" or "f" entry comes before the "t" entry. The parsed
  // result is compared in this order, so a new row has to go in its sorted place.
  const std::vector<TVrStoredEntry> entries = {
      {"item_001/docs", true, 0555, {1000000000, 5}, false, "", false, ""},
      {"item_001/docs", false, 0777, {3, 4}, true, "../real docs", true, "/home/a b"},
      {"item_001/docs/empty", true, 0700, {0, 0}, false, "", false, ""},
      {"item_001/docs/latest link", false, 0777, {7, 8}, true, "../a b\n\xff", false, ""},
      {"item_001/docs/line\nbreak", false, 0644, {-86400, 999999999}, false, "", false, ""},
      {"item_001/docs/run.sh", false, 04755, {4102444800, 123456789}, false, "", false, ""},
      {"item_002/\\lead\r", false, 0, {1, 0}, false, "", false, ""},
      {"item_002/\\lead\r", false, 0640, {1, 0}, false, "", true, ""},
  };
  // Handed over back to front, so the comparison below passes just when the writer sorts.
  const std::string text = TVrHostLocalStorage::SnapshotEntriesText({entries.rbegin(), entries.rend()});
  EXPECT_EQ(TVrHostLocalStorage::ParseSnapshotEntries(text), entries);
  // Modes have four octal digits and the fraction nine digits, padded in front: 5 nanoseconds
  // become 000000005. Without the padding it would read as half a second.
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "d 0555 1000000000.000000005 item_001/docs\n");
  // Link text is written in Base64, so the blank, the line break and the 0xff byte in it cannot be
  // taken for the end of a field or line.
  EXPECT_NE(text.find("\nl 0777 7.000000008 Li4vYSBiCv8= item_001/docs/latest link\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nt 0777 3.000000004 Li4vcmVhbCBkb2Nz @L2hvbWUvYSBi item_001/docs\n"), std::string::npos) << text;
  // A "-" fills the place of an absent link text, keeping the fields countable. The name holds a
  // carriage return, so it is written in the escaped form, which begins with a backslash.
  EXPECT_NE(text.find("\nt 0640 1.000000000 - \\item_002/"), std::string::npos) << text;
  // One fault per line: an unknown kind, an 8 in an octal mode, a mode of three digits, a short
  // fraction, a missing or empty name, seconds that are no number or too large, and link text that
  // is absent or not Base64.
  for (const char* damaged : {"x 0755 1.000000000 a", "d 0855 1.000000000 a", "d 755 1.000000000 a",
                              "d 0755 1.5 a", "d 0755 1.000000000", "d 0755 1.000000000 ", "f 0644 a.000000000 b",
                              "f 0644 99999999999999999999.000000000 b", "l 0777 1.000000000 a",
                              "t 0777 1.000000000 a", "t 0777 1.000000000 - ", "t 0777 1.000000000 *** a",
                              "t 0777 1.000000000 - @ a", "t 0777 1.000000000 - @*** a", "t 0777 1.000000000 - @L2E= ",
                              "l 0777 1.000000000 *** a", "l 0777 1.000000000  a"}) {
    try {
      // A good line goes first, so the message has to quote the damaged line itself, and one bad
      // line refuses the whole list.
      TVrHostLocalStorage::ParseSnapshotEntries(std::string("d 0755 1.000000000 ok\n") + damaged + "\n");
      ADD_FAILURE() << damaged;
    } catch (const EError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("The entry list of this version is damaged: ") + damaged);
    }
  }
}

TEST(VrHostCopyQueue, CopiesEverythingOnItsThreadsAndStopsAtTheFirstFailure) {
  test::TTempDir dir;
  ForceDirectories(dir / "to");
  for (int i = 0; i < 200; ++i) MakeFile(dir / ("from/" + std::to_string(i)), std::to_string(i));
  const TFolderRef from = TFolderHandle::OpenChosen(dir / "from");
  // One thread and three threads must give the same result; each round gets its own destination
  // folder.
  for (unsigned threads : {1u, 3u}) {
    const std::string to = dir / ("to-" + std::to_string(threads));
    ForceDirectories(to);
    const TFolderRef into = TFolderHandle::OpenChosen(to);
    TVrHostCopyQueue queue(threads);
    for (int i = 0; i < 200; ++i) queue.Add({from, std::to_string(i), false}, {into, std::to_string(i)}, std::to_string(i));
    queue.Add({from, "vanished", false}, {into, "vanished"}, "vanished");
    // Finish has to be called before the results are looked at: it hands back the list of copied
    // files once the queue is done.
    const std::vector<TVrCopiedFile> copied = queue.Finish();
    EXPECT_EQ(copied.size(), 200u) << "a vanished source is skipped";
    EXPECT_EQ(test::ReadTextFile(to + "/199"), "199");
  }
  TVrHostCopyQueue failing(2);
  ::symlink("/proc/self/mem", (dir / "from/unreadable").c_str());
  const TFolderRef into = TFolderHandle::OpenChosen(dir / "to");
  // Named by its whole path, with no folder handle, as opposed to the entries above that are
  // opened inside "from".
  failing.Add({nullptr, dir / "from/unreadable", true}, {into, "unreadable"}, "u");
  // The failure happens on a worker thread, so it may surface in a later Add or not until Finish.
  // Both are inside the block for that reason.
  EXPECT_THROW(
      {
        for (int i = 0; i < 200; ++i) failing.Add({from, "1", false}, {into, "1"}, "1");
        failing.Finish();
      },
      EError);
  // A walk's entry is read in its folder and never through a link that took its place.
  TVrHostCopyQueue linked(1);
  ::symlink((dir / "from/1").c_str(), (dir / "from/swapped").c_str());
  // Here Add itself throws, without waiting for Finish, because the entry turns out to be a link.
  EXPECT_THROW(linked.Add({from, "swapped", false}, {into, "swapped"}, "s"), EError);
  // Not even an empty destination file may be left behind by the refused entry.
  EXPECT_FALSE(PathExists(dir / "to/swapped"));
}

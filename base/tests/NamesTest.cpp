// The helpers that carry names as bytes: folder listings, temporary
// siblings of long names, fitted and numbered names, shell words, and the
// ledger that lets a move delete only what arrived.
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/ItemIdentity.h"
#include "base/LocalNames.h"
#include "base/MoveLedger.h"
#include "base/Process.h"
#include "base/ShellWords.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using tarvon::test::ReadTextFile;
using tarvon::test::TTempDir;
using tarvon::test::WriteTextFile;

namespace {

// The names every door is tried with.
const std::vector<std::string> kHardNames = {
    "caf\xe9.txt", "-rf", "line\nbreak", std::string(255, 'L'), "a.txt", "A.txt", "back\\slash", "it's %d $HOME",
    std::string(252, 'x') + "\xc3\xa9", "..x", " lead space"};

}  // namespace

TEST(Names, FolderEntriesAreTheBytesOnDisk) {
  TTempDir dir;
  for (const std::string& name : kHardNames) WriteTextFile(dir / name, name);
  ASSERT_EQ(::mkdir((dir / "sub\xff").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("caf\xe9.txt", (dir / "link\xfe").c_str()), 0);
  std::vector<std::string> names;
  for (const TFolderEntry& entry : ReadFolderEntries(dir.Path())) {
    names.push_back(entry.Name);
    if (entry.Kind == TFolderEntry::TKind::fkFile) EXPECT_EQ(ReadTextFile(dir / entry.Name), entry.Name);
    else EXPECT_EQ(entry.Kind, entry.Name == "sub\xff" ? TFolderEntry::TKind::fkFolder : TFolderEntry::TKind::fkLink);
  }
  std::vector<std::string> expected = kHardNames;
  expected.push_back("sub\xff");
  expected.push_back("link\xfe");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_THROW(ReadFolderEntries(dir / "missing"), EError);
}

// The atomic writer's temporary of a name of 248-255 bytes would be too
// long for the folder: it is cut, the save works, and the leftovers of a
// killed writer of such a name are still found.
TEST(Names, AtomicWritesOfLongNamesAndTheirLeftovers) {
  TTempDir dir, data;
  // A person's file of a temporary's shape sends the sweep to the runs' journals.
  const test::TScopedEnvironment appData("LOCALAPPDATA", data.Path());
  for (std::size_t length : {240u, 247u, 248u, 250u, 254u, 255u}) {
    for (const std::string& tail : {std::string(), std::string("\xc3\xa9")}) {
      const std::string name = std::string(length - tail.size(), 'D') + tail;
      const std::string path = dir / name;
      WriteFileAtomic(path, "first");
      WriteFileAtomic(path, "second " + name);
      EXPECT_EQ(ReadTextFile(path), "second " + name) << length;
      TAtomicFileWriter alive(path);
      alive.Write("x");
      EXPECT_EQ(RemoveAtomicWriteLeftovers(path), 0) << "a living writer's temporary stays";
      // A writer that died leaves its temporary unlocked.
      std::string leftover;
      for (const TFolderEntry& entry : ReadFolderEntries(dir.Path()))
        if (entry.Name.front() == '.') leftover = entry.Name;
      ASSERT_FALSE(leftover.empty());
      EXPECT_LE(leftover.size(), 255u);
      EXPECT_TRUE(IsValidUtf8(leftover)) << "cut where a character begins";
      const std::string dead = dir / (leftover.substr(0, leftover.size() - 6) + "Dead00");
      WriteTextFile(dead, "left by a killed writer");
      test::MarkAsLeftByEndedRun({dead});
      // A person's file of the same shape of name bears no writer's mark.
      const std::string persons = dir / (leftover.substr(0, leftover.size() - 6) + "backup");
      WriteTextFile(persons, "a person's");
      EXPECT_EQ(RemoveAtomicWriteLeftovers(path), 1) << length;
      EXPECT_EQ(ReadTextFile(persons), "a person's");
      ::unlink(persons.c_str());
      alive.Commit();
      EXPECT_EQ(ReadTextFile(path), "x");
      ::unlink(path.c_str());
    }
  }
  EXPECT_TRUE(ReadFolderEntries(dir.Path()).empty());
}

// Names too long for their place are fitted by one rule: whole UTF-8
// characters, the extension kept, a number in front of the extension.
TEST(Names, FittedAndNumberedNames) {
  const std::string e = "\xc3\xa9";  // two bytes
  const struct {
    std::string name;
    std::size_t most;
    std::string expected;
  } rows[] = {
      {"short.txt", 255, "short.txt"},
      {std::string(300, 'a') + ".txt", 255, std::string(251, 'a') + ".txt"},
      {std::string(127, 'a') + e + std::string(200, 'b') + ".pdf", 132, std::string(127, 'a') + ".pdf"},
      {std::string(300, 'a') + "." + std::string(40, 'x'), 255, std::string(255, 'a')},
  };
  for (const auto& row : rows) EXPECT_EQ(FitLocalName(row.name, row.most), row.expected) << row.name.size();
  TTempDir dir;
  const std::string longName = std::string(250, 'n') + e + ".txt";  // 256 bytes: fitted first
  const std::string fitted = FitLocalName(longName);
  ASSERT_EQ(fitted, std::string(250, 'n') + ".txt");
  WriteTextFile(dir / fitted, "");
  const std::string second = UniqueNumberedPath(dir / fitted);
  EXPECT_EQ(ExtractFileName(second), std::string(247, 'n') + " (2).txt");
  WriteTextFile(second, "");
  EXPECT_EQ(ExtractFileName(UniqueNumberedPath(dir / fitted)), std::string(247, 'n') + " (3).txt");
}

// Each name inserted into a command line is one word whose value is the
// name's bytes, under every POSIX shell the machine has; a leading "-" never
// reads as an option.
TEST(Names, ShellWordsCarryEveryByte) {
  std::vector<std::string> shells;
  for (const char* shell : {"/bin/sh", "/bin/dash", "/bin/bash"})
    if (::access(shell, X_OK) == 0) shells.push_back(shell);
  ASSERT_FALSE(shells.empty());
  std::vector<std::string> names = kHardNames;
  names.insert(names.end(), {"\x1b[31mred", "tab\there", "$(touch pwned)", "`id`", "a'b\"c", "trail\\", "%s%%"});
  TTempDir dir;
  for (const std::string& shell : shells)
    for (const std::string& name : names) {
      const std::string word = ShellWordForName(name);
      EXPECT_TRUE(IsValidUtf8(word)) << word;
      EXPECT_EQ(word.find('\n'), std::string::npos) << word;
      TProcessOptions options;
      options.WorkingDir = dir.Path();
      const TProcessResult run = RunProcess(shell, {"-c", "printf '[%s]' " + word}, options);
      const std::string expected = "[" + (name.front() == '-' ? "./" + name : name) + "]";
      EXPECT_EQ(run.StdOut, expected) << shell << " " << word;
    }
  EXPECT_FALSE(PathExists(dir / "pwned"));
  EXPECT_THROW(ShellWord(""), EError);
  EXPECT_THROW(ShellWord("ends\n"), EError);
}

// A move deletes only what it saw arrive; what stayed is named, and folders
// go only once they are empty.
TEST(Names, AMoveDeletesOnlyWhatArrived) {
  TTempDir dir;
  const std::string root = dir / "photos";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "/empty").c_str(), 0755), 0);
  for (const std::string name : {"fine.txt", "caf\xe9.txt", "sub/r\xe9sum\xe9.doc", "sub/ok.doc"})
    WriteTextFile(root + "/" + name, name);
  TMoveLedger ledger;
  ledger.Arrived(root + "/fine.txt", LocalItemIdentity(root + "/fine.txt"));
  ledger.Arrived(root + "/sub/ok.doc", LocalItemIdentity(root + "/sub/ok.doc"));
  ledger.Refused(root + "/caf\xe9.txt", "The name \"caf\xef\xbf\xbd.txt\" cannot be stored there.");
  const std::string error = tarvon::test::ErrorOf([&] { ledger.FinishMove(root); });
  EXPECT_EQ(error, "The name \"caf\xef\xbf\xbd.txt\" cannot be stored there.");
  EXPECT_EQ(tarvon::test::LocalTreeListing(root),
            (std::vector<std::string>{"caf\xe9.txt=caf\xe9.txt", "sub/", "sub/r\xe9sum\xe9.doc=sub/r\xe9sum\xe9.doc"}));
  EXPECT_EQ(ReadTextFile(root + "/caf\xe9.txt"), "caf\xe9.txt");

  TMoveLedger unseen;
  unseen.Arrived(root + "/caf\xe9.txt", LocalItemIdentity(root + "/caf\xe9.txt"));
  EXPECT_EQ(tarvon::test::ErrorOf([&] { unseen.FinishMove(root); }),
            "The move of " + root + " left 1 item where it was: the target never received it.");
  TMoveLedger whole;
  whole.ArrivedTree(ReadLocalTree(root));
  whole.FinishMove(root);
  EXPECT_FALSE(PathExists(root));
}

// A move looks at each item again just before it deletes it: one that another
// writer changed after the copy read it stays, and the move names it.
TEST(Names, AMoveLeavesWhatChangedAfterItWasRead) {
  TTempDir dir;
  const std::string root = dir / "out";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  struct TRow {
    const char* Name;
    std::function<void(const std::string& path)> SecondWriter;
  };
  const std::vector<TRow> rows = {
      {"longer.txt", [](const std::string& p) { WriteTextFile(p, "read, then a second writer's longer lines"); }},
      {"renamed over.txt",
       [&](const std::string& p) {
         WriteTextFile(p + ".new", "same size");
         ASSERT_EQ(::rename((p + ".new").c_str(), p.c_str()), 0);
       }},
      {"touched.txt",
       [](const std::string& p) {
         const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 5}};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
       }},
      {"now a link",
       [](const std::string& p) {
         ASSERT_EQ(::unlink(p.c_str()), 0);
         ASSERT_EQ(::symlink("/etc/passwd", p.c_str()), 0);
       }},
  };
  for (const TRow& row : rows) {
    const std::string path = root + "/" + row.Name;
    WriteTextFile(path, "same size");
    WriteTextFile(root + "/kept.txt", "unchanged");
    TMoveLedger ledger;
    ledger.ArrivedTree(ReadLocalTree(root));
    row.SecondWriter(path);
    EXPECT_EQ(tarvon::test::ErrorOf([&] { ledger.FinishMove(root); }),
              std::string("\"") + row.Name + "\" changed during the move; left where it was.")
        << row.Name;
    EXPECT_TRUE(LocalItemIdentity(path).Exists()) << row.Name;
    EXPECT_FALSE(PathExists(root + "/kept.txt")) << row.Name;
    ::unlink(path.c_str());
  }
}

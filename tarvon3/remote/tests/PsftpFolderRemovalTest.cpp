// The folders a tree delete emptied, removed over psftp, which resolves every
// path it is given, links followed: another writer that swaps one of them
// for a link to a person's empty folder before their removal never has that
// folder removed, and a run killed while they stand aside loses none of them.
#include "tarvon3/remote/TransferAsideDelete.h"
#include "tarvon3/remote/TransferDeleteTree.h"
#include "tarvon3/remote/tests/TransferTestServers.h"

#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/Process.h"
#include "base/Strings.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;

namespace {

class PsftpFolderRemovals : public TransferRoutes {
protected:
  // A psftp first on PATH that, handed the first batch holding a line that
  // begins with one of lines, runs shell before the real psftp runs: as
  // another writer acting just then would.
  void BeforeTheBatchHolding(const std::vector<std::string>& lines, const std::string& shell) {
    const std::string bin = FLocal / "bin";
    const std::string done = FLocal / "swapped";
    ::unlink(done.c_str());
    std::string match;
    for (const std::string& line : lines) match += " -e '" + line + "'";
    WriteTextFile(bin + "/psftp",
                  "#!/bin/sh\nprev=\nfor a in \"$@\"; do\n"
                  "  if [ \"$prev\" = -b ] && [ ! -e '" + done + "' ] && grep -qF" + match + " \"$a\"; then\n"
                  "    touch '" + done + "'; " + shell + "\n"
                  "  fi\n  prev=\"$a\"\ndone\nexec '" + FindExecutableOnPath("psftp") + "' \"$@\"\n");
    ASSERT_EQ(::chmod((bin + "/psftp").c_str(), 0755), 0);
    FPath = std::make_unique<TScopedEnvironment>(
        std::vector<std::pair<std::string, std::string>>{{"PATH", bin + ":" + std::getenv("PATH")}});
  }
  // folder swapped for a link to target at the first batch that acts on
  // folder itself (its rename or its removal), after the walk emptied it.
  void SwapBeforeItsLastSession(const std::string& folder, const std::string& target) {
    BeforeTheBatchHolding({"rmdir \"" + folder + "\"", "rename \"" + folder + "\" "},
                          "rmdir '" + folder + "' && ln -s '" + target + "' '" + folder + "'");
  }
  bool Swapped() { return PathExists(FLocal / "swapped"); }
  void Unswap() { FPath.reset(); }

  std::unique_ptr<TScopedEnvironment> FPath;
};

// The names aside directly in folder.
std::vector<std::string> Asides(const std::string& folder) {
  std::vector<std::string> found;
  for (const TFolderEntry& entry : ReadFolderEntries(folder))
    if (StartsWith(entry.Name, kServerAsidePrefix)) found.push_back(entry.Name);
  return found;
}

}  // namespace

// The swap at the folder given, at a folder in it, and two deep: the person's
// empty folder C stays, the link stays as the other writer left it, and the
// error names the folder, never psftp's batch. What the delete set aside
// before it found the swap is back under its name.
TEST_P(PsftpFolderRemovals, AnEmptiedFolderSwappedForALinkLeavesWhatTheLinkLeadsTo) {
  struct TRow {
    const char* Link;  // within T: the folder swapped for a link
    const char* File;     // the one file of T
  };
  const TRow rows[] = {{"", "f.txt"}, {"/a", "a/f.txt"}, {"/a/b", "a/b/f.txt"}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string("T") + row.Link);
    const std::string tree = FDisk + "/T", person = FDisk + "/C";
    WriteTextFile(tree + "/" + row.File, "f");
    ForceDirectories(person);
    const std::string swapped = tree + row.Link;
    SwapBeforeItsLastSession(swapped, person);
    const std::string error = ErrorOf([&] { DeleteRemoteRecursive(FEntry, tree); });
    Unswap();
    EXPECT_TRUE(Swapped());
    ASSERT_TRUE(DirectoryExists(person)) << "the person's folder went: " << error;
    EXPECT_TRUE(LocalTreeListing(person).empty());
    std::string link;
    EXPECT_TRUE(ReadLinkText(swapped, link));
    EXPECT_EQ(link, person);
    EXPECT_TRUE(StartsWith(error, "Could not delete \"" + swapped + "\": another item took its place during the "
                                                                    "delete, and the server resolved it to \"" +
                                      person + "\""))
        << error;
    EXPECT_EQ(error.find("Remote command failed"), std::string::npos) << error;
    // Nothing stays aside, and the start finds nothing to put back.
    EXPECT_EQ(Asides(FDisk), std::vector<std::string>{});
    if (row.Link[0]) {
      EXPECT_EQ(Asides(tree), std::vector<std::string>{});
    }
    EXPECT_EQ(RestoreDeadRunsServerAsides(), std::vector<std::string>{});
    ::unlink(swapped.c_str());
    std::filesystem::remove_all(tree);
    ::rmdir(person.c_str());
  }
}

// Without a second writer every emptied folder goes, the tree given too,
// and a folder another writer fills just before the removals stays where it
// was with what it holds, named; the rest of the tree goes.
TEST_P(PsftpFolderRemovals, AFolderFilledBeforeItsRemovalStaysUnderItsName) {
  const std::string tree = FDisk + "/T";
  for (const char* file : {"a/f.txt", "a/b/g.txt", "c/h.txt", "top.txt"}) WriteTextFile(tree + "/" + file, file);
  ForceDirectories(tree + "/empty/deeper");
  ASSERT_EQ(ErrorOf([&] { DeleteRemoteRecursive(FEntry, tree); }), "");
  EXPECT_FALSE(PathExists(tree));
  EXPECT_EQ(Asides(FDisk), std::vector<std::string>{});

  for (const char* file : {"a/f.txt", "a/b/g.txt", "c/h.txt"}) WriteTextFile(tree + "/" + file, file);
  // At the removals T is aside in its parent with a's and c's asides in it,
  // b's in a's: the one empty there is c's.
  BeforeTheBatchHolding({"rmdir "}, "for d in '" + FDisk + "'/.tarvon3-aside-*/.tarvon3-aside-*; do "
                                    "[ -z \"$(ls -A \"$d\")\" ] && printf late > \"$d/late.txt\"; done");
  const std::string error = ErrorOf([&] { DeleteRemoteRecursive(FEntry, tree); });
  Unswap();
  EXPECT_TRUE(Swapped());
  EXPECT_EQ(error, "Could not delete \"" + tree + "/c\": another item was put in it during the delete, so it was "
                                                   "left as it is.");
  EXPECT_EQ(LocalTreeListing(FDisk), (std::vector<std::string>{"T/", "T/c/", "T/c/late.txt=late"}));
  EXPECT_EQ(RestoreDeadRunsServerAsides(), std::vector<std::string>{});
  std::filesystem::remove_all(tree);
}

// Another writer that finds a folder's name aside between the two sessions
// and puts a link to a person's empty folder in another folder there: the
// person's folder stays, and the delete fails naming the folder.
TEST_P(PsftpFolderRemovals, ALinkPutAtAFoldersNameAsideRemovesNothingItLeadsTo) {
  for (const std::string person : {FDisk + "/keep/C", FDisk + "/keep/deeper/C"}) {
    SCOPED_TRACE(person);
    const std::string tree = FDisk + "/T";
    WriteTextFile(tree + "/f.txt", "f");
    ForceDirectories(person);
    BeforeTheBatchHolding({"rmdir "}, "for d in '" + FDisk + "'/.tarvon3-aside-*; do rmdir \"$d\" && ln -s '" +
                                          person + "' \"$d\"; done");
    const std::string error = ErrorOf([&] { DeleteRemoteRecursive(FEntry, tree); });
    Unswap();
    EXPECT_TRUE(Swapped());
    ASSERT_TRUE(DirectoryExists(person)) << "the person's folder went: " << error;
    EXPECT_TRUE(StartsWith(error, "Could not delete \"" + tree + "\": ")) << error;
    const std::vector<std::string> asides = Asides(FDisk);
    ASSERT_EQ(asides.size(), 1u);
    std::string link;
    EXPECT_TRUE(ReadLinkText(FDisk + "/" + asides.front(), link));
    EXPECT_EQ(link, person);
    ::unlink((FDisk + "/" + asides.front()).c_str());
    RestoreDeadRunsServerAsides();
    std::filesystem::remove_all(FDisk + "/keep");
    ::rmdir(person.c_str());
  }
}

// A delete killed -9 after it set the emptied folders aside and before their
// removal: the next start puts each back under its name, or, where another
// item has taken a name since, keeps it aside with what it holds under its
// own names and names it; where the person renamed the folder holding them
// since, it names where they were. A second start finds nothing more to do.
TEST_P(PsftpFolderRemovals, ADeleteKilledWhileItsFoldersStandAsideLosesNone) {
  enum class TThen { Nothing, NameTaken, FolderRenamed };
  for (const TThen then : {TThen::Nothing, TThen::NameTaken, TThen::FolderRenamed}) {
    SCOPED_TRACE(static_cast<int>(then));
    const std::string holder = FDisk + "/P", tree = holder + "/T";
    ForceDirectories(tree + "/a/b");
    ForceDirectories(tree + "/c");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      RunOnceWhenSetAside([] { ::kill(::getpid(), SIGKILL); });
      try {
        DeleteRemoteRecursive(FEntry, tree);
      } catch (...) {
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const std::vector<std::string> asides = Asides(holder);
    ASSERT_EQ(asides.size(), 1u);
    const std::string& aside = asides.front();
    ASSERT_FALSE(PathExists(tree));
    if (then == TThen::NameTaken) WriteTextFile(tree + "/new.txt", "the person's new T");
    if (then == TThen::FolderRenamed) ASSERT_EQ(::rename(holder.c_str(), (FDisk + "/P2").c_str()), 0);
    const std::vector<std::string> named = RestoreDeadRunsServerAsides();
    switch (then) {
      case TThen::Nothing:
        EXPECT_EQ(named, std::vector<std::string>{});
        EXPECT_EQ(LocalTreeListing(FDisk), (std::vector<std::string>{"P/", "P/T/", "P/T/a/", "P/T/a/b/", "P/T/c/"}));
        break;
      case TThen::NameTaken:
        EXPECT_EQ(named, std::vector<std::string>{"SSH box: " + holder + "/" + aside});
        EXPECT_EQ(LocalTreeListing(holder), (std::vector<std::string>{aside + "/", aside + "/a/", aside + "/a/b/",
                                                                      aside + "/c/", "T/", "T/new.txt=the person's new T"}));
        break;
      case TThen::FolderRenamed:
        EXPECT_EQ(named, std::vector<std::string>{"SSH box: " + holder + "/" + aside +
                                                  " (its folder has been renamed or removed since, so it was not "
                                                  "found)"});
        EXPECT_EQ(Asides(FDisk + "/P2"), asides);
        break;
    }
    EXPECT_EQ(RestoreDeadRunsServerAsides(), std::vector<std::string>{});
    std::filesystem::remove_all(holder);
    std::filesystem::remove_all(FDisk + "/P2");
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, PsftpFolderRemovals, ::testing::Values(TRoute::SftpPsftp), RouteName);

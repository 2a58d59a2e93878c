#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/MarkedWorkFolders.h"
#include "base/RunMarks.h"
#include "base/RunSteps.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;

namespace {

// Every entry below folder with its content ("/" for a folder, "-> text" for
// a link).
std::map<std::string, std::string> EntriesWithContent(const std::string& folder, const std::string& below = "") {
  std::map<std::string, std::string> tree;
  for (const TFolderEntry& entry : ReadFolderEntries(folder)) {
    const std::string path = JoinPath(folder, entry.Name), name = below + entry.Name;
    struct stat st {};
    ::lstat(path.c_str(), &st);
    if (S_ISLNK(st.st_mode)) {
      std::string text;
      ReadLinkText(path, text);
      tree[name] = "-> " + text;
    } else if (S_ISDIR(st.st_mode)) {
      tree[name] = "/";
      tree.merge(EntriesWithContent(path, name + "/"));
    } else {
      tree[name] = test::ReadTextFile(path);
    }
  }
  return tree;
}

// Runs act once, at the first step of that name in this process.
struct TActAtStepOnce {
  TActAtStepOnce(const std::string& name, std::function<void()> act) {
    auto done = std::make_shared<bool>(false);
    SetRunStepHook([name, act = std::move(act), done](const char* step) {
      if (*done || name != step) return;
      *done = true;
      act();
    });
  }
  ~TActAtStepOnce() { SetRunStepHook({}); }
};

}  // namespace

// A work folder a run made among a person's entries (an unpack stage, a
// pack's or a conversion's folder, a transfer's stage) is removed by the run
// that made it, or by the sweep after that run was killed. Between the read
// of its entries and their removal the person renames it and puts, at its
// name, a link to a folder of theirs holding entries of the same names, or
// a folder of their own: nothing of theirs is removed. The work folder is
// emptied where it now is, through the handle it was read by, and keeps its
// mark (still the run's by its looks, for a later sweep).
TEST(MarkedWorkFolders, WhatTakesAWorkFoldersNameWhileItIsRemovedIsNeverEmptied) {
  const struct {
    const char* Case;
    bool Sweep;  // the sweep after a kill, else the run that made it
    bool Link;   // a link to the person's folder, else a folder of their own
  } rows[] = {
      {"the run's own removal, a link put at the name", false, true},
      {"the run's own removal, a person's folder put at the name", false, false},
      {"the sweep after a kill, a link put at the name", true, true},
      {"the sweep after a kill, a person's folder put at the name", true, false},
  };
  const std::string prefix = ".tarvon-work-", marker = "owner";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    test::TTempDir dir;
    const test::TScopedEnvironment data("LOCALAPPDATA", dir / "appdata");
    const std::string theirs = dir / "theirs";
    for (const std::string name : {"a.txt", "sub/b.txt", "keep.txt", "owner"}) test::WriteTextFile(theirs + "/" + name, "theirs");
    const std::map<std::string, std::string> before = EntriesWithContent(theirs);

    std::unique_ptr<TMarkedWorkFolder> own;
    std::string path;
    if (row.Sweep) {
      const pid_t child = test::StartChild([&] {
        TMarkedWorkFolder work(dir.Path(), prefix, marker);
        test::WriteTextFile(work.Path() + "/a.txt", "the run's");
        test::WriteTextFile(work.Path() + "/sub/b.txt", "the run's");
        work.Release();  // as a kill leaves it
        return 0;
      });
      ASSERT_EQ(test::WaitProgram(child), 0);
      for (const TFolderEntry& entry : ReadFolderEntries(dir.Path()))
        if (StartsWith(entry.Name, prefix)) path = dir / entry.Name;
    } else {
      own = std::make_unique<TMarkedWorkFolder>(dir.Path(), prefix, marker);
      path = own->Path();
      test::WriteTextFile(path + "/a.txt", "the run's");
      test::WriteTextFile(path + "/sub/b.txt", "the run's");
    }
    ASSERT_FALSE(path.empty());
    const std::string moved = dir / "moved";
    {
      const TActAtStepOnce swap("work folder: read", [&] {
        ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0) << Reason();
        if (row.Link) ASSERT_EQ(::symlink(theirs.c_str(), path.c_str()), 0) << Reason();
        else ASSERT_EQ(::rename(theirs.c_str(), path.c_str()), 0) << Reason();
      });
      if (row.Sweep) {
        timespec now{};
        ::usleep(20000);
        ::clock_gettime(CLOCK_REALTIME, &now);
        RemoveDeadRunsWorkFolders(dir.Path(), prefix, marker, now);
      } else {
        own.reset();
      }
    }
    if (HasFailure()) return;
    EXPECT_EQ(EntriesWithContent(row.Link ? theirs : path), before) << "the person's, as it was";
    const std::map<std::string, std::string> left = EntriesWithContent(moved);
    ASSERT_EQ(left.size(), 1u) << "emptied where it now is, its mark kept";
    EXPECT_TRUE(StartsWith(left.at(marker), "Made by process ")) << left.at(marker);
  }
}

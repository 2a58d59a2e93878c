/*
 * Runs the pane's delete against two kinds of interference, each once to the trash and once for
 * good, which makes four runs. Each run builds a fresh folder of three items, selects them all and
 * lets the prompter's hook alter the middle one before the delete goes on. The run then checks the
 * question, the tree left on disk and the reported error.
 */
#include "tarvon3/panes/PaneDockForm.h"

#include "base/FileIo.h"
#include "base/testsupport/TestSupport.h"

#include "PaneDockFormFixture.h"
#include "PanePrompter.h"
#include "TestApplication.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace tarvon;
using namespace tarvon::t3;

// The pane's delete of several local items goes on past one that fails:
// the middle of three, changed by another program while the question was
// up, stays and is named with its reason; the first and the third go, to
// the trash and for good alike.
TEST_F(PaneDockFormTest, ADeleteOfSeveralLocalItemsGoesOnPastOneThatFails) {
  // The freedesktop trash lives under XDG_DATA_HOME, so pointing it into the test's own directory
  // keeps trashed items out of the user's real trash.
  test::TScopedEnvironment data{{{"XDG_DATA_HOME", D("data")}}};
  const struct {
    const char* Case;
    bool Folder;
    std::function<void(const std::string& item)> WhileAsking;
    std::vector<std::string> Left;  // the folder's tree afterwards
  } rows[] = {
      {"a file written while asked", false, [](const std::string& i) { AppendToFile(i, ", written"); },
       {"b.txt=mine, written"}},
      {"a folder put in its place while asked", true,
       [](const std::string& i) {
         // The rename must come first: the write then makes a different folder under the old name,
         // so the path alone no longer tells whether it is the item selected.
         ASSERT_EQ(std::rename(i.c_str(), (i + " moved away").c_str()), 0);
         test::WriteTextFile(i + "/theirs.txt", "theirs");
       },
       {"b moved away/", "b moved away/in.txt=mine", "b/", "b/theirs.txt=theirs"}},
  };
  int n = 0;
  for (const bool permanent : {false, true})
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.Case) + (permanent ? ", for good" : ", to the trash"));
      // What survives a run stays on disk, so each run gets its own folder, several-1 to
      // several-4.
      const std::string folder = D("several-" + std::to_string(++n));
      const std::string middle = folder + (row.Folder ? "/b" : "/b.txt");
      test::WriteTextFile(folder + "/a.txt", "first");
      test::WriteTextFile(row.Folder ? middle + "/in.txt" : middle, "mine");
      test::WriteTextFile(folder + "/c/in.txt", "third");
      auto pane = MakePane(folder);
      TPanePrompter prompter;
      prompter.Confirms = {true};
      prompter.WhileAsking = [&] { row.WhileAsking(middle); };
      pane->SetPrompter(&prompter);
      pane->SelectAllEntries();
      Errors.clear();
      pane->DeleteSelectedEntries(permanent);
      // The operation can outlast the call that starts it, so the tree and the errors are read
      // only once it has ended.
      ASSERT_TRUE(PumpUntil([&] { return !pane->FileOperationRunning(); }));
      EXPECT_EQ(prompter.Asked.back(), std::string(permanent ? "Delete permanently: Do you want to permanently delete"
                                                             : "Delete to Trash: Do you want to move to the trash") +
                                           " 3 selected items?");
      EXPECT_EQ(test::LocalTreeListing(folder), row.Left);
      const std::string name = row.Folder ? "b" : "b.txt";
      // One message covers the whole batch, so a second report, or one for the first or third
      // item, would fail here.
      EXPECT_EQ(Errors, std::vector<std::string>{std::string(permanent ? "Delete permanently" : "Delete to Trash") +
                                                 ": Could not delete one or more selected filesystem items.\n1 of 3 "
                                                 "items failed: \"" + name + "\": \"" + name +
                                                 "\" changed during the delete; left where it was."});
    }
}

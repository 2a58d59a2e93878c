// A copy over an item a person chose to overwrite, while another program
// writes that item: the copy takes the name only in place of the very item
// chosen (or found when the copy began), on file systems that can exchange
// names and on those that cannot.
#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/ItemIdentity.h"
#include "base/SafeFileOps.h"
#include "base/testsupport/ReadTurn.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <fcntl.h>
#include <unistd.h>

using namespace tarvon;
using tarvon::test::ReadTextFile;
using tarvon::test::TTempDir;
using tarvon::test::WriteTextFile;

namespace {

// Every entry below root, sorted ("a/b.txt"), folders too.
std::vector<std::string> Tree(const std::string& root, const std::string& below = "") {
  std::vector<std::string> names;
  for (const TFolderEntry& entry : ReadFolderEntries(below.empty() ? root : root + "/" + below)) {
    const std::string name = below.empty() ? entry.Name : below + "/" + entry.Name;
    names.push_back(name);
    if (entry.Kind == TFolderEntry::TKind::fkFolder)
      for (const std::string& inner : Tree(root, name)) names.push_back(inner);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class TPretendNoExchange {
public:
  explicit TPretendNoExchange(bool on) { PretendFileSystemLacks(on ? RENAME_EXCHANGE : 0); }
  ~TPretendNoExchange() { PretendFileSystemLacks(0); }
};

}  // namespace

TEST(ChosenOverwrite, ACopyReplacesOnlyTheItemChosenWhateverIsWrittenThereMeanwhile) {
  const std::string big(8u << 20, 'n');
  const struct {
    const char* Case;
    bool Tree;                                          // the file sits in a folder merged into
    std::function<void(const std::string&)> Before;    // after the choice, before the copy
    std::function<void(const std::string&)> During;    // while the copy reads its source
    std::string Left;                                   // at the target afterwards ("" the copy)
  } rows[] = {
      {"left alone", false, nullptr, nullptr, ""},
      {"written during the copy", false, nullptr, [](const std::string& t) { AppendToFile(t, ", written since"); },
       "chosen, written since"},
      {"another file put in its place during the copy", false, nullptr,
       [](const std::string& t) {
         WriteTextFile(t + ".new", "another program's");
         ASSERT_EQ(::rename((t + ".new").c_str(), t.c_str()), 0);
       },
       "another program's"},
      {"written after the choice, before the copy", false, [](const std::string& t) { AppendToFile(t, ", written"); },
       nullptr, "chosen, written"},
      {"in a merged folder, left alone", true, nullptr, nullptr, ""},
      {"in a merged folder, written during the copy", true, nullptr,
       [](const std::string& t) { AppendToFile(t, ", written since"); }, "chosen, written since"},
  };
  for (const bool noExchange : {false, true})
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.Case) + (noExchange ? ", without exchange" : ""));
      const TPretendNoExchange pretend(noExchange);
      TTempDir dir;
      const std::string source = row.Tree ? dir / "src/tree/big name -.bin" : dir / "src/big name -.bin";
      const std::string target = row.Tree ? dir / "dst/tree/big name -.bin" : dir / "dst/big name -.bin";
      WriteTextFile(source, big);
      WriteTextFile(target, "chosen");
      const TItemIdentity chosen = LocalItemIdentity(target);
      if (row.Before) row.Before(target);
      test::TFirstReadTurn turn(source, [&] {
        if (row.During) row.During(target);
      });
      ASSERT_EQ(turn.Problem(), "");
      std::string error;
      try {
        if (row.Tree) {
          TTreeCopyProgress merge;
          merge.Durable = false;
          SafeCopyTree(dir / "src/tree", dir / "dst/tree", merge);
        } else {
          SafeCopyFileInPlaceOf(source, target, chosen);
        }
      } catch (const EOverwriteTargetChanged& e) {
        error = e.what();
      }
      EXPECT_EQ(turn.Came(), row.Before == nullptr);
      if (row.Left.empty()) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(ReadTextFile(target), big);
      } else {
        EXPECT_EQ(error, "\"big name -.bin\" changed after you chose to overwrite it; it was left as it is: " + target);
        EXPECT_EQ(ReadTextFile(target), row.Left);
      }
      // Nothing of the copy's own is left beside it.
      EXPECT_EQ(Tree(dir / "dst"), row.Tree ? (std::vector<std::string>{"tree", "tree/big name -.bin"})
                                            : std::vector<std::string>{"big name -.bin"});
    }
}

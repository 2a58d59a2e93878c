// Roots over one folder reached through links in every shape, with texts
// and tags typed through every name of its files, then roots added,
// disabled, enabled and removed in every order, by scan-start and by the
// runtime: each file is indexed where the rule names it (once, where a
// root's walk lists its folder), and nothing typed is lost.
#include "WorkerTestSupport.h"
#include "filesearch/sharedcore/FsHostContract.h"
#include "filesearch/sharedcore/FsIndexingContract.h"
#include "base/FileIo.h"
#include "base/Sqlite.h"
#include "base/Strings.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::fs;
using tarvon::test::WriteTextFile;

namespace {

using TIndex = tarvon::fs::test::TWorkerIndex;

// A root of a shape, its path relative to the tree.
struct TRootSpec {
  std::string Path;
  bool Recursive = true;
  bool Hidden = true;
  bool Enabled = true;
};

bool Within(const std::string& path, const std::string& tree) {
  return path.compare(0, tree.size(), tree) == 0 && (path.size() == tree.size() || path[tree.size()] == '/');
}

std::string BelowOf(const std::string& path, const std::string& tree) {
  return path.size() == tree.size() ? "" : path.substr(tree.size() + 1);
}

bool HasHiddenPart(const std::string& relative) {
  for (const std::string& part : Split(relative, '/'))
    if (StartsWith(part, ".")) return true;
  return false;
}

// The rule as the test reads it, apart from the worker's code: every walk
// of an enabled root (real folders first, then the linked folders in the
// order met), each real folder listed at most once per root; a folder that
// the innermost root whose own walk lists it by real paths names elsewhere
// is left to it, but for the names that root leaves out and the folders it
// does not enter. The regular files each walk writes, under their walk
// paths, by real path.
std::map<std::string, std::set<std::string>> ModelItems(const std::string& tree, const std::vector<TRootSpec>& roots) {
  struct TRoot {
    TRootSpec Spec;
    std::string Path, Real;
  };
  std::vector<TRoot> enabled;
  for (const TRootSpec& spec : roots)
    if (spec.Enabled) enabled.push_back({spec, tree + "/" + spec.Path, ResolvedPath(tree + "/" + spec.Path)});
  auto lister = [&](const std::string& real) -> const TRoot* {
    const TRoot* found = nullptr;
    for (const TRoot& t : enabled) {
      if (!Within(real, t.Real)) continue;
      const std::string rel = BelowOf(real, t.Real);
      if (!rel.empty() && (!t.Spec.Recursive || (!t.Spec.Hidden && HasHiddenPart(rel)))) continue;
      if (!found || t.Real.size() > found->Real.size()) found = &t;
    }
    return found;
  };
  std::map<std::string, std::set<std::string>> items;
  for (const TRoot& r : enabled) {
    std::set<std::string> listed;
    std::vector<std::string> links;
    std::function<void(const std::string&)> walk = [&](const std::string& path) {
      const std::string real = ResolvedPath(path);
      const TRoot* owner = lister(real);
      const bool other = owner && (owner != &r || (owner->Path + (real == owner->Real ? "" : "/" + BelowOf(real, owner->Real))) != path);
      if (other && (owner->Spec.Hidden || !r.Spec.Hidden) && (owner->Spec.Recursive || !r.Spec.Recursive)) return;
      if (!listed.insert(real).second) return;
      std::vector<std::string> names;
      if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir))
          if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
        ::closedir(dir);
      }
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) {
        if (!r.Spec.Hidden && StartsWith(name, ".")) continue;
        const std::string entry = path + "/" + name;
        struct stat st {}, lst {};
        if (::stat(entry.c_str(), &st) != 0 || ::lstat(entry.c_str(), &lst) != 0) continue;
        const bool ownerWrites = other && (owner->Spec.Hidden || !StartsWith(name, "."));
        const bool ownerEnters = ownerWrites && owner->Spec.Recursive;
        if (S_ISREG(st.st_mode) && !ownerWrites) items[ResolvedPath(entry)].insert(entry);
        if (!S_ISDIR(st.st_mode) || !r.Spec.Recursive || ownerEnters) continue;
        if (S_ISLNK(lst.st_mode)) links.push_back(entry);
        else walk(entry);
      }
    };
    walk(r.Path);
    for (std::size_t i = 0; i < links.size(); ++i) {
      const std::string link = links[i];  // the walk adds to links
      walk(link);
    }
  }
  return items;
}

// What a person typed on an item: field, text.
using TTyped = std::set<std::pair<std::string, std::string>>;

struct TShapeIndex {
  TIndex Index;
  std::string Tree = Index.Home / "t";
  // The stored roots as the desk last loaded them.
  std::vector<TFSIndexedRoot> Stored;
  // What every file (by real path) holds that must stay found.
  std::map<std::string, TTyped> Typed;
  int Saves = 0;

  TFSIndexedRoot Root(const TRootSpec& spec) const {
    TFSIndexedRoot root = tarvon::fs::test::Root(Tree + "/" + spec.Path);
    root.Recursive = spec.Recursive;
    root.IncludeHidden = spec.Hidden;
    root.IsEnabled = spec.Enabled;
    return root;
  }
  void SaveRoots(const std::vector<TRootSpec>& specs) {
    std::vector<TFSIndexedRoot> after;
    for (const TRootSpec& spec : specs) {
      after.push_back(Root(spec));
      for (const TFSIndexedRoot& stored : Stored)
        if (stored.RootPath == after.back().RootPath) after.back().Id = stored.Id;
    }
    Stored = Index.SaveRootChange(Stored, after).Roots;
    ASSERT_EQ(Stored.size(), specs.size());
  }
  // The live items of regular files below the tree, by real path: those
  // of an enabled root, or those of no walk (of no root: a removed root's,
  // the editor's; of a disabled root).
  std::map<std::string, std::set<std::string>> LiveItems(bool ofWalks) const {
    std::map<std::string, std::set<std::string>> items;
    for (const std::string& path :
         Split(Index.Sql(std::string("SELECT display_path FROM fs_item WHERE is_missing = 0 AND item_kind = 1 AND ") +
                         (ofWalks ? "" : "NOT ") + "coalesce(root_id IN (SELECT id FROM fs_indexed_root WHERE is_enabled = 1), 0)"),
               '\n'))
      if (StartsWith(path, Tree + "/")) items[ResolvedPath(path)].insert(path);
    return items;
  }
  // What the items of each file hold: the live ones, or all (those a walk
  // left missing keep theirs, found again when a root indexes the file).
  std::map<std::string, TTyped> TypedNow(bool liveOnly = true) const {
    const std::string live = liveOnly ? "i.is_missing = 0" : "1";
    std::map<std::string, TTyped> typed;
    const std::string rows = Index.Sql(
        "SELECT i.display_path || char(31) || 'description' || char(31) || replace(m.description, char(10), char(30)) FROM fs_item i JOIN "
        "fs_item_metadata m ON m.item_id = i.id WHERE " + live + " AND m.description <> '' UNION ALL "
        "SELECT i.display_path || char(31) || 'notes' || char(31) || replace(m.notes, char(10), char(30)) FROM fs_item i JOIN fs_item_metadata m "
        "ON m.item_id = i.id WHERE " + live + " AND m.notes <> '' UNION ALL "
        "SELECT i.display_path || char(31) || 'keywords' || char(31) || replace(m.keywords, char(10), char(30)) FROM fs_item i JOIN "
        "fs_item_metadata m ON m.item_id = i.id WHERE " + live + " AND m.keywords <> '' UNION ALL "
        "SELECT i.display_path || char(31) || 'category' || char(31) || replace(m.category, char(10), char(30)) FROM fs_item i JOIN "
        "fs_item_metadata m ON m.item_id = i.id WHERE " + live + " AND m.category <> '' UNION ALL "
        "SELECT i.display_path || char(31) || 'mood' || char(31) || replace(v.field_value, char(10), char(30)) FROM fs_item i JOIN "
        "fs_custom_field_value v ON v.item_id = i.id WHERE " + live + " UNION ALL "
        "SELECT i.display_path || char(31) || 'tag' || char(31) || t.tag_name FROM fs_item i JOIN fs_item_tag it ON "
        "it.item_id = i.id JOIN fs_tag t ON t.id = it.tag_id WHERE " + live);
    for (const std::string& row : Split(rows, '\n')) {
      const std::vector<std::string> parts = Split(row, '\x1f');
      if (parts.size() != 3 || !StartsWith(parts[0], Tree + "/")) continue;
      const std::string real = ResolvedPath(parts[0]);
      // A joined text holds each text it was made of on a line of its own.
      for (const std::string& line : Split(parts[2], '\x1e'))
        typed[real].insert({parts[1], line.substr(line[0] == '[' ? line.find("] ") + 2 : 0)});
    }
    return typed;
  }
  // Types texts and a tag on every name of every file (its real path and
  // each path through a link of the tree), each its own, as a person would
  // in the desk's editor; a name whose file the index holds under one item
  // with another's takes the later text, as the editor's save does.
  void TypeThroughEveryName(const std::vector<std::string>& names) {
    ++Saves;
    for (const std::string& name : names) {
      const std::string word = "w" + std::to_string(Saves) + "_" + ReplaceAll(ReplaceAll(name, "/", "_"), ".", "_");
      TFSMetadataSaveRequest request;
      request.Paths = {Tree + "/" + name};
      request.DescriptionChange = {fsmmSet, "d" + word};
      request.NotesChange = {fsmmSet, "n" + word};
      request.KeywordsChange = {fsmmSet, "k" + word};
      request.CategoryChange = {fsmmSet, "c" + word};
      TFSCustomFieldDefinition mood;
      mood.FieldName = "mood";
      mood.DisplayName = "Mood";
      request.NewCustomFields = {mood};
      request.CustomFieldChanges = {{"mood", fsmmSet, "m" + word}};
      request.TagsToAdd = {"t" + word};
      TFSHostContract::SaveMetadataSaveRequestToFile(request, Index.Home / "save.json");
      const TProcessResult r =
          Index.Run({"metadata-save", "--request", Index.Home / "save.json", "--response", Index.Home / "saved.json"});
      ASSERT_EQ(r.ExitCode, 0) << r.StdErr;
    }
    Typed = TypedNow();
  }
  TFSScanStatus ScanWith(const std::string& scanner) const {
    return scanner == "runtime" ? Index.RuntimePass() : Index.Scan();
  }
  // Each file where the rule names it, and every text typed still on it;
  // with search, search finds each file by every description and tag.
  void Check(const std::vector<TRootSpec>& roots, const std::string& when, bool search = false) const {
    SCOPED_TRACE(when);
    // A file no root indexes keeps the items of no walk it had (a removed
    // or disabled root's stay, as the Part says); one a root indexes has no
    // other.
    const std::map<std::string, std::set<std::string>> model = ModelItems(Tree, roots);
    EXPECT_EQ(LiveItems(true), model);
    for (const auto& [file, paths] : LiveItems(false))
      EXPECT_EQ(model.count(file), 0u) << *paths.begin() << " is a second item of " << file;
    // A file no root indexes may keep its texts on an item a walk left
    // missing (a root made not recursive): kept, and found again with it.
    const std::map<std::string, TTyped> live = TypedNow(), kept = TypedNow(false);
    for (const auto& [file, typed] : Typed) {
      const auto& holding = model.count(file) ? live : kept;
      const auto held = holding.find(file);
      for (const auto& text : typed)
        EXPECT_TRUE(held != holding.end() && held->second.count(text))
            << file << " lost " << text.first << " " << text.second;
    }
    if (!search) return;
    for (const auto& [file, typed] : Typed)
      for (const auto& [field, text] : typed) {
        if ((field != "description" && field != "tag") || !live.count(file)) continue;
        std::vector<std::string> found = Index.Found(field == "tag" ? "tag:" + text : text);
        std::erase_if(found, [&](const std::string& path) { return ResolvedPath(path) != file; });
        EXPECT_FALSE(found.empty()) << "nothing found for " << text;
      }
  }
};

// The names of the files of a folder X of the tree at x (relative), and
// through each link given (relative path of the link, to x).
std::vector<std::string> NamesOf(const std::string& x, const std::vector<std::string>& links) {
  std::vector<std::string> names;
  for (const std::string& folder : [&] {
         std::vector<std::string> all = {x};
         all.insert(all.end(), links.begin(), links.end());
         return all;
       }())
    for (const char* file : {"f.txt", "sub/deep/d.txt", ".c/h.txt"}) names.push_back(folder + "/" + file);
  return names;
}

void MakeFolderX(const std::string& x) {
  WriteTextFile(x + "/f.txt", "f");
  WriteTextFile(x + "/sub/s.txt", "s");
  WriteTextFile(x + "/sub/deep/d.txt", "d");
  WriteTextFile(x + "/.c/h.txt", "h");
}

struct TShape {
  const char* X;  // the folder of files, relative to the tree
  std::vector<std::pair<std::string, std::string>> Links;  // link (relative) -> its text
  std::vector<TRootSpec> Roots;  // in the order the first case adds them
};

// The flags of the root that lists X by real paths: recursive with hidden
// names, without them, or not recursive.
const TRootSpec kFlags[] = {{"", true, true}, {"", true, false}, {"", false, true}};

const TShape kTwoLinkingRoots = {"X", {{"la/l", "../X"}, {"lb/m", "../X"}},
                                 {{"la"}, {"lb"}, {"X"}}};
const TShape kLinkedNestedRoot = {"o/real", {{"lr", "o/real"}}, {{"o"}, {"lr"}}};
const TShape kOuterRootALink = {"o/real", {{"lo", "o"}}, {{"lo"}, {"o/real"}}};
const TShape kLinksToTheRootAndAbove = {"X",
                                        {{"X/sub/up", ".."}, {"X/sub/deep/top", "../../.."}, {"la/l", "../X"}},
                                        {{"X"}, {"la"}}};

// One case: the shape's roots added in the order given (the last root's
// flags as given), each change scanned, texts typed through every name after
// each addition; then the first disabled, enabled again, the second removed,
// the first removed, each scanned.
void RunCase(const TShape& shape, const std::vector<std::size_t>& order, const TRootSpec& flags,
             const std::string& scanner) {
  TShapeIndex s;
  MakeFolderX(s.Tree + "/" + shape.X);
  std::vector<std::string> linkNames;
  for (const auto& [link, text] : shape.Links) {
    ASSERT_TRUE(ForceDirectories(ExtractFileDir(s.Tree + "/" + link)));
    ASSERT_EQ(::symlink(text.c_str(), (s.Tree + "/" + link).c_str()), 0);
    // A name of X's files: a link to X itself (a link above it leads back
    // into it by the same real folders).
    if (ResolvedPath(s.Tree + "/" + link) == ResolvedPath(s.Tree + "/" + shape.X)) linkNames.push_back(link);
  }
  std::vector<TRootSpec> roots;
  for (std::size_t i : order) {
    TRootSpec spec = shape.Roots[i];
    // The flags tried go to the root whose own walk lists X's folder.
    if (ResolvedPath(s.Tree + "/" + shape.X).rfind(ResolvedPath(s.Tree + "/" + spec.Path), 0) == 0 &&
        !StartsWith(spec.Path, "l")) {
      spec.Recursive = flags.Recursive;
      spec.Hidden = flags.Hidden;
    }
    roots.push_back(spec);
    s.SaveRoots(roots);
    EXPECT_EQ(s.ScanWith(scanner).ErrorCount, 0);
    s.Check(roots, "added " + spec.Path);
    s.TypeThroughEveryName(NamesOf(shape.X, linkNames));
    s.Check(roots, "typed after adding " + spec.Path);
  }
  auto step = [&](const std::string& what) {
    s.SaveRoots(roots);
    EXPECT_EQ(s.ScanWith(scanner).ErrorCount, 0);
    s.Check(roots, what);
  };
  roots[0].Enabled = false;
  step("disabled " + roots[0].Path);
  roots[0].Enabled = true;
  step("enabled " + roots[0].Path);
  const std::string second = roots[1].Path;
  roots.erase(roots.begin() + 1);
  step("removed " + second);
  const std::string first = roots[0].Path;
  roots.erase(roots.begin());
  step("removed " + first);
  s.Check(roots, "searched at the end", true);
}

std::string OrderText(const TShape& shape, const std::vector<std::size_t>& order) {
  std::string text;
  for (std::size_t i : order) text += (text.empty() ? "" : ", ") + shape.Roots[i].Path;
  return text;
}

// One case of a shape: its roots added in an order, the flags of the root
// that lists X by real paths, each change scanned by scan-start or by the
// runtime.
struct TShapeCase {
  const TShape* Shape;
  std::vector<std::size_t> Order;
  TRootSpec Flags;
  std::string Scanner;
  std::string Name() const {
    std::string name;
    for (std::size_t i : Order) name += ReplaceAll(Shape->Roots[i].Path, "/", "") + "_";
    return name + (Flags.Recursive ? "R" : "") + (Flags.Hidden ? "H" : "") + (Flags.Recursive || Flags.Hidden ? "_" : "") +
           (Scanner == "runtime" ? "byTheRuntime" : "byScanStart");
  }
};

// The shape's roots added in every order, and with each other set of flags
// of the root that lists X by real paths in the order given and the
// reverse, by scan-start; then by the runtime's rescans, as the desk starts
// it, with each set of flags, in the order given or the reverse. A case
// each, as each is an index of its own.
std::vector<TShapeCase> CasesOf(const TShape& shape) {
  std::vector<TShapeCase> cases;
  std::vector<std::size_t> order(shape.Roots.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const std::vector<std::size_t> first = order, last(order.rbegin(), order.rend());
  for (const TRootSpec& flags : kFlags) {
    do {
      if (&flags != &kFlags[0] && order != first && order != last) continue;
      cases.push_back({&shape, order, flags, "scan-start"});
    } while (std::next_permutation(order.begin(), order.end()));
  }
  for (std::size_t f = 0; f < std::size(kFlags); ++f)
    cases.push_back({&shape, f % 2 == 1 ? last : first, kFlags[f], "runtime"});
  return cases;
}

void PrintTo(const TShapeCase& c, std::ostream* out) { *out << c.Name(); }

class RootShapes : public ::testing::TestWithParam<TShapeCase> {};

}  // namespace

TEST_P(RootShapes, EachFileOnceAndEveryTextKept) {
  const TShapeCase& c = GetParam();
  SCOPED_TRACE(OrderText(*c.Shape, c.Order) + (c.Flags.Recursive ? " R" : "") + (c.Flags.Hidden ? " H" : "") + " by " +
               (c.Scanner == "runtime" ? "the runtime" : c.Scanner));
  RunCase(*c.Shape, c.Order, c.Flags, c.Scanner);
}

const auto kShapeCaseName = [](const ::testing::TestParamInfo<TShapeCase>& info) { return info.param.Name(); };
INSTANTIATE_TEST_SUITE_P(TwoLinkingRootsAndTheirFoldersRoot, RootShapes, ::testing::ValuesIn(CasesOf(kTwoLinkingRoots)),
                         kShapeCaseName);
INSTANTIATE_TEST_SUITE_P(ALinkedNestedRoot, RootShapes, ::testing::ValuesIn(CasesOf(kLinkedNestedRoot)), kShapeCaseName);
INSTANTIATE_TEST_SUITE_P(AnOuterRootThatIsALink, RootShapes, ::testing::ValuesIn(CasesOf(kOuterRootALink)),
                         kShapeCaseName);
INSTANTIATE_TEST_SUITE_P(LinksToTheRootItselfAndAboveIt, RootShapes, ::testing::ValuesIn(CasesOf(kLinksToTheRootAndAbove)),
                         kShapeCaseName);

// A link made or removed while the runtime runs: its refresh of the change
// names each folder as a scan does (the model above), so a link to the
// root's own folder or to a folder above it is no second copy of the tree, a
// folder another root lists is left to it but for what that root leaves out,
// and a folder outside every root is entered by one link of each root only,
// the one a scan meets first.
TEST(RootShapes, TheRuntimesRefreshNamesEachFolderAsAScanDoes) {
  const struct {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Links;  // made before the runtime starts
    std::vector<TRootSpec> Roots;
    std::string Made, Text;  // the link made while it runs (no text: removed)
  } cases[] = {
      {"a link to the root's own folder", {}, {{"X"}}, "X/sub/up", ".."},
      {"a link to the folder above the root", {}, {{"X"}}, "X/sub/deep/top", "../../.."},
      {"a link into a root that lists the folder whole", {}, {{"la"}, {"X"}}, "la/l", "../X"},
      {"a link into a root that lists it in part", {}, {{"la"}, {"X", false, false}}, "la/l", "../X"},
      {"a second link to a folder outside every root", {{"la/l1", "../X"}}, {{"la"}}, "la/l2", "../X"},
      {"the first of two links to it removed", {{"la/l1", "../X"}, {"la/l2", "../X"}}, {{"la"}}, "la/l1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TShapeIndex s;
    MakeFolderX(s.Tree + "/X");
    ASSERT_TRUE(ForceDirectories(s.Tree + "/la"));
    for (const auto& [link, text] : c.Links) ASSERT_EQ(::symlink(text.c_str(), (s.Tree + "/" + link).c_str()), 0);
    s.SaveRoots(c.Roots);
    EXPECT_EQ(s.Index.Scan().ErrorCount, 0);
    s.TypeThroughEveryName({"X/f.txt", "X/sub/deep/d.txt", "X/.c/h.txt"});
    s.Check(c.Roots, "before");

    tarvon::test::TStartedChild runtime(
        tarvon::test::StartProgram(kFsWorkerName, {"runtime-start", "--db", s.Index.Db}, s.Index.Home.Path()));
    ASSERT_TRUE(runtime.WaitFor([&] {
      return s.Index.Sql("SELECT is_active = 1 AND message = 'Runtime active.' AND queue_count = 0 AND "
                         "last_reconcile_utc <> '' FROM fs_runtime_state") == "1\n";
    }));
    const std::string made = s.Tree + "/" + c.Made;
    if (c.Text.empty()) ASSERT_EQ(::unlink(made.c_str()), 0);
    else ASSERT_EQ(::symlink(c.Text.c_str(), made.c_str()), 0);
    // A file made after the link in the same root is refreshed with it or
    // after it: once it is found, the link's refresh is whole.
    const std::string marker = ExtractFileDir(made) + "/zz-marker.txt";
    WriteTextFile(marker, "m");
    EXPECT_TRUE(runtime.WaitFor([&] {
      return s.Index.Sql("SELECT count(*) FROM fs_item WHERE is_missing = 0 AND display_path = " + QuoteSqlText(marker)) ==
             "1\n";
    }));
    if (c.Text.empty()) {
      // Another link names the folder now: the runtime walks the root again.
      EXPECT_TRUE(runtime.WaitFor([&] { return s.LiveItems(true) == ModelItems(s.Tree, c.Roots); }));
    }
    s.Check(c.Roots, "refreshed", true);
    ASSERT_EQ(s.Index.Run({"runtime-stop"}).ExitCode, 0);
    EXPECT_EQ(runtime.Wait(), 0);
  }
}

// A hunt over random trees of folders, hidden names and links (to a root's
// own folder, above it, into another root, outside every root), with roots
// added, removed, disabled, enabled and their flags changed at random, texts
// and tags typed through random names on both sides of the links, and each
// change scanned by scan-start or by the runtime: after every step each file
// is where the model of the rule names it and nothing typed is lost. Names
// are letters and digits (with a leading "." for hidden ones), so that the
// model's order of links met is the walk's.
//
// A case a seed. CI hunts the seeds whose hunts the rule's faults failed (a
// root through a link inside another, texts lost when roots changed hands,
// a copy of a tree); a developer hunts on by hand, any range of seeds
// (TARVON_ROOT_HUNT_SEEDS=first-last, bench/roots-hunt/run.sh).
namespace {

std::vector<unsigned> HuntSeeds() {
  const char* range = std::getenv("TARVON_ROOT_HUNT_SEEDS");
  if (!range || !*range) return {2u, 3u, 4u, 7u};
  const std::string text = range;
  const std::size_t dash = text.find('-');
  const unsigned first = static_cast<unsigned>(std::stoul(text.substr(0, dash)));
  const unsigned last = dash == std::string::npos ? first : static_cast<unsigned>(std::stoul(text.substr(dash + 1)));
  std::vector<unsigned> seeds;
  for (unsigned seed = first; seed <= last; ++seed) seeds.push_back(seed);
  return seeds;
}

class ARandomHunt : public ::testing::TestWithParam<unsigned> {};

}  // namespace

TEST_P(ARandomHunt, FindsEveryFileOnceAndEveryTextKept) {
  {
    const unsigned seed = GetParam();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](const auto& list) { return list[random() % list.size()]; };
    TShapeIndex s;
    const std::vector<std::string> folders = {"a", "a/b", "a/b/.h", "a/.g", "c", "c/d", "c/d/e", "w"};
    for (const std::string& folder : folders) ASSERT_TRUE(ForceDirectories(s.Tree + "/" + folder));
    for (const std::string file : {"a/f1", "a/b/f2", "a/b/.h/f3", "a/.g/f4", "c/f5", "c/d/e/f6", "w/f7"})
      WriteTextFile(s.Tree + "/" + file + ".txt", file);
    std::vector<std::string> links;
    std::vector<TRootSpec> roots;
    // The relative text of a link at place that leads to target (both relative to the tree).
    auto textTo = [](const std::string& place, const std::string& target) {
      std::string up;
      for (std::size_t slashes = std::count(place.begin(), place.end(), '/'); slashes > 0; --slashes) up += "../";
      return target.empty() ? (up.empty() ? "." : up.substr(0, up.size() - 1)) : up + target;
    };
    // Every path through which a walk may meet a regular file: the tree's
    // files under each folder and each link.
    auto names = [&] {
      std::vector<std::string> all;
      std::function<void(const std::string&, int)> walk = [&](const std::string& rel, int depth) {
        if (depth > 4) return;
        DIR* dir = ::opendir((s.Tree + "/" + rel).c_str());
        if (!dir) return;
        std::vector<std::string> entries;
        while (const dirent* e = ::readdir(dir))
          if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") entries.push_back(e->d_name);
        ::closedir(dir);
        for (const std::string& name : entries) {
          const std::string path = rel.empty() ? name : rel + "/" + name;
          struct stat st {};
          if (::stat((s.Tree + "/" + path).c_str(), &st) != 0) continue;
          if (S_ISREG(st.st_mode)) all.push_back(path);
          else if (S_ISDIR(st.st_mode)) walk(path, depth + 1);
        }
      };
      walk("", 0);
      return all;
    };
    for (int step = 0; step < 20; ++step) {
      const int op = static_cast<int>(random() % 100);
      std::string what;
      if (op < 25 || roots.empty()) {
        // A root of a folder or of a link to one, its real folder not yet a root's.
        std::vector<std::string> candidates = folders;
        candidates.insert(candidates.end(), links.begin(), links.end());
        const std::string path = pick(candidates);
        const std::string real = ResolvedPath(s.Tree + "/" + path);
        if (real.empty() || std::any_of(roots.begin(), roots.end(), [&](const TRootSpec& r) {
              return ResolvedPath(s.Tree + "/" + r.Path) == real;
            }))
          continue;
        roots.push_back({path, random() % 3 != 0, random() % 2 == 0});
        what = "added " + path + (roots.back().Recursive ? " R" : "") + (roots.back().Hidden ? " H" : "");
      } else if (op < 35) {
        const std::size_t at = random() % roots.size();
        what = "removed " + roots[at].Path;
        roots.erase(roots.begin() + static_cast<std::ptrdiff_t>(at));
      } else if (op < 45) {
        TRootSpec& root = roots[random() % roots.size()];
        root.Enabled = !root.Enabled;
        what = (root.Enabled ? "enabled " : "disabled ") + root.Path;
      } else if (op < 55) {
        TRootSpec& root = roots[random() % roots.size()];
        (random() % 2 ? root.Recursive : root.Hidden) ^= true;
        what = "flags of " + root.Path + (root.Recursive ? " R" : "") + (root.Hidden ? " H" : "");
      } else if (op < 75) {
        const std::string place = pick(folders) + "/l" + std::to_string(links.size());
        std::vector<std::string> targets = folders;
        targets.push_back("");  // the tree itself: above every root
        const std::string text = textTo(place, pick(targets));
        ASSERT_EQ(::symlink(text.c_str(), (s.Tree + "/" + place).c_str()), 0);
        links.push_back(place);
        what = "link " + place + " -> " + text;
      } else {
        std::vector<std::string> all = names();
        std::shuffle(all.begin(), all.end(), random);
        all.resize(std::min<std::size_t>(all.size(), 4));
        s.TypeThroughEveryName(all);
        s.Check(roots, "typed through " + Join(all, ", "));
        continue;
      }
      s.SaveRoots(roots);
      const std::string scanner = random() % 10 < 3 ? "runtime" : "scan-start";
      EXPECT_EQ(s.ScanWith(scanner).State, fsssCompleted);
      s.Check(roots, "step " + std::to_string(step) + ": " + what + " by " + scanner);
      if (::testing::Test::HasFailure()) return;
    }
    s.Check(roots, "searched at the end", true);
  }
}

INSTANTIATE_TEST_SUITE_P(RootShapes, ARandomHunt, ::testing::ValuesIn(HuntSeeds()),
                         [](const ::testing::TestParamInfo<unsigned>& info) { return "seed" + std::to_string(info.param); });

// What a person typed on an item when the item's file changes hands: custom
// fields joined by their kinds, files an editor saves by renaming a new file
// over the old one, items a walk left missing handed over in pieces and
// taken by a later walk that meets their files. The real worker driven as
// the desk drives it, and the hand-over itself in-process where a second
// writer or a kill must land between its pieces.
#include "WorkerTestSupport.h"
#include "filesearch/host/HostBootstrap.h"
#include "filesearch/host/HostItemHandOver.h"
#include "filesearch/sharedcore/FsHostContract.h"
#include "filesearch/sharedcore/FsMetadataService.h"
#include "base/FileIo.h"
#include "base/Strings.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::fs;
using tarvon::test::WriteTextFile;

namespace {

using TIndex = tarvon::fs::test::TWorkerIndex;
using tarvon::fs::test::Root;

TFSMetadataSaveResponse Save(const TIndex& index, TFSMetadataSaveRequest request,
                             const std::vector<std::string>& paths) {
  request.Paths = paths;
  TFSHostContract::SaveMetadataSaveRequestToFile(request, index.Home / "save.json");
  const TProcessResult r =
      index.Run({"metadata-save", "--request", index.Home / "save.json", "--response", index.Home / "saved.json"});
  EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
  return TFSHostContract::LoadMetadataSaveResponseFromFile(index.Home / "saved.json");
}

TFSMetadataLoadResponse Open(const TIndex& index, const std::string& path) {
  TFSHostContract::SaveMetadataLoadRequestToFile({{path}}, index.Home / "open.json");
  const TProcessResult r =
      index.Run({"metadata-open", "--request", index.Home / "open.json", "--response", index.Home / "opened.json"});
  EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
  return TFSHostContract::LoadMetadataLoadResponseFromFile(index.Home / "opened.json");
}

std::string Quoted(const std::string& text) { return QuoteSqlText(text); }

// What a person typed, on any item: "path|description" lines.
std::string Described(const TIndex& index) {
  return index.Sql("SELECT i.display_path || '|' || m.description FROM fs_item_metadata m JOIN fs_item i ON i.id = "
                   "m.item_id ORDER BY i.display_path");
}

// An editor that saves by writing a new file beside the old one and renaming
// it over the old name: the name holds another file (inode) afterwards.
void SaveByRename(const std::string& file, const std::string& text) {
  const std::string temporary = ExtractFileDir(file) + "/." + ExtractFileName(file) + ".swp";
  WriteTextFile(temporary, text);
  ASSERT_EQ(::rename(temporary.c_str(), file.c_str()), 0);
}

std::uint64_t InodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// X/f.txt reached through la/l and lb/m (links to X), roots la and lb (and
// more, given), scanned.
struct TTwoLinks {
  TIndex Index;
  std::string Tree = Index.Home / "t";
  std::vector<TFSIndexedRoot> Roots;
  explicit TTwoLinks(const std::vector<std::string>& files = {"f.txt"}) {
    for (const std::string& file : files) WriteTextFile(Tree + "/X/" + file, "v1");
    EXPECT_TRUE(ForceDirectories(Tree + "/la") && ForceDirectories(Tree + "/lb"));
    EXPECT_EQ(::symlink("../X", (Tree + "/la/l").c_str()), 0);
    EXPECT_EQ(::symlink("../X", (Tree + "/lb/m").c_str()), 0);
    Roots = Index.SaveRoots({Root(Tree + "/la"), Root(Tree + "/lb")}).Roots;
    EXPECT_EQ(Roots.size(), 2u);
    EXPECT_EQ(Index.Scan().ErrorCount, 0);
  }
  std::string operator/(const std::string& relative) const { return Tree + "/" + relative; }
  void Type(const std::string& relative, const std::string& description, const std::string& tag) {
    TFSMetadataSaveRequest request;
    request.DescriptionChange = {fsmmSet, description};
    request.TagsToAdd = {tag};
    EXPECT_TRUE(Save(Index, request, {*this / relative}).Success);
  }
  std::int64_t RootId(const std::string& relative) const {
    for (const TFSIndexedRoot& root : Roots)
      if (root.RootPath == *this / relative) return root.Id;
    ADD_FAILURE() << "no root " << relative;
    return 0;
  }
};

}  // namespace

// Custom fields typed on two names of one file (la/l/f.txt and lb/m/f.txt,
// links to X) meet on X's item when root X is added, by scan-start and by
// the runtime: a text field joins both texts, each marked with its name; a
// boolean, single-choice or date field keeps one value the field accepts
// (the receiving item's, which took la's first, unless only lb's is one the
// field still accepts) and says the other in the notes, marked, as
// importance is; the same value said two ways, or a value on one name only,
// needs no note. A field of a kind this build does not know reads as text.
// Before, every field was joined as text, a value no boolean, choice or
// date accepts: the desk showed it blank and its next save cleared it.
TEST(TypedFieldJoins, EveryKindOfFieldJoinsByItsKindByScanAndByTheRuntime) {
  if (kFsDatabaseRoots) GTEST_SKIP() << "one build is enough: the join is the same in both";
  const std::vector<std::string> choices = {"draft", "final"};
  const struct {
    std::string Field;
    TFSCustomFieldKind Kind;
    std::string ViaLa, ViaLb, Expected;  // "" none; in Expected "@" is the tree
  } cases[] = {
      {"t_same", fscfkText, "same", "same", "same"},
      {"t_diff", fscfkText, "t1", "t2", "[@/la/l/f.txt] t1\n[@/lb/m/f.txt] t2"},
      {"t_la", fscfkText, "t1", "", "t1"},
      {"t_lb", fscfkText, "", "t2", "t2"},
      {"b_same", fscfkBoolean, "true", "yes", "true"},
      {"b_diff", fscfkBoolean, "true", "false", "true"},
      {"b_la", fscfkBoolean, "false", "", "false"},
      {"b_lb", fscfkBoolean, "", "no", "no"},
      {"c_same", fscfkSingleChoice, "draft", "DRAFT", "draft"},
      {"c_diff", fscfkSingleChoice, "draft", "final", "draft"},
      {"c_la", fscfkSingleChoice, "final", "", "final"},
      {"c_lb", fscfkSingleChoice, "", "draft", "draft"},
      {"d_same", fscfkDate, "2026-01-02", "2026-01-02", "2026-01-02"},
      {"d_diff", fscfkDate, "2026-01-02", "2027-05-06", "2026-01-02"},
      {"d_la", fscfkDate, "2026-01-02", "", "2026-01-02"},
      {"d_lb", fscfkDate, "", "2027-05-06", "2027-05-06"},
      // Stored with a kind text of a later build: read, and joined, as text.
      {"n_diff", fscfkText, "1", "2", "[@/la/l/f.txt] 1\n[@/lb/m/f.txt] 2"},
      // An option la's value named was taken out of the field since.
      {"c_gone", fscfkSingleChoice, "old", "final", "final"},
  };
  const std::string notes = "[@/lb/m/f.txt] b_diff false\n[@/lb/m/f.txt] c_diff final\n[@/lb/m/f.txt] d_diff "
                            "2027-05-06\n[@/la/l/f.txt] c_gone old";
  for (const std::string scanner : {"scan-start", "runtime"}) {
    SCOPED_TRACE(scanner);
    TTwoLinks tree;
    std::vector<TFSCustomFieldDefinition> fields;
    for (const auto& c : cases) {
      TFSCustomFieldDefinition field;
      field.FieldName = c.Field;
      field.DisplayName = c.Field;
      field.FieldKind = c.Kind;
      if (c.Kind == fscfkSingleChoice) field.ChoiceOptions = c.Field == "c_gone" ? std::vector<std::string> {"draft", "final", "old"} : choices;
      fields.push_back(field);
    }
    for (const bool viaLa : {true, false}) {
      TFSMetadataSaveRequest request;
      request.NewCustomFields = fields;
      for (const auto& c : cases)
        if (const std::string& value = viaLa ? c.ViaLa : c.ViaLb; !value.empty())
          request.CustomFieldChanges.push_back({c.Field, fsmmSet, value});
      const TFSMetadataSaveResponse saved = Save(tree.Index, request, {tree / (viaLa ? "la/l/f.txt" : "lb/m/f.txt")});
      ASSERT_TRUE(saved.Success) << Join(saved.ValidationErrors, "\n");
    }
    TFSMetadataSaveRequest narrowed;
    narrowed.NewCustomFields = {fields.back()};
    narrowed.NewCustomFields[0].ChoiceOptions = choices;
    ASSERT_TRUE(Save(tree.Index, narrowed, {tree / "lb/m/f.txt"}).Success);
    tree.Index.Sql("UPDATE fs_custom_field SET field_kind = 'number' WHERE field_name = 'n_diff'");

    std::vector<TFSIndexedRoot> roots = tree.Roots;
    roots.push_back(Root(tree / "X"));
    ASSERT_TRUE(tree.Index.SaveRoots(roots).Success);
    EXPECT_EQ((scanner == "runtime" ? tree.Index.RuntimePass() : tree.Index.Scan()).ErrorCount, 0);
    ASSERT_EQ(tree.Index.Found("f.txt"), std::vector<std::string> {tree / "X/f.txt"});

    // As the desk's editor opens it: one value of every field, each one the
    // field accepts, and the other values in the notes.
    const TFSMetadataLoadResponse opened = Open(tree.Index, tree / "X/f.txt");
    ASSERT_EQ(opened.CustomFieldSummaries.size(), std::size(cases));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Field);
      const auto summary = std::find_if(opened.CustomFieldSummaries.begin(), opened.CustomFieldSummaries.end(),
                                        [&](const TFSCustomFieldValueSummary& s) { return s.Definition.FieldName == c.Field; });
      ASSERT_NE(summary, opened.CustomFieldSummaries.end());
      EXPECT_EQ(summary->State, fsvsSingle);
      EXPECT_EQ(summary->Value, ReplaceAll(c.Expected, "@", tree.Tree));
      EXPECT_TRUE(FsIsValidCustomFieldValue(summary->Definition, summary->Value));
    }
    EXPECT_EQ(opened.NotesSummary.Value, ReplaceAll(notes, "@", tree.Tree));
    EXPECT_EQ(tree.Index.Sql("SELECT count(*) FROM fs_custom_field_value WHERE item_id <> (SELECT id FROM fs_item "
                             "WHERE display_path = " + Quoted(tree / "X/f.txt") + ")"),
              "0\n");
  }
}

// A text is left out of a join only where the join holds it as one of its
// parts, marked with the name it was typed on, whole: a longer text typed
// on the same name (a link made again and typed on again), a text of more
// lines, or a person's text quoting the marked one is no such part. Before,
// any text that merely held the marked form left the given text out, and
// the giver kept none: it was lost. The notes that say a typed field's
// other value join the same way ("stage final" beside "stage final2").
TEST(TypedFieldJoins, ATextIsLeftOutOfAJoinOnlyWhereTheJoinHoldsItWhole) {
  if (kFsDatabaseRoots) GTEST_SKIP() << "one build is enough: the join is the same in both";
  const struct {
    const char* Name;
    THostTypedText Kept, Given;
    std::string Expected;
  } cases[] = {
      {"the same text", {"D1", "/a"}, {"D1", "/b"}, "D1"},
      {"the last part", {"[/a] D1\n[/b] D2", "", true}, {"D2", "/b"}, "[/a] D1\n[/b] D2"},
      {"the first part", {"[/b] D2\n[/a] D1", "", true}, {"D2", "/b"}, "[/b] D2\n[/a] D1"},
      {"a part between", {"[/a] D1\n[/b] D2\n[/c] D3", "", true}, {"D2", "/b"}, "[/a] D1\n[/b] D2\n[/c] D3"},
      {"a join held whole", {"[/a] D1\n[/b] D2\n[/c] D3", "", true}, {"[/a] D1\n[/b] D2", "", true},
       "[/a] D1\n[/b] D2\n[/c] D3"},
      {"a longer text of the name", {"[/a] D1\n[/b] draft two", "", true}, {"draft", "/b"},
       "[/a] D1\n[/b] draft two\n[/b] draft"},
      {"a text of the name with more lines", {"[/b] draft\nmore\n[/a] D1", "", true}, {"draft\nmore\nand more", "/b"},
       "[/b] draft\nmore\n[/a] D1\n[/b] draft\nmore\nand more"},
      {"a text of the name beginning the same", {"[/a] D1\n[/b] draft", "", true}, {"dr", "/b"},
       "[/a] D1\n[/b] draft\n[/b] dr"},
      {"a person's text quoting it", {"see [/b] D2 above", "/a"}, {"D2", "/b"}, "[/a] see [/b] D2 above\n[/b] D2"},
      {"notes saying another option", {"[/b] stage final2", "", true}, {"stage final", "/b"},
       "[/b] stage final2\n[/b] stage final"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(JoinTypedTexts(c.Kept, c.Given).Value, c.Expected);
  }
}

// Values of boolean, single-choice and date fields that an earlier build
// joined as marked text (an index it left, without the tables of typed
// names) are mended when a worker that writes opens the index (the desk's
// editor opening a path): the first part the field accepts becomes the
// value, every other part goes to the notes, marked with its name and the
// field's; a field none of whose parts it accepts is left empty, all of
// them in the notes. Nothing is lost, what is not such a join stays as it
// is, and a second open changes nothing more. Names (paths) may hold line
// breaks and "] ", an option "] ": each part is still read whole, where a
// join whose names held line breaks was left as it was, a value the desk
// shows blank and its next save clears.
TEST(TypedFieldJoins, JoinsAnEarlierBuildMadeOfTypedFieldsAreMendedLosingNothing) {
  if (kFsDatabaseRoots) GTEST_SKIP() << "one build is enough: the mend is the same in both";
  TIndex index;
  const std::string tree = index.Home / "old";
  const struct {
    const char* Name;
    std::string Field, Stored, Notes, Title;  // Title: of the first schema's table only ("" none)
    std::string Value, MendedNotes;           // Value "-": none; "@" is the tree, "#" the item
  } cases[] = {
      {"both parts accepted", "done", "[@/a] true\n[@/b] false", "", "", "true", "[@/b] done false"},
      {"the first part not accepted", "stage", "[@/a] nope\n[@/b] final", "", "", "final", "[@/a] stage nope"},
      {"no part accepted", "due", "[@/a] 2026-13-01\n[@/b] someday", "", "", "-",
       "[@/a] due 2026-13-01\n[@/b] due someday"},
      {"three parts, notes of its own", "done", "[@/a] true\n[@/b] false\n[@/c] yes", "mine", "", "true",
       "[#] mine\n[@/b] done false\n[@/c] done yes"},
      {"a name holding \"] \"", "done", "[@/x] y] true\n[@/b] false", "", "", "true", "[@/b] done false"},
      {"names holding line breaks", "done", "[@/a\nb] true\n[@/c\n[d] false", "", "", "true", "[@/c\n[d] done false"},
      {"an option holding \"] \"", "stage", "[@/a] to] do\n[@/b] final", "", "", "to] do", "[@/b] stage final"},
      {"only the first schema's title", "done", "[@/a] false\n[@/b] true", "", "T", "false", "[@/b] done true"},
      {"a text field's join", "owner", "[@/a] ann\n[@/b] bob", "", "", "[@/a] ann\n[@/b] bob", ""},
      {"a value not accepted, no join", "done", "maybe", "", "", "maybe", ""},
  };
  TFSMetadataSaveRequest define;
  for (const auto& [name, kind, options] :
       {std::tuple {"done", fscfkBoolean, std::vector<std::string> {}},
        std::tuple {"stage", fscfkSingleChoice, std::vector<std::string> {"draft", "final", "to] do"}},
        std::tuple {"due", fscfkDate, std::vector<std::string> {}}, std::tuple {"owner", fscfkText, std::vector<std::string> {}}}) {
    TFSCustomFieldDefinition field;
    field.FieldName = name;
    field.DisplayName = name;
    field.FieldKind = kind;
    field.ChoiceOptions = options;
    define.NewCustomFields.push_back(field);
  }
  std::vector<std::string> files;
  for (std::size_t i = 0; i < std::size(cases); ++i) files.push_back(tree + "/f" + std::to_string(i));
  for (const std::string& file : files) WriteTextFile(file, "x");
  ASSERT_TRUE(Save(index, define, files).Success);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string item = "(SELECT id FROM fs_item WHERE display_path = " + Quoted(files[i]) + ")";
    index.Sql("INSERT INTO fs_custom_field_value (item_id, field_id, field_value, updated_utc) SELECT " + item +
              ", id, " + Quoted(ReplaceAll(c.Stored, "@", tree)) + ", '' FROM fs_custom_field WHERE field_name = " +
              Quoted(c.Field));
    index.Sql("UPDATE fs_item_metadata SET notes = " + Quoted(c.Notes) + " WHERE item_id = " + item);
    if (!c.Title.empty())
      index.Sql("DELETE FROM fs_item_metadata WHERE item_id = " + item +
                "; INSERT INTO fs_metadata_value (item_id, field_name, field_value, updated_utc) VALUES (" + item +
                ", 'title', " + Quoted(c.Title) + ", '')");
  }
  // As an earlier build left the index: no tables of typed names and files.
  index.Sql("DROP TABLE fs_item_typed; DROP TABLE fs_item_file;");

  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open == 0 ? "first open" : "second open");
    Open(index, files[0]);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const auto& c = cases[i];
      SCOPED_TRACE(c.Name);
      const TFSMetadataLoadResponse opened = Open(index, files[i]);
      const auto summary = std::find_if(opened.CustomFieldSummaries.begin(), opened.CustomFieldSummaries.end(),
                                        [&](const TFSCustomFieldValueSummary& s) { return s.Definition.FieldName == c.Field; });
      ASSERT_NE(summary, opened.CustomFieldSummaries.end());
      if (c.Value == "-") {
        EXPECT_EQ(summary->State, fsvsEmpty);
      } else {
        EXPECT_EQ(summary->Value, ReplaceAll(c.Value, "@", tree));
      }
      EXPECT_EQ(opened.NotesSummary.Value, ReplaceAll(ReplaceAll(c.MendedNotes, "#", files[i]), "@", tree));
      EXPECT_EQ(opened.DescriptionSummary.Value, c.Title);
    }
  }
}

// A text typed through a link (la/l/f.txt) reaches the file's other name
// (lb/m/f.txt) when the link is removed, wherever in the hand-over an editor
// saves the file by writing a new one and renaming it over the name: the
// file that stands at the real path the item recorded is taken when the
// recorded one is gone from there. Scanned by scan-start at each step; also
// in an index an earlier build left without the record of the file (made
// at the next walk). Before, the text stayed on la's missing item, found by
// nobody, unless a walk had recorded the new file before the link went.
TEST(RenameSavedFiles, TextsFollowAFileAnEditorSavesByRenameAtEveryStepOfAHandOverByScans) {
  if (kFsDatabaseRoots) GTEST_SKIP() << "one build is enough: the hand-over is the same in both";
  enum TStep { BeforeTyping, AfterTyping, AfterTheLinkWent, AfterTheHandOver, AfterAnOlderIndexWasScanned };
  for (const TStep step : {BeforeTyping, AfterTyping, AfterTheLinkWent, AfterTheHandOver, AfterAnOlderIndexWasScanned}) {
    SCOPED_TRACE(step);
    TTwoLinks tree;
    if (step == BeforeTyping) SaveByRename(tree / "X/f.txt", "v2");
    tree.Type("la/l/f.txt", "DL typed via la", "dl");
    if (step == AfterAnOlderIndexWasScanned) {
      tree.Index.Sql("DROP TABLE fs_item_file; DROP TABLE fs_item_typed;");
      EXPECT_EQ(tree.Index.Scan().ErrorCount, 0);
    }
    if (step == AfterTyping || step == AfterAnOlderIndexWasScanned) SaveByRename(tree / "X/f.txt", "v2");
    ASSERT_EQ(::unlink((tree / "la/l").c_str()), 0);
    if (step == AfterTheLinkWent) SaveByRename(tree / "X/f.txt", "v2");
    EXPECT_EQ(tree.Index.Scan().ErrorCount, 0);
    if (step == AfterTheHandOver) {
      SaveByRename(tree / "X/f.txt", "v2");
      EXPECT_EQ(tree.Index.Scan().ErrorCount, 0);
    }
    EXPECT_EQ(tree.Index.Found("tag:dl"), std::vector<std::string> {tree / "lb/m/f.txt"});
    EXPECT_EQ(Described(tree.Index), tree / "lb/m/f.txt|DL typed via la\n");
  }
}

// The same under the runtime: its watcher's refresh of the file an editor
// saved by rename records the new file for the item typed on (where only a
// whole rescan did), and a link removed then hands the text over; a save
// and the link's removal at once, and a scan-start running beside the
// runtime, hand it over once.
TEST(RenameSavedFiles, TextsFollowAFileAnEditorSavesByRenameWhileTheRuntimeWatches) {
  if (kFsDatabaseRoots) GTEST_SKIP() << "one build is enough: the hand-over is the same in both";
  enum TCase { SavedThenLinkRemoved, SavedAsTheLinkGoes, AScanBesideTheRuntime };
  for (const TCase c : {SavedThenLinkRemoved, SavedAsTheLinkGoes, AScanBesideTheRuntime}) {
    SCOPED_TRACE(c);
    TTwoLinks tree;
    tree.Type("la/l/f.txt", "DL typed via la", "dl");
    tarvon::test::TStartedChild runtime(
        tarvon::test::StartProgram(kFsWorkerName, {"runtime-start", "--db", tree.Index.Db}, tree.Index.Home.Path()));
    ASSERT_TRUE(runtime.WaitFor([&] {
      return tree.Index.Sql("SELECT is_active = 1 AND message = 'Runtime active.' AND queue_count = 0 AND "
                            "last_reconcile_utc <> '' FROM fs_runtime_state") == "1\n";
    }));
    SaveByRename(tree / "X/f.txt", "v2");
    if (c == SavedThenLinkRemoved) {
      const std::string recorded = "SELECT f.inode FROM fs_item_file f JOIN fs_item i ON i.id = f.item_id WHERE "
                                   "i.display_path = " + Quoted(tree / "la/l/f.txt");
      EXPECT_TRUE(runtime.WaitFor([&] { return tree.Index.Sql(recorded) == std::to_string(InodeOf(tree / "X/f.txt")) + "\n"; }))
          << "the watcher's refresh did not record the file saved by rename";
    }
    ASSERT_EQ(::unlink((tree / "la/l").c_str()), 0);
    if (c == AScanBesideTheRuntime) {
      // Refused while the runtime's rescan runs, which is as good.
      const TProcessResult scan = tree.Index.Run({"scan-start"});
      EXPECT_TRUE(scan.ExitCode == 0 || scan.StdErr == tarvon::fs::test::ErrorLine("A scan is already running."))
          << scan.StdErr;
    }
    EXPECT_TRUE(runtime.WaitFor([&] { return tree.Index.Found("tag:dl") == std::vector<std::string> {tree / "lb/m/f.txt"}; }));
    EXPECT_EQ(tree.Index.Run({"runtime-stop"}).ExitCode, 0);
    EXPECT_EQ(runtime.Wait(), 0);
    EXPECT_EQ(tree.Index.Found("tag:dl"), std::vector<std::string> {tree / "lb/m/f.txt"});
    EXPECT_EQ(Described(tree.Index), tree / "lb/m/f.txt|DL typed via la\n");
  }
}

// A text typed through a link that is removed while no other name of the
// file is indexed stays on its missing item, and a later walk that meets
// the file (by device and inode, at the same real path) under a name that
// came since takes it, by scan-start and by the runtime; also when an editor
// saved the file by rename meanwhile. A file of the same name at the same
// place below another root (another file) and a hard link of the file
// under another name are not the file, and take nothing.
TEST(LeftItems, ALaterWalkThatMeetsTheFileOfAnItemLeftMissingTakesWhatWasTypedOnIt) {
  if (kFsDatabaseRoots) GTEST_SKIP() << "one build is enough: the hand-over is the same in both";
  for (const std::string scanner : {"scan-start", "runtime", "saved by rename meanwhile"}) {
    SCOPED_TRACE(scanner);
    TIndex index;
    const std::string tree = index.Home / "later";
    WriteTextFile(tree + "/X/d1/f.txt", "f");
    WriteTextFile(tree + "/B/site/d1/f.txt", "another file");
    ASSERT_TRUE(ForceDirectories(tree + "/A"));
    ASSERT_EQ(::symlink("../X", (tree + "/A/l").c_str()), 0);
    ASSERT_EQ(::link((tree + "/X/d1/f.txt").c_str(), (tree + "/B/hard.txt").c_str()), 0);
    ASSERT_TRUE(index.SaveRoots({Root(tree + "/A"), Root(tree + "/B")}).Success);
    EXPECT_EQ(index.Scan().ErrorCount, 0);
    TFSMetadataSaveRequest typed;
    typed.DescriptionChange = {fsmmSet, "DL"};
    typed.TagsToAdd = {"dl"};
    ASSERT_TRUE(Save(index, typed, {tree + "/A/l/d1/f.txt"}).Success);
    ASSERT_EQ(::unlink((tree + "/A/l").c_str()), 0);
    EXPECT_EQ(index.Scan().ErrorCount, 0);
    EXPECT_EQ(index.Found("tag:dl"), std::vector<std::string> {});
    EXPECT_EQ(Described(index), tree + "/A/l/d1/f.txt|DL\n");
    EXPECT_EQ(index.Scan().ErrorCount, 0);

    if (scanner == "saved by rename meanwhile") SaveByRename(tree + "/X/d1/f.txt", "v2");
    ASSERT_EQ(::symlink("../../X", (tree + "/B/site/l2").c_str()), 0);
    EXPECT_EQ((scanner == "runtime" ? index.RuntimePass() : index.Scan()).ErrorCount, 0);
    EXPECT_EQ(index.Found("tag:dl"), std::vector<std::string> {tree + "/B/site/l2/d1/f.txt"});
    EXPECT_EQ(Described(index), tree + "/B/site/l2/d1/f.txt|DL\n");
  }
}

// The items a walk left missing go over in pieces: another program's save
// (a second desk) that lands between two of them, on an item that takes or
// has taken a text, loses nothing, and neither does a run killed between two
// pieces: what it had handed over stays, and the next walk that meets the
// other files hands over the rest.
TEST(LeftItems, AHandOverInPiecesLosesNothingToASaveBetweenThemOrAKill) {
  if (kFsDatabaseRoots) GTEST_SKIP() << "one build is enough: the hand-over is the same in both";
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed after the first piece" : "a save between pieces");
    TTwoLinks tree({"f1.txt", "f2.txt", "f3.txt"});
    for (const char* file : {"f1.txt", "f2.txt", "f3.txt"}) tree.Type(std::string("la/l/") + file, "DL", "dl");
    ASSERT_EQ(::unlink((tree / "la/l").c_str()), 0);
    // As la's walk leaves them, without handing them over yet.
    tree.Index.Sql("UPDATE fs_item SET is_missing = 1, missing_since_utc = 'S' WHERE root_id = " +
                   std::to_string(tree.RootId("la")) + " AND display_path LIKE '%/la/l/%'");
    auto handOver = [&](const std::function<void(THostDatabase&)>& piece) {
      THostDatabase database = THostBootstrap::EnsureDatabaseReady(tree.Index.Db, true);
      database.Start();
      THostItemHandOver(database.Db(), [&] { piece(database); }).GiveLeftItemsToNamedOnes(tree.RootId("la"), "S");
      database.Commit();
    };
    if (killed) {
      tarvon::test::TStartedChild child(tarvon::test::StartChild([&] {
        handOver([](THostDatabase& database) {
          database.Commit();
          ::raise(SIGKILL);
        });
        return 0;
      }));
      EXPECT_EQ(child.Wait(), -1);
      EXPECT_EQ(Described(tree.Index), tree / "la/l/f2.txt|DL\n" + tree / "la/l/f3.txt|DL\n" + tree / "lb/m/f1.txt|DL\n");
      EXPECT_EQ(tree.Index.Scan().ErrorCount, 0);
      EXPECT_EQ(Described(tree.Index), tree / "lb/m/f1.txt|DL\n" + tree / "lb/m/f2.txt|DL\n" + tree / "lb/m/f3.txt|DL\n");
    } else {
      bool saved = false;
      handOver([&](THostDatabase& database) {
        if (saved) return;
        saved = true;
        database.Commit();
        // f1 has taken its text by now, f2 and f3 have not.
        TFSMetadataSaveRequest notes;
        notes.NotesChange = {fsmmSet, "desk notes"};
        notes.TagsToAdd = {"desk"};
        EXPECT_TRUE(Save(tree.Index, notes, {tree / "lb/m/f1.txt"}).Success);
        TFSMetadataSaveRequest described;
        described.DescriptionChange = {fsmmSet, "desk"};
        EXPECT_TRUE(Save(tree.Index, described, {tree / "lb/m/f2.txt", tree / "lb/m/f3.txt"}).Success);
        database.Start();
      });
      EXPECT_TRUE(saved);
      const std::string lb = tree / "lb/m/";
      const std::string la = tree / "la/l/";
      EXPECT_EQ(Described(tree.Index), lb + "f1.txt|DL\n" + lb + "f2.txt|[" + lb + "f2.txt] desk\n[" + la +
                                           "f2.txt] DL\n" + lb + "f3.txt|[" + lb + "f3.txt] desk\n[" + la +
                                           "f3.txt] DL\n");
      EXPECT_EQ(tree.Index.Sql("SELECT notes FROM fs_item_metadata m JOIN fs_item i ON i.id = m.item_id WHERE "
                               "i.display_path = " + Quoted(lb + "f1.txt")),
                "desk notes\n");
      EXPECT_EQ(tree.Index.Found("tag:desk"), std::vector<std::string> {lb + "f1.txt"});
    }
    std::vector<std::string> tagged = tree.Index.Found("tag:dl");
    std::sort(tagged.begin(), tagged.end());
    EXPECT_EQ(tagged, (std::vector<std::string> {tree / "lb/m/f1.txt", tree / "lb/m/f2.txt", tree / "lb/m/f3.txt"}));
  }
}

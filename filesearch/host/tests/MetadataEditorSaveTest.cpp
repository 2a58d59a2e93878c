// A save from the desk's metadata editor against what changed in the index
// since the editor opened: the real worker, driven through request and
// response files with the requests the editor builds (each changed field
// carries the value it was opened with).
#include "WorkerTestSupport.h"
#include "base/FileIo.h"
#include "base/Strings.h"

#include <functional>

#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::fs;
using tarvon::fs::test::Field;
using tarvon::fs::test::Root;
using tarvon::test::WriteTextFile;

namespace {

using TIndex = tarvon::fs::test::TWorkerIndex;
using TStrings = std::vector<std::string>;

// A text field changed in the editor, with the summary it was opened with.
TFSStringFieldChange Typed(const std::string& value, const TFSStringValueSummary& opened) {
  return {fsmmSet, value, opened};
}

TFSStringValueSummary OpenedField(const TFSMetadataLoadResponse& session, const std::string& name) {
  for (const TFSCustomFieldValueSummary& field : session.CustomFieldSummaries)
    if (field.Definition.FieldName == name) return {field.State, field.Value};
  ADD_FAILURE() << "no field " << name;
  return {};
}

// X/f.txt with two names through links, la/l and lb/m, each a root, and a
// description typed through each.
struct TTwoNames {
  TIndex Index;
  std::string Tree = Index.Home / "h";
  std::vector<TFSIndexedRoot> Roots;
  TTwoNames() {
    WriteTextFile(Tree + "/X/f.txt", "f");
    EXPECT_TRUE(ForceDirectories(Tree + "/la") && ForceDirectories(Tree + "/lb"));
    EXPECT_EQ(::symlink("../X", (Tree + "/la/l").c_str()), 0);
    EXPECT_EQ(::symlink("../X", (Tree + "/lb/m").c_str()), 0);
    Roots = Index.SaveRoots({Root(Tree + "/la"), Root(Tree + "/lb")}).Roots;
    Index.Scan();
    for (const char* name : {"la/l", "lb/m"}) {
      TFSMetadataSaveRequest typed;
      typed.Paths = {Tree + "/" + name + "/f.txt"};
      typed.DescriptionChange = {fsmmSet, std::string(name[1] == 'a' ? "D1 via la" : "D2 via lb")};
      EXPECT_TRUE(Index.SaveMetadata(typed).Success);
    }
  }
  // Root X added and walked, by a scan or by the runtime: the two texts
  // join on X/f.txt.
  void Join(const std::string& scanner) {
    Roots.push_back(Root(Tree + "/X"));
    ASSERT_TRUE(Index.SaveRoots(Roots).Success);
    EXPECT_EQ((scanner == "runtime" ? Index.RuntimePass() : Index.Scan()).ErrorCount, 0);
    ASSERT_EQ(Index.Found("f.txt"), TStrings {Tree + "/X/f.txt"});
  }
  std::string Description() const {
    return Index.Sql("SELECT m.description FROM fs_item_metadata m JOIN fs_item i ON i.id = m.item_id WHERE "
                     "i.display_path = " + QuoteSqlText(Tree + "/X/f.txt"));
  }
};

}  // namespace

// The editor opened la/l/f.txt ("D1 via la"); root X joined both names'
// texts on X/f.txt meanwhile (by scan-start, by the runtime, which started
// and stopped while the editor stayed open); the save of the edited text
// takes the place of la's part of the join, and lb's stays. An older desk
// that sends no loaded state is applied as it sends, as before.
TEST(MetadataEditorSaves, ASaveOpenedBeforeAJoinPutsItsEditIntoTheJoin) {
  for (const std::string scanner : {"scan-start", "runtime"}) {
    for (const bool olderDesk : {false, true}) {
      SCOPED_TRACE(scanner + (olderDesk ? ", an older desk" : ""));
      TTwoNames tree;
      const std::string path = tree.Tree + "/la/l/f.txt";
      const TFSMetadataLoadResponse session = tree.Index.OpenMetadata({path});
      ASSERT_EQ(session.DescriptionSummary.Value, "D1 via la");
      tree.Join(scanner);

      TFSMetadataSaveRequest save;
      save.Paths = {path};
      save.DescriptionChange = Typed("D1 via la, edited", session.DescriptionSummary);
      if (olderDesk) save.DescriptionChange.Loaded.reset();
      const TFSMetadataSaveResponse saved = tree.Index.SaveMetadata(save);
      ASSERT_TRUE(saved.Success) << Join(saved.ValidationErrors, "\n");
      if (olderDesk) {
        EXPECT_EQ(saved.Message, "Saved metadata for 1 path.");
        EXPECT_EQ(tree.Description(), "D1 via la, edited\n");
        continue;
      }
      EXPECT_EQ(saved.Message, "Saved metadata for 1 path. Changed by another save since the editor opened it, both "
                               "texts kept: Description of " + path + ".");
      const std::string joined =
          "[" + tree.Tree + "/la/l/f.txt] D1 via la, edited\n[" + tree.Tree + "/lb/m/f.txt] D2 via lb";
      EXPECT_EQ(tree.Description(), joined + "\n");
      EXPECT_EQ(saved.Session.DescriptionSummary.Value, joined);
    }
  }
}

// Every kind of field the editor saves, changed by another desk's save
// between the editor's open and its save: free text is joined, a typed value
// refuses the whole save naming what changed, and the save made again from
// the state the refusal brought back (as the editor makes it) goes in; a
// field the editor left alone keeps the other desk's value; tags each side
// added or removed all hold.
TEST(MetadataEditorSaves, EachKindOfFieldMeetsAnotherDesksSave) {
  using TEdit = std::function<void(TFSMetadataSaveRequest&, const TFSMetadataLoadResponse&)>;
  const auto text = [](TFSStringFieldChange TFSMetadataSaveRequest::*field,
                       TFSStringValueSummary TFSMetadataLoadResponse::*summary, const std::string& value) -> TEdit {
    return [=](TFSMetadataSaveRequest& r, const TFSMetadataLoadResponse& s) { r.*field = Typed(value, s.*summary); };
  };
  const auto custom = [](const std::string& name, const std::string& value) -> TEdit {
    return [=](TFSMetadataSaveRequest& r, const TFSMetadataLoadResponse& s) {
      r.CustomFieldChanges.push_back({name, fsmmSet, value, OpenedField(s, name)});
    };
  };
  const auto importance = [](std::int32_t value) -> TEdit {
    return [=](TFSMetadataSaveRequest& r, const TFSMetadataLoadResponse& s) {
      r.ImportanceChange = {fsmmSet, value, s.ImportanceSummary};
    };
  };
  const auto favorite = [](bool value) -> TEdit {
    return [=](TFSMetadataSaveRequest& r, const TFSMetadataLoadResponse& s) {
      r.IsFavoriteChange = {fsmmSet, value, s.IsFavoriteSummary};
    };
  };
  const auto tags = [](TStrings add, TStrings remove) -> TEdit {
    return [=](TFSMetadataSaveRequest& r, const TFSMetadataLoadResponse&) {
      r.TagsToAdd = add;
      r.TagsToRemove = remove;
    };
  };
  using M = TFSMetadataSaveRequest;
  using S = TFSMetadataLoadResponse;
  const std::string value = "(SELECT cf.field_value FROM fs_custom_field_value cf JOIN fs_custom_field d ON d.id = "
                            "cf.field_id WHERE cf.item_id = i.id AND d.field_name = ";
  const struct {
    const char* Name;
    TEdit First, Other, Editor;
    std::string Column;
    std::string Joined;   // "" where the save is refused
    std::string Refusal;  // the refusal's line, "@" the file's path
    std::string Retried;  // the column once the save is made again
  } cases[] = {
      {"description", text(&M::DescriptionChange, &S::DescriptionSummary, "first"),
       text(&M::DescriptionChange, &S::DescriptionSummary, "theirs"),
       text(&M::DescriptionChange, &S::DescriptionSummary, "mine"), "m.description", "theirs\nmine", "", ""},
      {"notes, a line added by the other", text(&M::NotesChange, &S::NotesSummary, "first"),
       text(&M::NotesChange, &S::NotesSummary, "first\nsecond"), text(&M::NotesChange, &S::NotesSummary, "mine"),
       "m.notes", "mine\nsecond", "", ""},
      {"keywords", text(&M::KeywordsChange, &S::KeywordsSummary, "k1"),
       text(&M::KeywordsChange, &S::KeywordsSummary, "k2"), text(&M::KeywordsChange, &S::KeywordsSummary, "k3"),
       "m.keywords", "k2\nk3", "", ""},
      {"a custom text", custom("note", "first"), custom("note", "theirs"), custom("note", "mine"), value + "'note')",
       "theirs\nmine", "", ""},
      {"category", text(&M::CategoryChange, &S::CategorySummary, "c1"),
       text(&M::CategoryChange, &S::CategorySummary, "c2"), text(&M::CategoryChange, &S::CategorySummary, "c3"),
       "m.category", "", "Category of @ is now \"c2\" (it was \"c1\" when this was opened)", "c3"},
      {"importance", importance(1), importance(3), importance(5), "m.importance", "",
       "Importance of @ is now 3 (it was 1 when this was opened)", "5"},
      {"a favourite first set", [](M&, const S&) {}, favorite(true), favorite(false), "m.is_favorite", "",
       "Favorite of @ is now on (it was none when this was opened)", "0"},
      {"a boolean field", custom("done", "true"), custom("done", "false"), custom("done", "yes"), value + "'done')", "",
       "Done of @ is now \"false\" (it was \"true\" when this was opened)", "yes"},
      {"a date field", custom("due", "2026-01-02"), custom("due", "2027-05-06"), custom("due", "2028-01-01"),
       value + "'due')", "", "Due of @ is now \"2027-05-06\" (it was \"2026-01-02\" when this was opened)",
       "2028-01-01"},
      {"a choice field", [](M&, const S&) {}, custom("stage", "final"), custom("stage", "draft"), value + "'stage')",
       "", "Stage of @ is now \"final\" (it was empty when this was opened)", "draft"},
      {"tags", tags({"t1"}, {}), tags({"t3"}, {}), tags({"t2"}, {"t1"}),
       "(SELECT group_concat(tag_name) FROM (SELECT t.tag_name FROM fs_item_tag it JOIN fs_tag t ON t.id = it.tag_id "
       "WHERE it.item_id = i.id ORDER BY 1))",
       "t2,t3", "", ""},
      {"a field the editor left alone", importance(2), importance(4),
       text(&M::DescriptionChange, &S::DescriptionSummary, "mine"), "m.importance || '|' || m.description", "4|mine",
       "", ""},
  };
  TIndex index;
  {
    TFSMetadataSaveRequest define;
    define.Paths = {index.Home.Path()};
    define.NewCustomFields = {Field("note", fscfkText, {}, "Note"), Field("done", fscfkBoolean, {}, "Done"),
                              Field("due", fscfkDate, {}, "Due"),
                              Field("stage", fscfkSingleChoice, {"draft", "final"}, "Stage")};
    ASSERT_TRUE(index.SaveMetadata(define).Success);
  }
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = index.Home / ("f" + std::to_string(++n) + ".txt");
    WriteTextFile(path, "x");
    const auto save = [&](const TEdit& edit, const TFSMetadataLoadResponse& session) {
      TFSMetadataSaveRequest request;
      request.Paths = {path};
      edit(request, session);
      return index.SaveMetadata(request);
    };
    const auto column = [&] {
      return index.Sql("SELECT " + c.Column + " FROM fs_item i LEFT JOIN fs_item_metadata m ON m.item_id = i.id WHERE "
                       "i.display_path = " + QuoteSqlText(path));
    };
    ASSERT_TRUE(save(c.First, index.OpenMetadata({path})).Success);
    const TFSMetadataLoadResponse editor = index.OpenMetadata({path});
    ASSERT_TRUE(save(c.Other, index.OpenMetadata({path})).Success);  // another desk's editor, opened and saved
    const std::string theirs = column();
    const TFSMetadataSaveResponse saved = save(c.Editor, editor);
    if (!c.Joined.empty()) {
      EXPECT_TRUE(saved.Success) << Join(saved.ValidationErrors, "\n");
      EXPECT_EQ(column(), c.Joined + "\n");
      continue;
    }
    EXPECT_FALSE(saved.Success);
    EXPECT_EQ(saved.Message, "Metadata was changed by another save since the editor opened it; nothing was saved.");
    EXPECT_EQ(saved.ValidationErrors, TStrings {ReplaceAll(c.Refusal, "@", path)});
    EXPECT_EQ(column(), theirs);
    // Save again, from what the refusal brought back: the person has seen it.
    const TFSMetadataSaveResponse again = save(c.Editor, saved.Session);
    EXPECT_TRUE(again.Success) << Join(again.ValidationErrors, "\n");
    EXPECT_EQ(column(), c.Retried + "\n");
  }
}

// Several paths saved at once are compared one by one: a text one of them
// changed since is joined on that one only; over a mix of values, which the
// editor never showed, Set replaces them all; a typed value one of them
// changed refuses the save for all, naming that one; a path removed
// meanwhile is named and nothing is written.
TEST(MetadataEditorSaves, ManyPathsAreComparedOneByOne) {
  TIndex index;
  const std::string a = index.Home / "a.txt", b = index.Home / "b.txt";
  WriteTextFile(a, "a");
  WriteTextFile(b, "b");
  const auto set = [&](const std::string& path, const std::function<void(TFSMetadataSaveRequest&)>& edit) {
    TFSMetadataSaveRequest request;
    request.Paths = {path};
    edit(request);
    return index.SaveMetadata(request);
  };
  const auto column = [&](const std::string& path, const std::string& column) {
    return index.Sql("SELECT " + column + " FROM fs_item_metadata m JOIN fs_item i ON i.id = m.item_id WHERE "
                     "i.display_path = " + QuoteSqlText(path));
  };
  for (const std::string& path : {a, b})
    set(path, [](TFSMetadataSaveRequest& r) {
      r.DescriptionChange = {fsmmSet, "same"};
      r.ImportanceChange = {fsmmSet, 2};
    });
  TFSMetadataLoadResponse both = index.OpenMetadata({a, b});
  ASSERT_EQ(both.DescriptionSummary.State, fsvsSingle);
  set(b, [](TFSMetadataSaveRequest& r) { r.DescriptionChange = {fsmmSet, "theirs"}; });
  TFSMetadataSaveRequest bulk;
  bulk.Paths = {a, b};
  bulk.DescriptionChange = Typed("mine", both.DescriptionSummary);
  ASSERT_TRUE(index.SaveMetadata(bulk).Success);
  EXPECT_EQ(column(a, "description"), "mine\n");
  EXPECT_EQ(column(b, "description"), "theirs\nmine\n");

  both = index.OpenMetadata({a, b});
  ASSERT_EQ(both.DescriptionSummary.State, fsvsMixed);
  set(a, [](TFSMetadataSaveRequest& r) { r.DescriptionChange = {fsmmSet, "theirs too"}; });
  bulk.DescriptionChange = Typed("all", both.DescriptionSummary);
  ASSERT_TRUE(index.SaveMetadata(bulk).Success);
  EXPECT_EQ(column(a, "description") + column(b, "description"), "all\nall\n");

  both = index.OpenMetadata({a, b});
  set(b, [](TFSMetadataSaveRequest& r) { r.ImportanceChange = {fsmmSet, 4}; });
  bulk.DescriptionChange = Typed("not saved", both.DescriptionSummary);
  bulk.ImportanceChange = {fsmmSet, 3, both.ImportanceSummary};
  TFSMetadataSaveResponse refused = index.SaveMetadata(bulk);
  EXPECT_FALSE(refused.Success);
  EXPECT_EQ(refused.ValidationErrors, TStrings {"Importance of " + b + " is now 4 (it was 2 when this was opened)"});
  EXPECT_EQ(column(a, "description || importance") + column(b, "description || importance"), "all2\nall4\n");

  ASSERT_EQ(::unlink(b.c_str()), 0);
  bulk.ImportanceChange.Loaded = refused.Session.ImportanceSummary;
  refused = index.SaveMetadata(bulk);
  EXPECT_FALSE(refused.Success);
  EXPECT_EQ(refused.ValidationErrors,
            (TStrings{"Path does not exist: " + b, "Cannot save metadata for missing path: " + b}));
  EXPECT_EQ(column(a, "description || importance"), "all2\n");
}

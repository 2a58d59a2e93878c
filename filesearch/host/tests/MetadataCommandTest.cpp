// The metadata editor's commands: the service over the real repository and
// database in-process for the many summary and validation cases, and the
// real worker program for the command's files and its one transaction.
#include "WorkerTestSupport.h"
#include "filesearch/host/HostBootstrap.h"
#include "filesearch/host/HostMetadataRepository.h"
#include "filesearch/sharedcore/FsHostContract.h"
#include "filesearch/sharedcore/FsMetadataService.h"
#include "base/FileIo.h"
#include "base/Strings.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace tarvon;
using namespace tarvon::fs;
using tarvon::fs::test::Field;
using tarvon::fs::test::RunWorker;
using tarvon::test::Sqlite3Cli;
using tarvon::test::WriteTextFile;

namespace {

using TStrings = std::vector<std::string>;

// The members are built in declaration order and each needs the one before it: the folder gives
// the database path, the database gives the connection, the repository wraps that connection and
// the service uses the repository. Reordering them would hand out references to objects not yet
// built; destruction runs the other way round.
struct TMetadataIndex {
  tarvon::test::TTempDir Home;
  std::string Db = Home / "index.db";
  THostDatabase Database = THostBootstrap::EnsureDatabaseReady(Db, true);
  THostMetadataRepository Repository {Database.Db()};
  TFSMetadataService Service {Repository};

  // Returns the full path, so a call can stand directly in a list of targets. Calling it again
  // with the same name rewrites that file.
  std::string File(const std::string& name, const std::string& text = "x") {
    WriteTextFile(Home / name, text);
    return Home / name;
  }
  // Opening a session needs a transaction because it also writes: a target without an item record
  // gets one. The commit follows even when the response reports errors, so records made for the
  // valid targets stay.
  TFSMetadataLoadResponse Open(const TStrings& paths) {
    TFSMetadataLoadResponse response;
    Database.Start();
    Service.LoadEditorSession(TFSMetadataLoadRequest {paths}, response);
    Database.Commit();
    return response;
  }
  // The request is taken by value so that its paths can be replaced without changing the caller's
  // copy. The commit runs whether or not validation passed, so a test that finds nothing written
  // proves that the service itself held back, not that a rollback hid the writes.
  TFSMetadataSaveResponse Save(TFSMetadataSaveRequest request, const TStrings& paths) {
    request.Paths = paths;
    TFSMetadataSaveResponse response;
    Database.Start();
    Service.SaveEditorSession(request, response);
    Database.Commit();
    return response;
  }
  // Reads by the database's path and not through the fixture's own connection, so it sees only
  // what Open or Save has committed. The output has columns parted by a bar and a newline after
  // each row, hence the "\n" in the expected texts.
  std::string Sql(const std::string& sql) const { return Sqlite3Cli(Db, sql); }
};

TFSStringFieldChange SetText(const std::string& value) { return {fsmmSet, value}; }

TFSCustomFieldValueChange SetField(const std::string& name, const std::string& value) {
  return {name, fsmmSet, value};
}

}  // namespace

TEST(MetadataSessions, SummariesFoldEveryTarget) {
  // One case: first edits a.txt, second edits b.txt, and check looks at the session opened over
  // both.
  struct Case {
    const char* name;
    std::function<void(TFSMetadataSaveRequest&)> first, second;
    std::function<void(const TFSMetadataLoadResponse&)> check;
  };
  // These helpers return closures that outlive the call, so they capture by copy. Here only the
  // pointer is copied, which is enough because the cases pass string literals.
  auto description = [](const char* text) {
    return [=](TFSMetadataSaveRequest& r) { r.DescriptionChange = SetText(text); };
  };
  auto importance = [](int value) {
    return [=](TFSMetadataSaveRequest& r) { r.ImportanceChange = {fsmmSet, value}; };
  };
  auto tags = [](TStrings names) { return [=](TFSMetadataSaveRequest& r) { r.TagsToAdd = names; }; };
  auto custom = [](const char* value) {
    return [=](TFSMetadataSaveRequest& r) { r.CustomFieldChanges = {SetField("color", value)}; };
  };
  auto nothing = [](TFSMetadataSaveRequest&) {};
  // The value defaults to empty, so the mixed and empty cases also assert that no target's own
  // text leaks into the summary.
  auto state = [](TFSValueState expected, const std::string& value = "") {
    return [=](const TFSMetadataLoadResponse& s) {
      EXPECT_EQ(s.DescriptionSummary.State, expected);
      EXPECT_EQ(s.DescriptionSummary.Value, value);
    };
  };
  // A failed ASSERT_EQ leaves only this lambda, not the test, but that is enough to keep the lines
  // below from indexing an empty list. The field is expected in the summaries even where one
  // target has no value for it.
  auto colour = [](TFSValueState expected, const std::string& value = "") {
    return [=](const TFSMetadataLoadResponse& s) {
      ASSERT_EQ(s.CustomFieldSummaries.size(), 1u);
      EXPECT_EQ(s.CustomFieldSummaries[0].Definition.FieldName, "color");
      EXPECT_EQ(s.CustomFieldSummaries[0].State, expected);
      EXPECT_EQ(s.CustomFieldSummaries[0].Value, value);
    };
  };
  // Three rules are pinned here. Descriptions compare exactly, so case matters and outer spaces
  // are kept, but one of spaces alone counts as empty. A value on one target and none on the other
  // is mixed, whichever comes first. A custom value that was set to empty text still counts as a
  // value, so two of them give single and not empty.
  const std::vector<Case> cases = {
      {"same description", description(" Same "), description(" Same "), state(fsvsSingle, " Same ")},
      {"descriptions differing in case", description("Same"), description("same"), state(fsvsMixed)},
      {"blank description on both", description("   "), description("   "), state(fsvsEmpty)},
      {"no description anywhere", nothing, nothing, state(fsvsEmpty)},
      {"description on one only", description("x"), nothing, state(fsvsMixed)},
      {"importance on one only", importance(3), nothing,
       [](const TFSMetadataLoadResponse& s) { EXPECT_EQ(s.ImportanceSummary.State, fsvsMixed); }},
      {"importance 0 on both", importance(0), importance(0),
       [](const TFSMetadataLoadResponse& s) {
         // Zero is a stored importance, distinct from having none, so the state must be single.
         // The favorite flag was not touched by the same saves and must stay empty.
         EXPECT_EQ(s.ImportanceSummary.State, fsvsSingle);
         EXPECT_EQ(s.ImportanceSummary.Value, 0);
         EXPECT_EQ(s.IsFavoriteSummary.State, fsvsEmpty);
       }},
      {"tags", tags({"Red", "blue"}), tags({"red"}),
       [](const TFSMetadataLoadResponse& s) {
         // Tags of different targets are matched without regard to case, and the first spelling
         // wins: a.txt has Red and blue, b.txt has red, so the common tag is Red and the union
         // does not list red again.
         EXPECT_EQ(s.CommonTags, TStrings({"Red"}));
         EXPECT_EQ(s.AllTags, TStrings({"Red", "blue"}));
         // Two tag rows: the vocabulary is case-sensitive.
         EXPECT_EQ(s.KnownTags, TStrings({"Red", "blue", "red"}));
       }},
      {"custom value on the first only", custom("teal"), nothing, colour(fsvsMixed)},
      {"custom value on the second only", nothing, custom("teal"), colour(fsvsMixed)},
      {"same custom value", custom("teal"), custom("teal"), colour(fsvsSingle, "teal")},
      {"empty custom value on both", custom(""), custom(""), colour(fsvsSingle, "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh index for each case keeps tags and field definitions of one case out of the next;
    // the expected known tags and the single custom field depend on that.
    TMetadataIndex index;
    const std::string a = index.File("a.txt"), b = index.File("b.txt");
    TFSMetadataSaveRequest define;
    define.NewCustomFields = {Field("color", fscfkText)};
    // The field is defined in a save of a.txt alone, yet b.txt can be given a value below:
    // definitions belong to the index, not to a target. It must come first, as a value for an
    // unknown field fails validation.
    ASSERT_TRUE(index.Save(define, {a}).Success);
    TFSMetadataSaveRequest first, second;
    c.first(first);
    c.second(second);
    // A case that changes nothing still saves an empty request here, and that must succeed too.
    ASSERT_TRUE(index.Save(first, {a}).Success);
    ASSERT_TRUE(index.Save(second, {b}).Success);
    const TFSMetadataLoadResponse session = index.Open({a, b});
    EXPECT_TRUE(session.Success);
    EXPECT_EQ(session.Message, "Loaded metadata for 2 paths.");
    ASSERT_EQ(session.Targets.size(), 2u);
    c.check(session);
  }
}

TEST(MetadataSessions, TargetsAreResolvedOnceAndMissingOnesReported) {
  TMetadataIndex index;
  const std::string a = index.File("a.txt");
  ASSERT_TRUE(ForceDirectories(index.Home / "Folder"));

  // The trailing slash is dropped when the path is resolved, so both spellings become one target
  // and the message counts 1 path.
  TFSMetadataLoadResponse one = index.Open({a + "/", a});
  EXPECT_TRUE(one.Success);
  EXPECT_EQ(one.Message, "Loaded metadata for 1 path.");
  ASSERT_EQ(one.Targets.size(), 1u);
  EXPECT_EQ(one.Targets[0].Kind, fsikFile);
  EXPECT_GT(one.Targets[0].ItemId, 0);
  EXPECT_EQ(index.Open({a}).Targets[0].ItemId, one.Targets[0].ItemId);  // one record, the same id
  EXPECT_EQ(index.Sql("SELECT COUNT(*) FROM fs_item"), "1\n");

  const std::string missing = index.Home / "gone.txt";
  // One missing path makes the whole response unsuccessful, but it keeps its place among the
  // targets, marked as not existing and with item id 0. The folder beside it is still resolved and
  // recorded.
  TFSMetadataLoadResponse mixed = index.Open({index.Home / "Folder", missing});
  EXPECT_FALSE(mixed.Success);
  ASSERT_EQ(mixed.Targets.size(), 2u);
  EXPECT_EQ(mixed.Targets[0].Kind, fsikFolder);
  EXPECT_FALSE(mixed.Targets[1].Exists);
  EXPECT_EQ(mixed.Targets[1].ItemId, 0);
  EXPECT_EQ(mixed.ValidationErrors, TStrings({"Path does not exist: " + missing}));
  EXPECT_EQ(index.Sql("SELECT COUNT(*) FROM fs_item"), "2\n");  // the folder's record, none for the missing path

  // Blank paths are dropped before resolving, which leaves no targets. That is an error of its
  // own, and the summaries still come back in their empty state.
  TFSMetadataLoadResponse none = index.Open({"", "   "});
  EXPECT_FALSE(none.Success);
  EXPECT_TRUE(none.Targets.empty());
  EXPECT_EQ(none.Message, "Loaded metadata for 0 paths.");
  EXPECT_EQ(none.ValidationErrors, TStrings({"At least one file or folder path is required."}));
  EXPECT_EQ(none.DescriptionSummary.State, fsvsEmpty);
}

TEST(MetadataSessions, SavesEveryFieldAndReadsLegacyValuesUntilThen) {
  TMetadataIndex index;
  const std::string a = index.File("a.txt");
  // The first open serves to create the item record, whose id the hand-written rows below must
  // refer to.
  const std::int64_t id = index.Open({a}).Targets[0].ItemId;
  index.Sql("INSERT INTO fs_metadata_value (item_id, field_name, field_value, updated_utc) VALUES (" +
            std::to_string(id) + ", 'title', 'Old title', 'x'), (" + std::to_string(id) + ", 'notes', 'Old notes', 'x')");
  // With no saved metadata for the item, the old 'title' row supplies the description and the
  // 'notes' row the notes.
  TFSMetadataLoadResponse legacy = index.Open({a});
  EXPECT_EQ(legacy.DescriptionSummary.Value, "Old title");
  EXPECT_EQ(legacy.NotesSummary.Value, "Old notes");

  TFSMetadataSaveRequest r;
  r.KeywordsChange = SetText("k1 k2");
  r.CategoryChange = SetText("Work");
  r.IsFavoriteChange = {fsmmSet, true};
  // Names are trimmed, blanks are dropped and repeats are found ignoring case: " urgent " becomes
  // urgent, "Urgent" repeats it and "" goes, so one tag is left.
  r.TagsToAdd = {" urgent ", "Urgent", ""};
  r.NewCustomFields = {Field("stage", fscfkSingleChoice, {"Draft", "Final"}, "Stage"),
                       Field("due", fscfkDate, {}, "Due")};
  // The values refer to fields defined in the same request, so definitions have to take effect
  // before values are checked. "final" matches the option "Final" ignoring case and is stored as
  // typed, as the session shows below.
  r.CustomFieldChanges = {SetField("stage", "final"), SetField("due", "2024-02-29")};
  TFSMetadataSaveResponse saved = index.Save(r, {a});
  ASSERT_TRUE(saved.Success) << (saved.ValidationErrors.empty() ? "" : saved.ValidationErrors[0]);
  EXPECT_EQ(saved.Message, "Saved metadata for 1 path.");
  const TFSMetadataLoadResponse& s = saved.Session;
  EXPECT_EQ(s.DescriptionSummary.Value, "Old title");  // kept, now in the metadata row
  EXPECT_EQ(s.KeywordsSummary.Value, "k1 k2");
  EXPECT_EQ(s.CategorySummary.Value, "Work");
  EXPECT_EQ(s.IsFavoriteSummary.State, fsvsSingle);
  EXPECT_TRUE(s.IsFavoriteSummary.Value);
  EXPECT_EQ(s.ImportanceSummary.State, fsvsEmpty);
  EXPECT_EQ(s.CommonTags, TStrings({"urgent"}));
  ASSERT_EQ(s.CustomFieldSummaries.size(), 2u);  // by display name
  // The request named stage first, but Due sorts before Stage, so index 0 holds the date and index
  // 1 the choice.
  EXPECT_EQ(s.CustomFieldSummaries[0].Value, "2024-02-29");
  EXPECT_EQ(s.CustomFieldSummaries[1].Definition.ChoiceOptions, TStrings({"Draft", "Final"}));
  EXPECT_EQ(s.CustomFieldSummaries[1].Value, "final");
  // An importance that was not set is stored as NULL and not as 0, which keeps "none" apart from a
  // chosen zero.
  EXPECT_EQ(index.Sql("SELECT importance IS NULL, is_favorite FROM fs_item_metadata"), "1|1\n");

  // Once saved, the legacy rows are no longer read; clearing and replacing work.
  TFSMetadataSaveRequest clear;
  // The old 'title' row is still in its table. If reading fell back to it whenever the description
  // is empty, "Old title" would return after this clear.
  clear.DescriptionChange = {fsmmClear, ""};
  clear.ImportanceChange = {fsmmSet, 0};
  // Replacing with no tags to add removes every tag from the item.
  clear.ReplaceTags = true;
  clear.CustomFieldChanges = {{"due", fsmmClear, ""}};
  // The same name with the same kind updates the stored definition in place, here its display name
  // and options.
  clear.NewCustomFields = {Field("stage", fscfkSingleChoice, {"A", "B"}, "Phase")};
  TFSMetadataSaveResponse cleared = index.Save(clear, {a});
  ASSERT_TRUE(cleared.Success);
  EXPECT_EQ(cleared.Session.DescriptionSummary.State, fsvsEmpty);
  EXPECT_EQ(cleared.Session.ImportanceSummary.State, fsvsSingle);
  EXPECT_EQ(cleared.Session.ImportanceSummary.Value, 0);
  EXPECT_TRUE(cleared.Session.CommonTags.empty());
  EXPECT_EQ(cleared.Session.KnownTags, TStrings({"urgent"}));  // the vocabulary keeps it
  // The options are stored in one column with CR LF after each, the last one included; the final
  // newline ends the output row.
  EXPECT_EQ(index.Sql("SELECT field_name, display_name, field_kind, choice_options FROM fs_custom_field "
                      "WHERE field_name = 'stage'"),
            "stage|Phase|single_choice|A\r\nB\r\n\n");
  // Only the cleared due value is gone. The stage value "final" stays although the new options are
  // A and B: changing a definition does not drop values already stored.
  EXPECT_EQ(index.Sql("SELECT COUNT(*) FROM fs_custom_field_value"), "1\n");
}

TEST(MetadataSessions, SaveValidationReportsEveryProblemAndWritesNothing) {
  struct Case {
    const char* name;
    std::function<void(TFSMetadataSaveRequest&)> build;
    TStrings errors;
  };
  // The error lists are compared whole, so order and repeats count. NOTES breaks three rules and
  // gets three messages, the second showing that reserved names match ignoring case. The 9 sent
  // with a cleared importance raises nothing, because the range applies only to a value being set.
  const std::vector<Case> cases = {
      {"importance above 5", [](auto& r) { r.ImportanceChange = {fsmmSet, 6}; }, {"Importance must be between 0 and 5."}},
      {"importance below 0", [](auto& r) { r.ImportanceChange = {fsmmSet, -1}; }, {"Importance must be between 0 and 5."}},
      {"clearing importance", [](auto& r) { r.ImportanceChange = {fsmmClear, 9}; }, {}},
      {"bad field names",
       [](auto& r) {
         r.NewCustomFields = {Field("Color", fscfkText), Field("tags", fscfkText), Field("NOTES", fscfkText, {}, " ")};
       },
       {"Custom field names must use lowercase letters, numbers, and underscores: Color",
        "Custom field name is reserved: tags",
        "Custom field names must use lowercase letters, numbers, and underscores: NOTES",
        "Custom field name is reserved: NOTES", "Custom field display name is required for NOTES"}},
      {"duplicate of another kind",
       [](auto& r) { r.NewCustomFields = {Field("size", fscfkText), Field("size", fscfkDate)}; },
       {"Custom field already exists with a different type: size",
        "Duplicate custom field definition in save request: size",
        "Custom field already exists with a different type: size"}},
      {"kind conflict with a stored field", [](auto& r) { r.NewCustomFields = {Field("mood", fscfkDate)}; },
       {"Custom field already exists with a different type: mood",
        "Custom field already exists with a different type: mood"}},
      {"choice without options and with blanks",
       [](auto& r) {
         // A message is given for each blank option, not for each field: c2 has " " and "", so it
         // is named twice, while "a" is accepted.
         r.NewCustomFields = {Field("c1", fscfkSingleChoice), Field("c2", fscfkSingleChoice, {"a", " ", ""})};
       },
       {"Single-choice fields must define at least one option: c1",
        "Single-choice fields cannot contain blank options: c2",
        "Single-choice fields cannot contain blank options: c2"}},
      {"values by kind",
       [](auto& r) {
         // Values are checked against the definitions in the same request, and the messages use
         // the display name, or the field name when no such field exists. 2023 is no leap year, so
         // February 29 fails. The unknown nope2 passes because its mode keeps the value and so
         // asks for nothing.
         r.NewCustomFields = {Field("flag", fscfkBoolean, {}, "Flag"), Field("pick", fscfkSingleChoice, {"One"}, "Pick"),
                              Field("when", fscfkDate, {}, "When")};
         r.CustomFieldChanges = {SetField("flag", "maybe"), SetField("pick", "two"), SetField("when", "2023-02-29"),
                                 SetField("nope", "x"), {"nope2", fsmmKeep, ""}};
       },
       {"Boolean custom field requires true or false: Flag", "Single-choice value is not allowed for Pick: two",
        "Date custom field requires YYYY-MM-DD: When", "Unknown custom field: nope"}},
      {"values that pass",
       [](auto& r) {
         // Booleans and choices are accepted in any case, mood is found among the stored fields,
         // and the text sent along with a clear is not checked against the field's kind.
         r.NewCustomFields = {Field("flag", fscfkBoolean), Field("pick", fscfkSingleChoice, {"One"})};
         r.CustomFieldChanges = {SetField("flag", "YES"), SetField("pick", "one"), SetField("mood", "any"),
                                 {"flag", fsmmClear, "junk"}};
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMetadataIndex index;
    const std::string a = index.File("a.txt");
    TFSMetadataSaveRequest seed;
    // This stored text field is what the kind conflict case clashes with and what the passing case
    // sets a value on.
    seed.NewCustomFields = {Field("mood", fscfkText)};
    ASSERT_TRUE(index.Save(seed, {a}).Success);
    const std::string before = index.Sql("SELECT * FROM fs_item_metadata; SELECT * FROM fs_custom_field");
    TFSMetadataSaveRequest r;
    // Each case also carries this valid change. If a save wrote its good parts before rejecting
    // the bad ones, the metadata table would differ from the copy taken above.
    r.DescriptionChange = SetText("written only when valid");
    c.build(r);
    TFSMetadataSaveResponse response = index.Save(r, {a});
    EXPECT_EQ(response.ValidationErrors, c.errors);
    EXPECT_EQ(response.Success, c.errors.empty());
    if (!c.errors.empty()) {
      EXPECT_EQ(response.Message, "Metadata save failed validation.");
      EXPECT_EQ(index.Sql("SELECT * FROM fs_item_metadata; SELECT * FROM fs_custom_field"), before);
    }
  }
  TMetadataIndex index;
  const std::string missing = index.Home / "gone.txt";
  // An empty request isolates the path check. The missing path is reported twice, once by
  // resolving it and once by the save, and the good a.txt beside it gets no metadata row either.
  TFSMetadataSaveResponse r = index.Save({}, {index.File("a.txt"), missing});
  EXPECT_EQ(r.ValidationErrors,
            TStrings({"Path does not exist: " + missing, "Cannot save metadata for missing path: " + missing}));
  EXPECT_EQ(index.Sql("SELECT COUNT(*) FROM fs_item_metadata"), "0\n");
}

// A save of a file that the index holds no item for yet (a first scan has
// not reached it) looks for the file's item under another name among the
// items of its file name, never through every item: with a tree's items
// indexed, reading them all kept the save under the index's write lock for
// a large part of a second. The work every statement does is counted by
// SQLite's own progress ticks, so the bound holds on any machine.
TEST(MetadataSessions, AFileNotIndexedYetIsLookedUpAmongItsNameOnly) {
  TMetadataIndex index;
  // The rows are unrelated to the saved file: their names run from f1 to f20000, so a look-up by
  // new.txt finds none of them while a read of all items would visit 20,000.
  index.Database.Db().Execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
      "INSERT INTO fs_item (normalized_path, display_path, item_kind, file_name, is_missing, created_utc, "
      "updated_utc) SELECT '/elsewhere/f' || i, '/elsewhere/f' || i, 1, 'f' || i, 0, '', '' FROM n");
  const std::string file = index.File("new.txt");
  // The count runs on over all statements of the save, so the limit is on their total. The 21st
  // tick returns 1, which makes SQLite interrupt the running statement.
  struct TTicks {
    int Count = 0;
  } ticks;
  // Reading the 20,000 items took 100 ticks of 1,000 steps, the look-up by
  // the name none: past 20 the statement is interrupted and the save fails.
  sqlite3_progress_handler(
      index.Database.Db().Handle(), 1000, [](void* t) { return ++static_cast<TTicks*>(t)->Count > 20 ? 1 : 0; },
      &ticks);
  TFSMetadataSaveRequest request;
  request.TagsToAdd = {"new"};
  TFSMetadataSaveResponse saved;
  // A non-fatal check, so the handler is removed on the next line even when the save throws. The
  // handler holds a pointer to ticks, which is destroyed before the index and its connection.
  EXPECT_NO_THROW(saved = index.Save(request, {file}));
  sqlite3_progress_handler(index.Database.Db().Handle(), 0, nullptr, nullptr);
  EXPECT_TRUE(saved.Success);
  // The tag must hang on a newly made item with the file's own path, not on one of the rows
  // inserted above.
  EXPECT_EQ(index.Sql("SELECT i.normalized_path, g.tag_name FROM fs_item_tag t JOIN fs_item i ON i.id = t.item_id JOIN fs_tag g ON g.id = t.tag_id"),
            file + "|new\n");
}

TEST(MetadataSessions, DateTexts) {
  // A year divisible by 100 is a leap year only if 400 divides it too, so 2000-02-29 passes and
  // 1900-02-29 fails. The format is strict as well: two digits for month and day, dashes, digits
  // only, and years from 0001. "+024-01-01" has the right length but a sign where a digit belongs.
  for (const char* good : {"2024-02-29", "2000-02-29", "0001-01-01", "9999-12-31"}) EXPECT_TRUE(FsIsValidDateText(good)) << good;
  for (const char* bad : {"2023-02-29", "1900-02-29", "2024-2-09", "2024-13-01", "0000-01-01", "2024/01/01",
                          "2024-01-00", "+024-01-01", "2024-04-31"})
    EXPECT_FALSE(FsIsValidDateText(bad)) << bad;
}

// Through the worker program: bulk tags over many targets, and a save that
// fails half-way writes nothing at all and no response.
TEST(MetadataCommands, BulkTagsAndAllOrNothingSaves) {
  tarvon::test::TTempDir home;
  // Only the path is chosen here; the worker's first save has to create the database itself.
  const std::string db = home / "index.db";
  TFSMetadataSaveRequest request;
  for (int i = 0; i < 1000; ++i) {
    request.Paths.push_back(home / ("f" + std::to_string(i) + ".txt"));
    WriteTextFile(request.Paths.back(), "x");
  }
  request.TagsToAdd = {"bulk", "second"};
  TFSHostContract::SaveMetadataSaveRequestToFile(request, home / "save.json");
  TProcessResult r = RunWorker({"metadata-save", "--request", home / "save.json", "--response", home / "saved.json",
                                "--db", db},
                               home.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.StdErr;
  TFSMetadataSaveResponse saved = TFSHostContract::LoadMetadataSaveResponseFromFile(home / "saved.json");
  EXPECT_TRUE(saved.Success);
  EXPECT_EQ(saved.Message, "Saved metadata for 1000 paths.");
  EXPECT_EQ(saved.Session.SchemaVersion, FS_SCHEMA_VERSION);
  EXPECT_EQ(saved.Session.DatabasePath, db);
  EXPECT_EQ(saved.Session.CommonTags, TStrings({"bulk", "second"}));
  // 1000 files with two tags each make 2000 links.
  EXPECT_EQ(Sqlite3Cli(db, "SELECT COUNT(*) FROM fs_item_tag"), "2000\n");

  TFSMetadataLoadRequest open;
  // The first and last targets show that the tags reached both ends of the batch, read back by a
  // separate run of the worker.
  open.Paths = {request.Paths[0], request.Paths[999]};
  TFSHostContract::SaveMetadataLoadRequestToFile(open, home / "open.json");
  ASSERT_EQ(RunWorker({"metadata-open", "--request", home / "open.json", "--response", home / "opened.json", "--db",
                       db},
                      home.Path())
                .ExitCode,
            0);
  EXPECT_EQ(TFSHostContract::LoadMetadataLoadResponseFromFile(home / "opened.json").CommonTags,
            TStrings({"bulk", "second"}));

  // The custom values go last in every item's save: a refusal there must
  // undo the metadata rows and tags already written for earlier items.
  Sqlite3Cli(db, "CREATE TRIGGER refuse BEFORE INSERT ON fs_custom_field_value BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Taken after the trigger is in place and before the refused save. The new mood definition would
  // raise the second count, and any description written for an earlier item the third.
  const std::string before = Sqlite3Cli(db, "SELECT COUNT(*) FROM fs_item_tag; SELECT COUNT(*) FROM fs_custom_field; "
                                            "SELECT COUNT(*) FROM fs_item_metadata WHERE description <> ''");
  request.ReplaceTags = true;
  request.DescriptionChange = SetText("never stored");
  request.NewCustomFields = {Field("mood", fscfkText)};
  request.CustomFieldChanges = {SetField("mood", "calm")};
  TFSHostContract::SaveMetadataSaveRequestToFile(request, home / "save.json");
  // The response goes to a new name: saved.json still exists from the first run and would hide
  // whether this run wrote one.
  r = RunWorker({"metadata-save", "--request", home / "save.json", "--response", home / "failed.json", "--db", db},
                home.Path());
  // The trigger's own text must reach the error output, which shows that the save failed at the
  // custom value and not at some earlier step.
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.StdErr.find("refused"), std::string::npos) << r.StdErr;
  EXPECT_FALSE(PathExists(home / "failed.json"));
  EXPECT_EQ(Sqlite3Cli(db, "SELECT COUNT(*) FROM fs_item_tag; SELECT COUNT(*) FROM fs_custom_field; "
                           "SELECT COUNT(*) FROM fs_item_metadata WHERE description <> ''"),
            before);
}

TEST(MetadataCommands, PathsThatDifferOnlyInCaseAreTwoTargets) {
  tarvon::test::TTempDir home;
  const std::string db = home / "index.db";
  // The third path is the first with a trailing slash, so three paths make two targets. The test
  // needs a file system that tells Case.txt from case.txt; otherwise the second write would
  // replace the first file.
  const TStrings paths = {home / "Case.txt", home / "case.txt", home / "Case.txt/"};
  WriteTextFile(paths[0], "upper");
  WriteTextFile(paths[1], "lower");
  TFSMetadataSaveRequest request;
  request.Paths = paths;
  request.DescriptionChange = SetText("both");
  TFSHostContract::SaveMetadataSaveRequestToFile(request, home / "save.json");
  TProcessResult r = RunWorker({"metadata-save", "--request", home / "save.json", "--response", home / "saved.json",
                                "--db", db},
                               home.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.StdErr;
  TFSMetadataSaveResponse saved = TFSHostContract::LoadMetadataSaveResponseFromFile(home / "saved.json");
  EXPECT_TRUE(saved.Success);
  EXPECT_EQ(saved.Message, "Saved metadata for 2 paths.");
  ASSERT_EQ(saved.Session.Targets.size(), 2u);
  // Targets keep the order of the request, and the repeated path does not add or move one.
  EXPECT_EQ(saved.Session.Targets[0].NormalizedPath, paths[0]);
  EXPECT_EQ(saved.Session.Targets[1].NormalizedPath, paths[1]);
  // SQLite's default ordering compares bytes, so the capital C comes before the small c and the
  // expected rows are in a fixed order.
  EXPECT_EQ(Sqlite3Cli(db, "SELECT i.display_path, m.description FROM fs_item i JOIN fs_item_metadata m "
                           "ON m.item_id = i.id ORDER BY i.display_path"),
            paths[0] + "|both\n" + paths[1] + "|both\n");
}

// A metadata save that meets a full index disk names it, where it said
// "database or disk is full", and keeps nothing of the save; a temporary
// folder with no room fails no save: what the save spills lies beside the
// index.
TEST(MetadataCommands, ASaveOnAFullDiskNamesTheDisk) {
  for (const bool temporary : {false, true}) {
    SCOPED_TRACE(temporary ? "temporary folder" : "index disk");
    tarvon::fs::test::TWorkerIndex index;
    // The index disk gets 4 MiB, as it must hold the whole index and a scan before it is filled;
    // the temporary folder gets only 64 KiB. The disk is built from the index's home folder, so it
    // has to be declared after the index.
    tarvon::test::TOtherFileSystemDir disk(index.Home.Path(), temporary ? 64 << 10 : 4 << 20);
    ASSERT_FALSE(disk.Path().empty()) << disk.Problem();
    // Has to come before the roots are saved, so that the database is created on the small disk.
    if (!temporary) index.Db = disk / "index.db";
    const std::string root = index.Home / "root";
    for (int i = 0; i < 50; ++i) WriteTextFile(root + "/f" + std::to_string(i) + ".txt", "x");
    ASSERT_TRUE(index.SaveRoots({tarvon::fs::test::Root(root)}).Success);
    // The scan runs while there is still room, so the items exist already and the later failure
    // belongs to the metadata save alone.
    EXPECT_EQ(index.Scan().ErrorCount, 0);
    // SQLite on Unix looks at SQLITE_TMPDIR and then TMPDIR for its temporary files, so both point
    // to the disk that is about to be full.
    if (temporary) index.Environment = {{"TMPDIR", disk.Path()}, {"SQLITE_TMPDIR", disk.Path()}};
    ASSERT_TRUE(tarvon::test::FillFileSystem(disk / "filler"));

    TFSMetadataSaveRequest request;
    for (int i = 0; i < 50; ++i) request.Paths.push_back(root + "/f" + std::to_string(i) + ".txt");
    request.TagsToAdd = {"holiday"};
    // 50 descriptions of 2000 bytes are 100,000 bytes, more than the 65,536 of the temporary disk
    // and too much for an index disk already filled up.
    request.DescriptionChange = {fsmmSet, std::string(2000, 'd')};
    // Request and response lie in the home folder, not on the filled disk, so writing them is not
    // what fails.
    TFSHostContract::SaveMetadataSaveRequestToFile(request, index.Home / "save.json");
    const TProcessResult r =
        index.Run({"metadata-save", "--request", index.Home / "save.json", "--response", index.Home / "saved.json"});
    // The searches below must run with the normal temporary folder again.
    index.Environment.clear();
    if (temporary) {
      EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
      EXPECT_EQ(index.Found("tag:holiday").size(), 50u);
    } else {
      EXPECT_EQ(r.ExitCode, 1);
      EXPECT_TRUE(StartsWith(r.StdErr, std::string(kFsWorkerName) + " error: The disk holding the index " + index.Db +
                                           " is full: "))
          << r.StdErr;
      // Room is made before searching, so that an empty result means the save left no tag behind
      // and not that the search met the full disk.
      ASSERT_EQ(::unlink((disk / "filler").c_str()), 0);
      EXPECT_TRUE(index.Found("tag:holiday").empty());
    }
  }
}

/*
 * Tests the JSON message files that TFSHostContract writes and reads. Sample builders fill records
 * that are written, compared with golden files, read back and written again, so a member lost or
 * swapped on either side changes the bytes. The other tests go the opposite way: they write small
 * handwritten JSON texts and check the defaults, the older member names and the errors the readers
 * give. Each test works in a temporary folder of its own and often reuses one file name for case
 * after case. FS_DATABASE_ROOTS decides whether the item details messages are read as well as
 * written.
 */
#include "filesearch/sharedcore/FsHostContract.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/testsupport/ContractDefaults.h"
#include "base/testsupport/TestSupport.h"

#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::fs;

namespace {

// File names are appended to this directly, so it has to end in a slash.
const std::string kGoldenDir = tarvon::test::SourcePath("filesearch/sharedcore/tests/golden/");

// Hidden files are listed too, and the order is whatever readdir gives. A folder that cannot be
// opened yields an empty list, which the caller's count check would report.
std::vector<std::string> FolderEntries(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(dir))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(dir);
  }
  return names;
}

// Used both as the open response and as the session inside the save response, so a change here can
// alter two golden files.
TFSMetadataLoadResponse SampleSession() {
  TFSMetadataLoadResponse s;
  s.Success = true;
  s.Message = "Loaded 2 item(s).";
  s.SchemaVersion = 7;
  s.DatabasePath = "/home/zoë/.local/share/Tarvon3/Ordane/ordane.db";
  s.ValidationErrors = {"Path not indexed: /tmp/x"};
  // The reference is last used before the second AddTarget below; a reference into a growing list
  // may not outlive such a call.
  TFSMetadataTarget& t = s.AddTarget();
  t.ItemId = 9007199254740993LL;  // beyond a double's exact integers
  t.OriginalPath = "/data/Fotos/Straße.jpg";
  t.NormalizedPath = "/data/Fotos/Straße.jpg";
  t.Kind = fsikFile;
  t.Exists = true;
  // Only the path is set, so this target carries the record's defaults for its other members.
  s.AddTarget().OriginalPath = "/data/写真";
  // The inner quotes make the writer escape the text. This line and the next two cover the three
  // states: single with a value, mixed and empty with none.
  s.DescriptionSummary = {fsvsSingle, "Holiday \"best\" shots"};
  s.NotesSummary = {fsvsMixed, ""};
  s.KeywordsSummary = {fsvsEmpty, ""};
  s.CategorySummary = {fsvsSingle, "Travel"};
  s.ImportanceSummary = {fsvsSingle, -3};
  s.IsFavoriteSummary = {fsvsSingle, true};
  // The three lists have one, two and three entries, so any two of them swapped by the writer or
  // the reader show up in the bytes.
  s.CommonTags = {"beach"};
  s.AllTags = {"beach", "sunset"};
  s.KnownTags = {"beach", "sunset", "work"};
  TFSCustomFieldValueSummary& c = s.AddCustomFieldSummary();
  // This is 2^32 + 1: an id squeezed through 32 bits would come back as 1.
  c.Definition.FieldId = 4294967297LL;
  c.Definition.FieldName = "rating";
  c.Definition.DisplayName = "Rating";
  c.Definition.FieldKind = fscfkSingleChoice;
  c.Definition.ChoiceOptions = {"good", "bad"};
  c.State = fsvsSingle;
  c.Value = "good";
  return s;
}

// Set, clear and keep each occur among the field changes, so every one of these modes passes
// through its text form and back.
TFSMetadataSaveRequest SampleSaveRequest() {
  TFSMetadataSaveRequest r;
  r.Paths = {"/data/a.txt", "/data/ü.txt"};
  r.DescriptionChange = {fsmmSet, "New description"};
  r.NotesChange = {fsmmClear, ""};
  r.KeywordsChange = {fsmmKeep, ""};
  r.CategoryChange = {fsmmSet, "Work"};
  r.ImportanceChange = {fsmmSet, 5};
  r.IsFavoriteChange = {fsmmSet, true};
  r.ReplaceTags = true;
  r.TagsToSet = {"a", "b"};
  r.TagsToAdd = {"c"};
  // An empty list must still be written as an array, since the reader refuses a request without
  // "remove".
  r.TagsToRemove = {};
  TFSCustomFieldDefinition& d = r.AddNewCustomField();
  d.FieldName = "project";
  d.DisplayName = "Project";
  d.FieldKind = fscfkText;
  // The change is tied to the new field above by the name "project"; neither record is given an id
  // here.
  TFSCustomFieldValueChange& v = r.AddCustomFieldChange();
  v.FieldName = "project";
  v.Mode = fsmmSet;
  v.Value = "Apollo";
  return r;
}

TFSSearchResponse SampleSearchResponse() {
  TFSSearchResponse r;
  r.Success = true;
  r.Message = "Search returned 1 result(s) within /data.";
  r.ParsedNameQueryText = "report tag:work";
  r.ParsedContentQueryText = "hello";
  TFSSearchResultItem& i = r.AddResult();
  // This is 2^33, which would become 0 in 32 bits.
  i.ItemId = 8589934592LL;
  i.DisplayPath = "/data/Report.pdf";
  i.NormalizedPath = "/data/Report.pdf";
  i.Kind = fsikFile;
  i.FileName = "Report.pdf";
  i.Extension = "pdf";
  i.Score = 2125;
  // Quotes and a comma inside one text: it has to come back as a single string, not as a list.
  i.MatchSummary = "\"exact filename\",tag";
  i.Category = "Work";
  i.HasImportance = true;
  i.Importance = 2;
  // The flag is true while the value is false, which keeps "known not to be a favorite" apart from
  // "not known".
  i.HasIsFavorite = true;
  i.IsFavorite = false;
  i.Tags = {"urgent", "work"};
  return r;
}

TFSItemDetailsResponse SampleItemDetails() {
  TFSItemDetailsResponse r;
  r.Success = true;
  r.Message = "";
  r.DisplayPath = "/data/img.jpg";
  r.Kind = fsikFile;
  // Above 2147483647, so a signed 32-bit id could not hold it.
  r.Job.ItemId = 3000000000LL;
  r.Job.DisplayPath = "/data/img.jpg";
  r.Job.State = fsejsFailed;
  r.Job.ExtractorKind = fsekImage;
  r.Job.SourceModifiedUtc = "2024-01-02T03:04:05Z";
  r.Job.SourceChangeKey = "2024-01-02T03:04:05.000000001Z 42";
  r.Job.AttemptCount = 3;
  r.Job.LastError = "Unsupported image.";
  r.Extraction.ExtractorKind = fsekImage;
  r.Extraction.HasImageWidth = true;
  r.Extraction.ImageWidth = 4000;
  r.Extraction.ExifDateUtc = "2023-07-01T12:00:00";
  r.Extraction.CameraModel = "Canon EOS";
  return r;
}

}  // namespace

// Each message is written byte for byte as its golden file, and reading the
// golden file back and writing it again gives the same bytes: every member is
// read into the field it was written from.
TEST(FsHostContract, GoldenMessagesWriteAndReadBack) {
  test::TTempDir dir;
  // One row per message type. Both functions work on file paths only, so the loop below needs to
  // know nothing of the record types.
  struct Row {
    const char* golden;
    std::function<void(const std::string&)> write;     // the record as the sender writes it
    std::function<void(const std::string&, const std::string&)> reread;  // read by the receiver, written again
  } rows[] = {
      {"metadata-open-request.json",
       [](const std::string& f) {
         TFSMetadataLoadRequest r;
         r.Paths = {"/data/a.txt", "/data/Ordner mit Leerzeichen"};
         TFSHostContract::SaveMetadataLoadRequestToFile(r, f);
       },
       [](const std::string& in, const std::string& out) {
         TFSHostContract::SaveMetadataLoadRequestToFile(TFSHostContract::LoadMetadataLoadRequestFromFile(in), out);
       }},
      {"metadata-open-response.json",
       [](const std::string& f) { TFSHostContract::SaveMetadataLoadResponseToFile(SampleSession(), f); },
       [](const std::string& in, const std::string& out) {
         TFSHostContract::SaveMetadataLoadResponseToFile(TFSHostContract::LoadMetadataLoadResponseFromFile(in), out);
       }},
      {"metadata-save-request.json",
       [](const std::string& f) { TFSHostContract::SaveMetadataSaveRequestToFile(SampleSaveRequest(), f); },
       [](const std::string& in, const std::string& out) {
         TFSHostContract::SaveMetadataSaveRequestToFile(TFSHostContract::LoadMetadataSaveRequestFromFile(in), out);
       }},
      {"metadata-save-response.json",
       [](const std::string& f) {
         // A refused save still carries a whole session, so the golden file covers errors and
         // session together.
         TFSMetadataSaveResponse r;
         r.Success = false;
         r.Message = "Metadata validation failed.";
         r.ValidationErrors = {"Importance must be between 0 and 5.", "Unknown custom field: x"};
         r.Session = SampleSession();
         TFSHostContract::SaveMetadataSaveResponseToFile(r, f);
       },
       [](const std::string& in, const std::string& out) {
         TFSHostContract::SaveMetadataSaveResponseToFile(TFSHostContract::LoadMetadataSaveResponseFromFile(in), out);
       }},
      {"search-request.json",
       [](const std::string& f) {
         TFSSearchRequest r;
         r.NameQueryText = "\"my docs\" ext:pdf";
         r.ContentQueryText = "hello world";
         r.BasePath = "/home/zoë/Documents";
         // Differs from the reader's default of 100, so a limit that was dropped on the way would
         // show after the second write.
         r.Limit = 250;
         TFSHostContract::SaveSearchRequestToFile(r, f);
       },
       [](const std::string& in, const std::string& out) {
         TFSHostContract::SaveSearchRequestToFile(TFSHostContract::LoadSearchRequestFromFile(in), out);
       }},
      {"search-response.json",
       [](const std::string& f) { TFSHostContract::SaveSearchResponseToFile(SampleSearchResponse(), f); },
       [](const std::string& in, const std::string& out) {
         TFSHostContract::SaveSearchResponseToFile(TFSHostContract::LoadSearchResponseFromFile(in), out);
       }},
#if FS_DATABASE_ROOTS
      {"item-details-request.json",
       [](const std::string& f) {
         TFSItemDetailsRequest r;
         // The largest signed 64-bit value; a reader that went through a double would round it up
         // to 2^63, out of range.
         r.ItemId = 9223372036854775807LL;
         TFSHostContract::SaveItemDetailsRequestToFile(r, f);
       },
       [](const std::string& in, const std::string& out) {
         TFSHostContract::SaveItemDetailsRequestToFile(TFSHostContract::LoadItemDetailsRequestFromFile(in), out);
       }},
#endif
      {"item-details-response.json",
       [](const std::string& f) { TFSHostContract::SaveItemDetailsResponseToFile(SampleItemDetails(), f); },
       [](const std::string& in, const std::string& out) {
#if FS_DATABASE_ROOTS
         TFSHostContract::SaveItemDetailsResponseToFile(TFSHostContract::LoadItemDetailsResponseFromFile(in), out);
#else
         // The copy also puts the second file in place, which the count of two files per row at
         // the end relies on.
         test::WriteTextFile(out, test::ReadTextFile(in));  // the file-system desk never reads it
#endif
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.golden);
    std::string written = dir / (std::string("w-") + row.golden);
    row.write(written);
    const std::string golden = kGoldenDir + row.golden;
    test::ExpectGolden(golden, test::ReadTextFile(written));
    std::string again = dir / (std::string("r-") + row.golden);
    // Reads the file just written, whose bytes the golden check has already compared.
    row.reread(written, again);
    EXPECT_EQ(test::ReadTextFile(again), test::ReadTextFile(golden));
    // Every member read when missing, mistyped or null: the reader's default;
    // a request's number that is present must be one.
    const bool request = std::string(row.golden).find("-request") != std::string::npos;
    // In a build without FS_DATABASE_ROOTS this message's reread only copies the file, so there is
    // no reader whose defaults could be checked.
    if (FS_DATABASE_ROOTS || std::string(row.golden) != "item-details-response.json")
      test::CheckReaderDefaults(golden, kGoldenDir + "defaults/" + row.golden, row.reread,
                                request ? test::TMistypedNumbers::NumbersRefused : test::TMistypedNumbers::TakeDefault);
  }
  // The save response carries its session in memory: nothing else is left.
  std::vector<std::string> left = FolderEntries(dir.Path());
  // One "w-" and one "r-" file per row. The row count depends on the build, hence the size of the
  // array; a helper file left behind by a writer would raise the number.
  EXPECT_EQ(left.size(), 2 * std::size(rows));
  for (const std::string& name : left) EXPECT_EQ(name.find(".session."), std::string::npos) << name;
}

// The columns after the JSON are the values expected from the reader. "queryText" is the older
// name of "nameQueryText" and counts only when the newer one is absent; texts that are null or of
// another type read as empty. A negative limit such as -5 is passed on as it stands. 4294967296 is
// 2^32 and has to be refused: cut to 32 bits it would become 0, which is itself a limit the reader
// accepts.
TEST(FsHostContract, SearchMessagesDefaultsAndOlderNames) {
  test::TTempDir dir;
  struct Row {
    const char* json;
    const char* name;
    const char* content;
    const char* base;
    int limit;  // -1: the request is refused
  } requests[] = {
      {"{}", "", "", "", 100},
      {R"({"queryText":"report"})", "report", "", "", 100},
      {R"({"queryText":"old","nameQueryText":"new"})", "new", "", "", 100},
      {R"({"limit":0,"basePath":"/x"})", "", "", "/x", 0},
      {R"({"contentQueryText":7,"nameQueryText":null})", "", "", "", 100},
      {R"({"limit":-5,"contentQueryText":"héllo wörld"})", "", "héllo wörld", "", -5},
      // A limit that is no whole number is not read as some other limit.
      {R"({"limit":"50"})", "", "", "", -1},
      {R"({"limit":4294967296})", "", "", "", -1},
      {R"({"limit":1.5})", "", "", "", -1},
      {R"({"limit":null})", "", "", "", -1},
  };
  for (const Row& row : requests) {
    SCOPED_TRACE(row.json);
    test::WriteTextFile(dir / "req.json", row.json);
    // Since -1 marks a refusal, a request whose limit really is -1 cannot be put in this table.
    if (row.limit == -1) {
      try {
        TFSHostContract::LoadSearchRequestFromFile(dir / "req.json");
        // Reached only when the read did not throw. It records the failure and lets the remaining
        // rows run.
        ADD_FAILURE() << "read";
      } catch (const EError& e) {
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. The bounds that follow "from " are left out of the comparison.
        EXPECT_EQ(std::string(e.what()).rfind("JSON member \"limit\" must be a whole number from ", 0), 0u) << e.what();
      }
      continue;
    }
    TFSSearchRequest r = TFSHostContract::LoadSearchRequestFromFile(dir / "req.json");
    EXPECT_EQ(r.NameQueryText, row.name);
    EXPECT_EQ(r.ContentQueryText, row.content);
    EXPECT_EQ(r.BasePath, row.base);
    EXPECT_EQ(r.Limit, row.limit);
  }

  // A byte order mark and CRLF line ends must not stop the reader. The brace may follow \xBF in
  // the same literal because it is no hex digit; a digit or a letter from a to f there would be
  // drawn into the escape.
  test::WriteTextFile(dir / "resp.json", "\xEF\xBB\xBF{\r\n\"parsedQueryText\":\"old\",\r\n\"results\":[{}]}\r\n");
  TFSSearchResponse response = TFSHostContract::LoadSearchResponseFromFile(dir / "resp.json");
  EXPECT_FALSE(response.Success);
  EXPECT_EQ(response.ParsedNameQueryText, "old");
  // ASSERT, not EXPECT: the next lines index the first result. The empty object in the list still
  // counts as a result, with its members at their defaults.
  ASSERT_EQ(response.Results.size(), 1u);
  EXPECT_EQ(response.Results[0].Kind, fsikUnknown);
  EXPECT_TRUE(response.Results[0].Tags.empty());
  // With both names present the newer one wins, as it does for requests.
  test::WriteTextFile(dir / "resp.json", R"({"parsedQueryText":"old","parsedNameQueryText":"new","results":[]})");
  EXPECT_EQ(TFSHostContract::LoadSearchResponseFromFile(dir / "resp.json").ParsedNameQueryText, "new");
}

// Missing required arrays and objects, and optional ones of the wrong type,
// fail the read; optional scalars never do.
TEST(FsHostContract, RequiredMembersAndWrongTypes) {
  test::TTempDir dir;
  std::string file = dir / "m.json";
  // The pieces below end with the object's closing brace, so a row opens the object, puts its own
  // members first and appends a tail. A row that tests a missing member spells out that part
  // itself.
  const std::string fields =
      R"("fields":{"description":{},"notes":{},"keywords":{},"category":{},"importance":{},"isFavorite":{}})";
  const std::string loadTail = fields + R"(,"tags":{"common":[],"all":[],"known":[]},"customFields":[]})";
  const std::string saveTail = fields + R"(,"tags":{"set":[],"add":[],"remove":[]},)" +
                               R"("newCustomFields":[],"customFieldChanges":[]})";
  using TLoad = std::function<void(const std::string&)>;
  // The loaded records are thrown away; these wrappers give the readers one common type, and only
  // whether they throw matters here.
  TLoad loadRequest = [](const std::string& f) { TFSHostContract::LoadMetadataLoadRequestFromFile(f); };
  TLoad loadResponse = [](const std::string& f) { TFSHostContract::LoadMetadataLoadResponseFromFile(f); };
  TLoad saveRequest = [](const std::string& f) { TFSHostContract::LoadMetadataSaveRequestFromFile(f); };
  TLoad saveResponse = [](const std::string& f) { TFSHostContract::LoadMetadataSaveResponseFromFile(f); };
  TLoad searchRequest = [](const std::string& f) { TFSHostContract::LoadSearchRequestFromFile(f); };
  TLoad searchResponse = [](const std::string& f) { TFSHostContract::LoadSearchResponseFromFile(f); };
  TLoad detailsRequest = [](const std::string& f) { TFSHostContract::LoadItemDetailsRequestFromFile(f); };
  // error: a part of the message the read fails with; empty when it succeeds.
  struct Row {
    TLoad load;
    std::string json;
    const char* error;
  } rows[] = {
      {loadRequest, "{}", "\"paths\" must be an array"},
      {loadRequest, R"({"paths":"a"})", "\"paths\" must be an array"},
      {loadRequest, R"({"paths":[]})", ""},
      {loadRequest, "[]", "must hold an object"},
      {loadRequest, "{\"paths\":[", "Invalid JSON"},
      {loadResponse, "{}", "\"targets\" must be an array"},
      {loadResponse, R"({"targets":[],)" + loadTail, ""},
      {loadResponse, R"({"targets":[], "validationErrors":null,)" + loadTail, "\"validationErrors\" must be an array"},
      {loadResponse, R"({"targets":[1],)" + loadTail, "\"targets\" must be an array of objects"},
      {loadResponse, R"({"targets":[],"fields":{"description":{},"notes":{},"keywords":{},"category":{},)"
                     R"("importance":{}},"tags":{"common":[],"all":[],"known":[]},"customFields":[]})",
       "\"isFavorite\" must be an object"},
      {loadResponse, R"({"targets":[],)" + fields + R"(,"tags":{"common":[],"all":[]},"customFields":[]})",
       "\"known\" must be an array"},
      {loadResponse, R"({"targets":[],)" + fields + R"(,"tags":{"common":[],"all":[],"known":[]},)" +
                         R"("customFields":[{"state":"single"}]})",
       "\"definition\" must be an object"},
      {saveRequest, R"({"paths":[],)" + saveTail, ""},
      {saveRequest, R"({"paths":[],)" + fields + R"(,"tags":{"set":[],"add":[]},)" +
                        R"("newCustomFields":[],"customFieldChanges":[]})",
       "\"remove\" must be an array"},
      {saveRequest, R"({"paths":[],)" + fields + R"(,"tags":{"set":[],"add":[],"remove":[]},)" +
                        R"("newCustomFields":[]})",
       "\"customFieldChanges\" must be an array"},
      {saveResponse, "{}", ""},
      {saveResponse, R"({"session":[]})", "\"session\" must be an object"},
      {saveResponse, R"({"session":{}})", "\"targets\" must be an array"},
      {searchRequest, "{}", ""},
      {searchResponse, "{}", "\"results\" must be an array"},
      {searchResponse, R"({"results":{}})", "\"results\" must be an array"},
      {detailsRequest, "{}", ""},
      {detailsRequest, "", "Invalid JSON"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    test::WriteTextFile(file, row.json);
    // Stays empty when the read succeeds. An exception of another type than EError is not caught
    // and fails the test.
    std::string error;
    try {
      row.load(file);
    } catch (const EError& e) {
      error = e.what();
    }
    // Success needs its own comparison: an empty text is found in every message, so the search
    // alone would let an unexpected error pass.
    if (*row.error == 0) EXPECT_EQ(error, "");
    else EXPECT_NE(error.find(row.error), std::string::npos) << error;
  }
  // A file that does not exist raises the same error type as one with bad content.
  EXPECT_THROW(TFSHostContract::LoadSearchRequestFromFile(dir / "absent.json"), EError);
}

// One save request mixes missing, upper-case and unknown values below the top level; the later
// blocks take up lists and absent objects. The record from the first read is kept and checked to
// the end, although its file is rewritten in between.
TEST(FsHostContract, NestedDefaults) {
  test::TTempDir dir;
  test::WriteTextFile(dir / "save.json",
                      R"({"paths":["/a"],"fields":{"description":{"value":"d"},"notes":{"mode":"CLEAR"},)"
                      R"("keywords":{"mode":"bogus"},"category":{},"importance":{"mode":"set"},)"
                      R"("isFavorite":{"mode":"set","value":true}},"tags":{"set":["x"],"add":[],"remove":[]},)"
                      R"("newCustomFields":[{"fieldName":"f"}],"customFieldChanges":[{"fieldName":"f"}]})");
  TFSMetadataSaveRequest r = TFSHostContract::LoadMetadataSaveRequestFromFile(dir / "save.json");
  // The value was given without a mode: the mode falls back to keep, yet the value is still read.
  EXPECT_EQ(r.DescriptionChange.Mode, fsmmKeep);
  EXPECT_EQ(r.DescriptionChange.Value, "d");
  // "CLEAR" is matched without regard to case, whereas the unknown "bogus" in the next check falls
  // back to keep.
  EXPECT_EQ(r.NotesChange.Mode, fsmmClear);
  EXPECT_EQ(r.KeywordsChange.Mode, fsmmKeep);
  EXPECT_EQ(r.ImportanceChange.Mode, fsmmSet);
  EXPECT_EQ(r.ImportanceChange.Value, 0);  // missing: the default
  // A string where a number belongs refuses the save, naming the member.
  std::string text = test::ReadTextFile(dir / "save.json");
  // 27 is the length of the searched text, from the quote before importance to the closing brace,
  // so the two must be changed together. If the text were not found, replace would throw.
  text.replace(text.find(R"("importance":{"mode":"set"})"), 27, R"("importance":{"mode":"set","value":"7"})");
  test::WriteTextFile(dir / "save.json", text);
  try {
    TFSHostContract::LoadMetadataSaveRequestFromFile(dir / "save.json");
    ADD_FAILURE() << "read";
  } catch (const EError& e) {
    // The whole message is compared, so the dotted path to the nested member and both bounds of a
    // signed 32-bit integer are part of the contract.
    EXPECT_EQ(std::string(e.what()),
              "JSON member \"fields.importance.value\" must be a whole number from -2147483648 to 2147483647.");
  }
  EXPECT_TRUE(r.IsFavoriteChange.Value);
  // The missing flag reads as false even though the set list holds a tag; the reader does not
  // infer one from the other.
  EXPECT_FALSE(r.ReplaceTags);
  EXPECT_EQ(r.TagsToSet, std::vector<std::string>{"x"});
  ASSERT_EQ(r.NewCustomFields.size(), 1u);
  EXPECT_EQ(r.NewCustomFields[0].FieldKind, fscfkText);
  EXPECT_TRUE(r.NewCustomFields[0].ChoiceOptions.empty());
  ASSERT_EQ(r.CustomFieldChanges.size(), 1u);
  EXPECT_EQ(r.CustomFieldChanges[0].Mode, fsmmKeep);

  // A definition read into a used record keeps no old options.
  TFSCustomFieldDefinition definition;
  // The record starts with an old option so that appending would show. The second read, from an
  // object without the member, has to empty the list as well.
  definition.ChoiceOptions = {"old"};
  TFSHostContract::ReadCustomFieldDefinitionJson(Json::parse(R"({"choiceOptions":["new"]})"), definition);
  EXPECT_EQ(definition.ChoiceOptions, std::vector<std::string>{"new"});
  TFSHostContract::ReadCustomFieldDefinitionJson(Json::object(), definition);
  EXPECT_TRUE(definition.ChoiceOptions.empty());

  // Elements of a text list that are not texts are passed over.
  test::WriteTextFile(dir / "open.json", R"({"paths":["/a",5,null,{"p":"/c"},"/b"]})");
  // The order of the remaining texts is kept. The parentheses around the vector are needed because
  // the macro would otherwise split its arguments at the comma inside the braces.
  EXPECT_EQ(TFSHostContract::LoadMetadataLoadRequestFromFile(dir / "open.json").Paths,
            (std::vector<std::string>{"/a", "/b"}));

  // A save response without a session keeps the empty one it was made with.
  test::WriteTextFile(dir / "resp.json", R"({"success":true,"message":"Saved."})");
  TFSMetadataSaveResponse saved = TFSHostContract::LoadMetadataSaveResponseFromFile(dir / "resp.json");
  EXPECT_TRUE(saved.Success);
  EXPECT_EQ(saved.Session.SchemaVersion, 0);
  EXPECT_TRUE(saved.Session.Targets.empty());

#if FS_DATABASE_ROOTS
  // Only the kind is given, in upper case. The absent job and extraction keep their defaults,
  // pending and none.
  test::WriteTextFile(dir / "details.json", R"({"success":true,"kind":"FOLDER"})");
  TFSItemDetailsResponse details = TFSHostContract::LoadItemDetailsResponseFromFile(dir / "details.json");
  EXPECT_EQ(details.Kind, fsikFolder);
  EXPECT_EQ(details.Job.State, fsejsPending);
  EXPECT_EQ(details.Extraction.ExtractorKind, fsekNone);
  test::WriteTextFile(dir / "details.json", R"({"job":"none"})");
  // A job may be absent, but one that is not an object fails the read.
  EXPECT_THROW(TFSHostContract::LoadItemDetailsResponseFromFile(dir / "details.json"), EError);
#endif
}

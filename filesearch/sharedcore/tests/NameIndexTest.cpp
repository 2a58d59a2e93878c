#include "FsTestIndex.h"
#include "filesearch/sharedcore/FsSchema.h"
#include "filesearch/sharedcore/FsSearchIndex.h"
#include "filesearch/sharedcore/FsSearchService.h"
#include "filesearch/sharedcore/FsSqliteSearchRepository.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

using namespace tarvon;
using namespace tarvon::fs;
using tarvon::fs::test::TTestIndex;
using tarvon::fs::test::TTestItem;

namespace {

// The full read: the index reader without its name index and without a
// scope in its statements, so every search reads every item and the search
// service alone decides.
class TPlainReader : public TFSSqliteSearchRepository {
public:
  using TFSSqliteSearchRepository::TFSSqliteSearchRepository;
  bool ScopesInSql(const std::string&) const override { return false; }
  void VisitNarrowedSearchDocuments(const std::string& base, const TFSSearchNarrowing&,
                                    const TFSSearchDocumentVisitor& visit) override {
    Visited = 0;
    TFSSqliteSearchRepository::VisitNarrowedSearchDocuments(base, TFSSearchNarrowing(), [&](const TFSSearchDocument& d) {
      ++Visited;
      visit(d);
    });
  }
  std::size_t Visited = 0;
};

// The index reader, counting the documents it hands on and naming the plan
// it read them by.
class TCountingReader : public TFSSqliteSearchRepository {
public:
  using TFSSqliteSearchRepository::TFSSqliteSearchRepository;
  void VisitNarrowedSearchDocuments(const std::string& base, const TFSSearchNarrowing& narrowing,
                                    const TFSSearchDocumentVisitor& visit) override {
    const TReadPlan plan = PlanRead(base, narrowing);
    Plan = plan.Kind;
    AskedNameIndex = plan.Candidates.has_value();
    Visited = 0;
    TFSSqliteSearchRepository::VisitNarrowedSearchDocuments(base, narrowing, [&](const TFSSearchDocument& d) {
      ++Visited;
      visit(d);
    });
  }
  std::size_t Visited = 0;
  TReadPlan::TKind Plan = TReadPlan::TKind::Whole;
  bool AskedNameIndex = false;
};

TFSSearchResponse SearchWith(IFSSearchRepository& repository, const std::string& name, const std::string& content = "",
                      const std::string& base = "") {
  TFSSearchService service(repository);
  TFSSearchRequest request;
  request.NameQueryText = name;
  request.ContentQueryText = content;
  request.BasePath = base;
  request.Limit = 40;
  TFSSearchResponse response;
  service.ExecuteSearch(request, response);
  return response;
}

// Everything a person sees of a response, in order (an item's tags too).
std::string DescribeWhole(const TFSSearchResponse& response) {
  std::string text = response.Message + "\n";
  for (const TFSSearchResultItem& r : response.Results)
    text += std::to_string(r.ItemId) + " " + std::to_string(r.Score) + " " + r.DisplayPath + " " + r.MatchSummary +
            " [" + Join(r.Tags, ",") + "]\n";
  return text;
}

const char* const kWords[] = {"report", "Invoice", "summary", "draft", "notes", "photo", "budget", "plan",
                              "Résumé", "naïve", "50%", "a_b", "my docs", "export", "sort", "md"};
const char* const kExtensions[] = {"pdf", "PDF", "md", "txt", "", "tar.gz", "jpeg"};

// A few thousand items of every kind the reader meets: names in mixed case
// and outside ASCII, "%" and "_" in names, items whose stored name or
// extension is missing or differs from the path, normalised paths unlike the
// display path, missing items, and metadata, tags, extracted texts and
// custom values holding words no path holds.
void Fill(TTestIndex& index) {
  std::mt19937 random(43);
  auto pick = [&](auto& list) { return std::string(list[random() % std::size(list)]); };
  index.Db().Execute("BEGIN");
  for (int i = 0; i < 5000; ++i) {
    std::string folder = "/n/" + pick(kWords) + std::to_string(i % 37);
    std::string extension = pick(kExtensions);
    std::string name = pick(kWords) + (random() % 2 ? " " : "_") + pick(kWords) + std::to_string(i);
    TTestItem item{.Path = folder + "/" + name + (extension.empty() ? "" : "." + extension)};
    switch (i % 11) {
      case 0: item.Kind = fsikFolder; break;
      case 1: item.StoreNames = false; break;
      case 2: item.NormalizedPath = "/norm/" + std::to_string(i) + "/Quarterly"; break;
      case 3: item.Missing = true; break;
      case 4: item.Notes = "apollo landing " + pick(kWords); item.Favorite = random() % 2; break;
      case 5: item.Tags = {"urgentwork", pick(kWords)}; break;
      case 6: item.CustomValues = {{"project", "zephyr-" + pick(kWords)}}; break;
      case 7: item.Camera = "Canon EOS"; item.ExifDate = "2023-07-01T12:00:00"; item.Title = "Atlas"; break;
      case 8: item.Importance = static_cast<int>(random() % 4); item.Category = "ledger"; break;
      case 9: item.Preview = "the quick report of the day"; break;
      default: break;
    }
    index.Add(item);
  }
  index.Db().Execute("COMMIT");
  // Renames, removals and new items after the index exists: its triggers
  // queue them, and the queue has been folded in once on the way.
  index.Db().Execute("UPDATE fs_item SET display_path = display_path || '.moved', file_name = 'Relocated' "
                     "WHERE id % 13 = 0");
  index.Db().Execute("UPDATE fs_item SET extension = 'PDF' WHERE id % 17 = 0");
  index.Db().Execute("DELETE FROM fs_item WHERE id % 19 = 0");
  // Metadata of all kinds changed, added and removed after the index exists.
  index.Db().Execute("UPDATE fs_item_metadata SET notes = 'orbital ' || notes WHERE item_id % 3 = 0");
  index.Db().Execute("UPDATE fs_tag SET tag_name = 'criticalwork' WHERE tag_name = 'urgentwork'");
  index.Db().Execute("DELETE FROM fs_custom_field_value WHERE item_id % 4 = 0");
  index.Db().Execute("UPDATE fs_extracted_metadata SET title_like = 'Meridian' WHERE item_id % 5 = 0");
  // A rare item with tags and a custom value: few candidates, whose tags and
  // values are looked up rather than read with the whole tables.
  index.Add({.Path = "/late/brand new report.pdf", .Tags = {"solo", "urgentwork"}, .CustomValues = {{"project", "lone"}}});
}


}  // namespace

TEST(FsNameIndex, NarrowedSearchesEqualTheFullReadForEveryQuery) {
  tarvon::test::TTempDir dir;
  TTestIndex index(dir / "index.db");
  Fill(index);
  ASSERT_TRUE(TFSSearchIndex::IsComplete(index.Db()));

  using TPlan = TFSSqliteSearchRepository::TReadPlan::TKind;
  struct Row {
    std::string name, content, base;
    bool narrows;  // the name index or the path range takes part, so fewer items are read
    std::optional<TPlan> plan = std::nullopt;
  } rows[] = {
      {"report", "", "", true},          {"REPORT", "", "", true},       {"rep", "", "", true},
      {"por", "", "", true},             {"port_1", "", "", true},       {"50%", "", "", true},
      {"a_b", "", "", true},             {".pdf", "", "", true},         {"pdf", "", "", true},
      {"tar.gz", "", "", true},          {"quarterly", "", "", true},    {"relocated", "", "", true},
      {"apollo", "", "", true},          {"urgentwork", "", "", true},   {"zephyr", "", "", true},
      {"canon", "", "", true},           {"2023-07", "", "", true},      {"atlas", "", "", true},
      {"ledger", "", "", true},          {"\"my docs\"", "", "", true},  {"report summary", "", "", true},
      {"report ext:pdf", "", "", true},  {"report kind:folder", "", "", true},
      {"report tag:urgentwork", "", "", true},                           {"report", "quick", "", true},
      {"brand new", "", "", true},       {"nothing-holds-this", "", "", true},
      {"solo", "", "", true},            {"lone", "", "", true},
      {".md", "", "", false},            {"md", "", "", false},          {"résumé", "", "", false},
      {"file", "", "", false},           {"folder", "", "", false},      {"true", "", "", false},
      {"2", "", "", false},              {"*.pdf", "", "", false},       {"rep*", "", "", false},
      {"ext:pdf", "", "", false},        {"", "report", "", false},
      // Within a folder: a big one through the name index (or read whole
      // when nothing narrows), a small one through its path range alone.
      {"report", "", "/n", true, TPlan::Candidates},
      {"zephyr", "", "/n", true, TPlan::Candidates},
      {"report", "", "/", true, TPlan::Candidates},
      {"rep*", "", "/n", false, TPlan::WholeWithScopeTest},
      {"", "", "/n", false, TPlan::WholeWithScopeTest},
      {"", "report", "/n", false, TPlan::WholeWithScopeTest},
      {"", "", "/n/report3", true, TPlan::PathRange},
      {"report", "", "/n/report3", true, TPlan::PathRange},
      {"rep*", "", "/n/report3", true, TPlan::PathRange},
      {"quarterly", "", "/norm", true, TPlan::PathRange},
      {"relocated", "", "/n/plan5", true, TPlan::PathRange},
      {"orbital", "", "", true},         {"criticalwork", "", "", true}, {"meridian", "", "", true},
  };
  TCountingReader narrowed(index.Db());
  TPlainReader plain(index.Db());
  // With changes still queued, and with all of them folded in.
  ASSERT_GT(index.Db().QueryInt64("SELECT count(*) FROM fs_item_name_change").value_or(0), 0);
  for (bool folded : {false, true}) {
    if (folded) TFSSearchIndex::FoldChanges(index.Db());
    for (const Row& row : rows) {
      const std::string expected = DescribeWhole(SearchWith(plain, row.name, row.content, row.base));
      EXPECT_EQ(DescribeWhole(SearchWith(narrowed, row.name, row.content, row.base)), expected)
          << row.name << " within " << row.base;
      if (row.plan) {
        EXPECT_EQ(narrowed.Plan, *row.plan) << row.name << " within " << row.base;
        // A small folder answers from its path range without a look-up of a term.
        if (*row.plan == TPlan::PathRange) {
          EXPECT_FALSE(narrowed.AskedNameIndex) << row.name << " within " << row.base;
        }
      }
      if (!folded) continue;
      // Without the index a folder costs at most what the whole index does.
      if (row.narrows) EXPECT_LT(narrowed.Visited, plain.Visited / 2) << row.name << " within " << row.base;
      else EXPECT_GT(narrowed.Visited, plain.Visited / 2) << row.name << " within " << row.base;
    }
  }
}

TEST(FsNameIndex, BuiltOnUpgradeAndRebuiltWhenStale) {
  tarvon::test::TTempDir dir;
  const std::string path = dir / "index.db";
  auto find = [&](TSqliteDatabase& db, const std::string& needle) {
    TFSSearchNarrowing narrowing{{{needle}}};
    std::vector<std::string> found;
    TFSSqliteSearchRepository(db).VisitNarrowedSearchDocuments(
        "", narrowing, [&](const TFSSearchDocument& d) { found.push_back(d.DisplayPath); });
    return Join(found, ",");
  };
  {
    // A database of an earlier build: this schema version, items, no name index.
    TTestIndex index(path);
    fs::test::DropSearchIndexes(index.Db());
    index.Add({.Path = "/old/Annual Report.pdf"});
    index.Add({.Path = "/old/other.txt"});
    EXPECT_FALSE(TFSSearchIndex::IsComplete(index.Db()));
  }
  {
    TSqliteDatabase db(path);
    TFSSchema::EnsureSchema(db);
    EXPECT_TRUE(TFSSearchIndex::IsComplete(db));
    EXPECT_EQ(find(db, "report"), "/old/Annual Report.pdf");
    // A name index an earlier build made whole in one go, without the
    // build's mark and without a metadata index: the name index is taken as
    // it is (an entry only it holds stays), the metadata index is built.
    db.Execute("DROP TABLE fs_item_name_index_build");
    fs::test::DropSearchIndexes(db, true);
    db.Execute("INSERT INTO fs_item_name_index (rowid, name_text) VALUES (999999, 'sentinel')");
    db.Execute("INSERT INTO fs_item_metadata (item_id, notes, updated_utc) SELECT id, 'apollo', 'x' FROM fs_item "
               "WHERE file_name = 'other.txt'");
    EXPECT_TRUE(TFSSearchIndex::NamesReady(db));
    TFSSchema::EnsureSchema(db);
    EXPECT_TRUE(TFSSearchIndex::IsComplete(db));
    EXPECT_TRUE(TFSSearchIndex::MetadataReady(db));
    auto sentinel = [&] {
      return db.QueryInt64(R"(SELECT rowid FROM fs_item_name_index WHERE fs_item_name_index MATCH '"sen" AND "nel"')")
          .value_or(0);
    };
    EXPECT_EQ(sentinel(), 999999);
    EXPECT_EQ(find(db, "report"), "/old/Annual Report.pdf");
    EXPECT_EQ(find(db, "apollo"), "/old/other.txt");
    // A metadata trigger lost: only the metadata index is built again.
    db.Execute("DROP TRIGGER fs_item_meta_index_metadata_update");
    db.Execute("UPDATE fs_item_metadata SET notes = 'gemini'");
    TFSSchema::EnsureSchema(db);
    EXPECT_TRUE(TFSSearchIndex::IsComplete(db));
    EXPECT_EQ(sentinel(), 999999);
    EXPECT_EQ(find(db, "gemini"), "/old/other.txt");
    // A trigger lost (fs_item made again by another program): the index may
    // have missed changes, so it is not trusted and is built again.
    db.Execute("DROP TRIGGER fs_item_name_index_update");
    EXPECT_FALSE(TFSSearchIndex::IsComplete(db));
    db.Execute("UPDATE fs_item SET display_path = '/old/Annual Summary.pdf', file_name = 'Annual Summary.pdf' "
               "WHERE display_path = '/old/Annual Report.pdf'");
    TFSSchema::EnsureSchema(db);
    EXPECT_TRUE(TFSSearchIndex::IsComplete(db));
    EXPECT_EQ(find(db, "summary"), "/old/Annual Summary.pdf");
  }
}

TEST(FsNameIndex, BuiltInStepsWhileOthersWrite) {
  tarvon::test::TTempDir dir;
  TTestIndex index(dir / "index.db");
  TSqliteDatabase& db = index.Db();
  // A database of an earlier build, with more items than one step enters.
  fs::test::DropSearchIndexes(db);
  db.Execute(fs::test::AddManyItemsSql(60000));
  db.Execute("INSERT INTO fs_item_metadata (item_id, notes, updated_utc) SELECT id, 'memo ' || id, 'x' FROM fs_item "
             "WHERE id % 50 = 0");
  db.Execute("INSERT INTO fs_tag (tag_name) VALUES ('urgentwork')");
  db.Execute("INSERT INTO fs_item_tag (item_id, tag_id) SELECT id, (SELECT id FROM fs_tag) FROM fs_item "
             "WHERE id % 70 = 0");
  {
    TSqliteTransaction transaction(db);
    transaction.Start();
    TFSSearchIndex::Ensure(db);
    transaction.Commit();
  }
  ASSERT_TRUE(TFSSearchIndex::IsComplete(db));
  EXPECT_FALSE(TFSSearchIndex::NamesReady(db));
  ASSERT_TRUE(TFSSearchIndex::BuildStep(db));
  const std::int64_t mark = db.QueryInt64("SELECT built_up_to FROM fs_item_name_index_build").value_or(0);
  ASSERT_GT(mark, 0);
  ASSERT_LT(mark, 60000);

  // Other programs write between the steps: items the build has entered and
  // items it has not, renamed (some twice), removed and added, and a change
  // big enough to fold the queue on the way.
  const std::string below = std::to_string(mark / 2), above = std::to_string(mark + 100);
  db.Execute("UPDATE fs_item SET display_path = '/moved/zephyr one.txt', file_name = 'zephyr one.txt' WHERE id = " +
             below);
  db.Execute("UPDATE fs_item SET display_path = '/moved/zephyr two.txt', file_name = 'zephyr two.txt' WHERE id = " +
             above);
  db.Execute("UPDATE fs_item SET display_path = '/moved/zephyr three.txt', file_name = 'zephyr three.txt' WHERE id = " +
             above);
  db.Execute("DELETE FROM fs_item WHERE id IN (" + std::to_string(mark / 3) + ", " + std::to_string(mark + 200) + ")");
  db.Execute("UPDATE fs_item SET file_name = 'Quarterly ' || file_name WHERE id % 7 = 0");
  index.Add({.Path = "/late/zephyr report.pdf"});
  EXPECT_FALSE(TFSSearchIndex::NamesReady(db));
  TFSSearchIndex::FoldChanges(db);
  ASSERT_TRUE(TFSSearchIndex::BuildStep(db));
  db.Execute("UPDATE fs_item SET display_path = '/moved/zephyr four.txt', file_name = 'zephyr four.txt' WHERE id = " +
             std::to_string(mark + 300));
  // The metadata index is built after the names: the same between its steps.
  auto metadataMark = [&] { return db.QueryInt64("SELECT built_up_to FROM fs_item_meta_index_build").value_or(0); };
  while (metadataMark() == 0) ASSERT_TRUE(TFSSearchIndex::BuildStep(db));
  ASSERT_TRUE(TFSSearchIndex::NamesReady(db));
  ASSERT_FALSE(TFSSearchIndex::MetadataReady(db));
  const std::int64_t entered = metadataMark();
  ASSERT_LT(entered, 60000);
  db.Execute("UPDATE fs_item_metadata SET notes = 'zephyrnote kept' WHERE item_id IN (" + std::to_string(entered / 50 * 50) +
             ", " + std::to_string((entered / 50 + 2) * 50) + ")");
  db.Execute("DELETE FROM fs_item_metadata WHERE item_id = " + std::to_string(entered / 50 * 50 - 50));
  db.Execute("UPDATE fs_tag SET tag_name = 'renamedtag'");
  TTestItem tagged{.Path = "/late/tagged.txt", .Tags = {"solo"}, .CustomValues = {{"project", "lone"}}};
  index.Add(tagged);
  TFSSearchIndex::FoldChanges(db);
  db.Execute("INSERT INTO fs_item_metadata (item_id, keywords, updated_utc) VALUES (" + std::to_string(entered + 7) +
             ", 'zephyrnote late', 'x')");
  TFSSearchIndex::CompleteBuild(db);
  ASSERT_TRUE(TFSSearchIndex::MetadataReady(db));
  db.Execute("INSERT INTO fs_item_name_index (fs_item_name_index) VALUES ('integrity-check')");
  db.Execute("INSERT INTO fs_item_meta_index (fs_item_meta_index) VALUES ('integrity-check')");

  TCountingReader narrowed(db);
  TPlainReader plain(db);
  for (bool folded : {false, true}) {
    if (folded) TFSSearchIndex::FoldChanges(db);
    for (const char* query : {"zephyr", "zephyr three", "zephyr two", "quarterly", "report_3", "invoice", "_599",
                              "zephyrnote", "memo", "renamedtag", "urgentwork", "solo", "lone"}) {
      EXPECT_EQ(DescribeWhole(SearchWith(narrowed, query)), DescribeWhole(SearchWith(plain, query))) << query;
      EXPECT_LT(narrowed.Visited, plain.Visited / 2) << query;
    }
  }
}

// A root's path, left out of the name index's entries of its items, is never
// asked for: every search finds what a read of every item finds, whether the
// needle lies within the root's path, across its end, below it or outside
// it, with changes queued or folded in; and an index of an earlier build,
// whose entries hold whole paths, is kept as it is.
TEST(FsNameIndex, EntriesLeaveOutARootsPathAndSearchesStillFindEveryItem) {
  tarvon::test::TTempDir dir;
  TTestIndex index(dir / "index.db");
  TSqliteDatabase& db = index.Db();
  const std::string root = "/home/Alice/Documents";
  index.Add({.Path = "/home/Alice/notes.txt"});
  index.Add({.Path = "/srv/Documents/report.pdf"});
  auto leaveOut = [&](const std::string& prefix) {
    TSqliteTransaction transaction(db);
    transaction.Start();
    const bool taken = TFSSearchIndex::LeaveOutNamePrefix(db, prefix);
    transaction.Commit();
    return taken;
  };
  const struct {
    std::string Prefix;
    bool Taken;
  } prefixes[] = {
      {"/home/Alice", false},          // an item's entry holds it already
      {"/srv/Documents/report", false},
      {"/home/Al\xC3\xAF" "ce", false},  // outside ASCII: the index folds it its own way
      {"/ab", false},                  // nothing to save
      {root, true},
      {root, true},                    // twice: one row
  };
  for (const auto& row : prefixes) EXPECT_EQ(leaveOut(row.Prefix), row.Taken) << row.Prefix;
  EXPECT_EQ(db.QueryInt64("SELECT count(*) FROM fs_item_name_prefix").value_or(0), 1);

  index.Add({.Path = root, .Kind = fsikFolder});
  index.Add({.Path = root + "/Report 2024.pdf"});
  index.Add({.Path = root + "/Archive/old report.txt"});
  index.Add({.Path = root + "/Mixed Case.TXT", .NormalizedPath = "/home/alice/documents/mixed case.txt"});
  index.Add({.Path = root + "2/sibling.txt"});  // starts with the prefix, not below the root
  index.Add({.Path = root + "/gone.txt"});
  TFSSearchIndex::FoldChanges(db);
  // The entries hold only what lies beyond the root's path: a trigram of the
  // root's path alone finds only the items outside the root (and one whose
  // normalised path is not its display path).
  auto holding = [&](const std::string& trigram) {
    std::vector<std::string> paths;
    TSqliteStatement rows = db.Prepare(
        "SELECT i.display_path FROM fs_item i WHERE i.id IN (SELECT rowid FROM fs_item_name_index "
        "WHERE fs_item_name_index MATCH ?) ORDER BY i.display_path");
    rows.Bind(1, "\"" + trigram + "\"");
    while (rows.Step()) paths.push_back(rows.Text(0));
    return Join(paths, ",");
  };
  EXPECT_EQ(holding("ali"), "/home/Alice/Documents/Mixed Case.TXT,/home/Alice/notes.txt");
  EXPECT_EQ(holding("cum"), "/home/Alice/Documents/Mixed Case.TXT,/srv/Documents/report.pdf");
  // Changes after the items went in: moved out of the root and into it,
  // renamed, removed.
  db.Execute("UPDATE fs_item SET display_path = '/srv/Report 2024.pdf', normalized_path = '/srv/Report 2024.pdf' "
             "WHERE display_path = '" + root + "/Report 2024.pdf'");
  db.Execute("UPDATE fs_item SET display_path = '" + root + "/notes.txt', normalized_path = '" + root +
             "/notes.txt' WHERE display_path = '/home/Alice/notes.txt'");
  db.Execute("UPDATE fs_item SET display_path = '" + root + "/Archive/older report.txt', normalized_path = '" + root +
             "/Archive/older report.txt', file_name = 'older report.txt' WHERE file_name = 'old report.txt'");
  db.Execute("DELETE FROM fs_item WHERE display_path = '" + root + "/gone.txt'");

  TCountingReader narrowed(db);
  TPlainReader plain(db);
  for (bool folded : {false, true}) {
    if (folded) TFSSearchIndex::FoldChanges(db);
    for (const char* query : {"alice", "ALICE", "documents", "home/alice/documents", "ice/doc", "ents/rep",
                              "nts/Archive/old", "ments2/sib", "report", "REPORT 2024", "older", "notes", "mixed case",
                              "case.txt", "srv", "gone", "\"e/Al\""}) {
      EXPECT_EQ(DescribeWhole(SearchWith(narrowed, query)), DescribeWhole(SearchWith(plain, query))) << query;
    }
  }
  db.Execute("INSERT INTO fs_item_name_index (fs_item_name_index) VALUES ('integrity-check')");

  // An index of an earlier build: no prefix table, whole paths in its
  // entries. It is kept (an entry only it holds stays), searched alike, and
  // its items' changes are taken in as before.
  TTestIndex earlier(dir / "earlier.db");
  TSqliteDatabase& old = earlier.Db();
  for (const char* path : {"/home/Bob/report one.txt", "/home/Bob/report two.txt", "/home/Bob/notes.md"})
    earlier.Add({.Path = path});
  old.Execute("DROP TABLE fs_item_name_prefix");
  old.Execute("INSERT INTO fs_item_name_index (rowid, name_text) VALUES (999999, 'sentinel')");
  EXPECT_FALSE(TFSSearchIndex::IsComplete(old));
  EXPECT_TRUE(TFSSearchIndex::NamesReady(old));
  TCountingReader narrowedEarlier(old);
  TPlainReader plainEarlier(old);
  EXPECT_EQ(DescribeWhole(SearchWith(narrowedEarlier, "report")), DescribeWhole(SearchWith(plainEarlier, "report")));
  TFSSchema::EnsureSchema(old);
  EXPECT_TRUE(TFSSearchIndex::IsComplete(old));
  EXPECT_EQ(old.QueryInt64(R"(SELECT rowid FROM fs_item_name_index WHERE fs_item_name_index MATCH '"sen" AND "nel"')")
                .value_or(0),
            999999);
  old.Execute("UPDATE fs_item SET display_path = '/home/Bob/summary one.txt', file_name = 'summary one.txt' "
              "WHERE file_name = 'report one.txt'");
  old.Execute("DELETE FROM fs_item WHERE file_name = 'notes.md'");
  earlier.Add({.Path = "/home/Bob/late report.md"});
  TFSSearchIndex::FoldChanges(old);
  old.Execute("INSERT INTO fs_item_name_index (fs_item_name_index) VALUES ('integrity-check')");
  for (const char* query : {"report", "summary", "notes", "bob"})
    EXPECT_EQ(DescribeWhole(SearchWith(narrowedEarlier, query)), DescribeWhole(SearchWith(plainEarlier, query))) << query;
  EXPECT_EQ(holding("ali"), "/home/Alice/Documents/Mixed Case.TXT");
}

/*
 * Exercises the search from query text to ranked results against a real SQLite index filled with a
 * small set of items. A request is tokenised and parsed, documents are loaded from the repository
 * by scope, and each match gets a score and a summary that the tests compare as one line of text.
 * Other tests call the static helpers for tokenising, wildcards, summaries, ordering and scope
 * directly, so a failure there narrows down a failure in the full search. The expected scores are
 * exact, which means that a change to any weight or to the order of the match rules shows up here.
 */
#include "FsTestIndex.h"
#include "filesearch/sharedcore/FsSearchService.h"
#include "filesearch/sharedcore/FsSqliteSearchRepository.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::fs;
using tarvon::fs::test::TTestIndex;
using tarvon::fs::test::TTestItem;

namespace {

// "name:score:summary" for each result, in order.
std::string Describe(const TFSSearchResponse& response) {
  std::string text;
  for (const TFSSearchResultItem& r : response.Results) {
    if (!text.empty()) text += " | ";
    // Just the last path part is printed, so rows that need to tell folders apart do it through
    // their base path.
    text += ExtractFileName(r.DisplayPath) + ":" + std::to_string(r.Score) + ":" + r.MatchSummary;
  }
  return text;
}

// Google Test builds a new fixture object for each test, so items one test adds are not seen by
// the others. The items are grouped in one folder per topic, and a row picks its group by scope.
class SearchIndex : public ::testing::Test {
protected:
  void SetUp() override {
    FIndex = std::make_unique<TTestIndex>(FDir / "index.db");
    // One transaction around all the inserts spares SQLite a separate commit for each statement.
    FIndex->Db().Execute("BEGIN");
    auto file = [](std::string path) { return TTestItem{.Path = std::move(path)}; };
    auto folder = [](std::string path) { return TTestItem{.Path = std::move(path), .Kind = fsikFolder}; };
    // Several items exist to be left out: /idx/g2 shares a prefix with /idx/g, /idx/G differs from
    // it by case, and gone.txt is marked missing although its preview would match. /idx/g is an
    // item itself, which lets a scope test show that the scope's own path is included. Items
    // without a Favorite value differ from those where it is false.
    const TTestItem items[] = {
        file("/idx/a/report.pdf"),
        file("/idx/a/report"),
        file("/idx/a/old report.txt"),
        file("/idx/b/a.pdf"),
        file("/idx/b/b.docx"),
        file("/idx/b/c.txt"),
        {.Path = "/idx/c/c1.txt", .Category = "alpha", .CustomValues = {{"project", "alpha"}}},
        {.Path = "/idx/c/zeta/t1.txt", .Title = "zeta"},
        {.Path = "/idx/c/d1.txt", .CustomValues = {{"project", "omega"}, {"client", "Omega Corp"}}},
        {.Path = "/idx/c/d2.txt", .Tags = {"omegaville"}},
        file("/idx/d/alpha beta.txt"),
        {.Path = "/idx/e/e1.pdf", .Tags = {"work", "urgent"}},
        {.Path = "/idx/e/e2.docx", .Tags = {"Work"}},
        {.Path = "/idx/e/e3.txt", .Tags = {"urgent"}},
        {.Path = "/idx/f/sub", .Kind = fsikFolder, .Importance = 2, .Favorite = true},
        file("/idx/f/x.txt"),
        {.Path = "/idx/f/n.txt", .Notes = "remember", .Favorite = false},
        file("/idx/g"),
        file("/idx/g/b.txt"),
        file("/idx/g/B2.txt"),
        file("/idx/g/A.txt"),
        {.Path = "/idx/g/z.txt", .Favorite = true},
        file("/idx/g2/outside.txt"),
        file("/idx/G/upper.txt"),
        {.Path = "/idx/h/h1.txt", .Preview = "We say Hello World now."},
        {.Path = "/idx/h/h2.txt", .Preview = "hello there, world"},
        {.Path = "/idx/h/h3.txt", .Preview = "hello only"},
        {.Path = "/idx/h/gone.txt", .Missing = true, .Preview = "hello world"},
        folder("/idx/i"),
        {.Path = "/idx/i/photo.jpg", .Keywords = "Sunset beach", .Camera = "Canon EOS", .ExifDate = "2023-07-01T12:00:00"},
        {.Path = "/idx/i/scan.png", .Description = "Tax form", .Importance = 0, .Favorite = false},
        file("/idx/j/same.txt"),
        file("/idx/j/Same.txt"),
        file("/idx/j/SAME.txt"),
    };
    for (const TTestItem& item : items) FIndex->Add(item);
    FIndex->Db().Execute("COMMIT");
  }

  // Builds a new repository and service for each call, so nothing but the database carries over
  // between searches. The default limit of 100 is above the 34 items of SetUp, so it cuts nothing
  // from the expected lists.
  TFSSearchResponse Search(const std::string& name, const std::string& base = "", const std::string& content = "",
                           int limit = 100) {
    TFSSqliteSearchRepository repository(FIndex->Db());
    TFSSearchService service(repository);
    TFSSearchRequest request;
    request.NameQueryText = name;
    request.BasePath = base;
    request.ContentQueryText = content;
    request.Limit = limit;
    TFSSearchResponse response;
    service.ExecuteSearch(request, response);
    return response;
  }

  tarvon::test::TTempDir FDir;
  // Declared after FDir and therefore destroyed before it, so the index is gone before the
  // directory object that holds its file.
  std::unique_ptr<TTestIndex> FIndex;
};

}  // namespace

// Each free term takes the score of the first rule that matches, not of the highest: c1.txt has
// "alpha" both as category and as custom value and gets 1100, although an exact custom value is
// worth 1200. Term scores are added up, then the boosts: 90 for a favourite and 36 for importance
// 2, so "folder" gives 900 + 90 + 36 = 1026. A match with no points at all gets 1, which is why
// z.txt shows 90 and not 91.
TEST_F(SearchIndex, RanksAsTheScoringTableSays) {
  struct Row {
    // A term with * or ? must cover the whole field, while a plain term may match inside it. So
    // "do?x" misses the file name b.docx but matches its extension, and "pd" is found within a.pdf
    // for 700. "PDF" earns 900 as an exact extension although the file name contains it too, so
    // that rule is tried before the contained name.
    const char* name;
    // The scope takes in the path itself and what lies below it, with or without a trailing slash,
    // and respects letter case: /idx/g finds neither /idx/g2 nor /idx/G.
    const char* base;
    // A contained word is worth 460, and a query without name points also gets the base 1. For
    // "hello world", h2.txt has both words apart: 460 + 460 + 1 = 921. In h1.txt they stand
    // together, which adds half of 460: 921 + 230 = 1151. With the name term h1 the base 1 drops
    // out: 1450 + 460 = 1910. A content query of two bare quotes holds no term, and the search
    // succeeds with no results.
    const char* content;
    // The phrase bonus is scored like a term and then halved. For "alpha beta" the two words give
    // 700 each and the phrase equals the base name, worth 1450, so 1400 + 725 = 2125. Quoted, it
    // is one term that still earns the bonus: 1450 + 725 = 2175. In the order "beta alpha" the
    // phrase is not found and 1400 remains. "canon eos" follows the same sum: 440 + 440 + 950 / 2
    // = 1355.
    const char* expected;
  } rows[] = {
      // Exact and contained file names; the base name counts as the file name.
      {"report", "/idx/a", "",
       "report:1500:\"exact filename\" | report.pdf:1450:\"exact filename\" | old report.txt:700:filename"},
      // Wildcards are anchored; an extension with or without its dot is exact.
      {"*.pdf", "/idx/b", "", "a.pdf:1460:\"filename wildcard\""},
      {"a.*", "/idx/b", "", "a.pdf:1460:\"filename wildcard\""},
      {"A?PDF", "/idx/b", "", "a.pdf:1460:\"filename wildcard\""},
      {"pd", "/idx/b", "", "a.pdf:700:filename"},
      {".pdf", "/idx/b", "", "a.pdf:900:\"exact extension\""},
      {"PDF", "/idx/b", "", "a.pdf:900:\"exact extension\""},
      {"do?x", "/idx/b", "", "b.docx:860:\"extension wildcard\""},
      // The category row comes before the custom-value row; the path before the title.
      {"alpha", "/idx/c", "", "c1.txt:1100:\"exact category\""},
      {"*zeta*", "/idx/c", "", "t1.txt:500:\"path wildcard\""},
      {"omega", "/idx/c", "", "d1.txt:1200:\"exact custom field\" | d2.txt:480:tag"},
      {"corp", "/idx/c", "", "d1.txt:500:\"custom field\""},
      {"omega*", "/idx/c", "", "d2.txt:1320:\"tag wildcard\" | d1.txt:1120:\"custom field wildcard\""},
      // Two terms and the phrase bonus of half the phrase's score.
      {"alpha beta", "/idx/d", "", "alpha beta.txt:2125:filename,\"exact filename\""},
      {"\"alpha beta\"", "/idx/d", "", "alpha beta.txt:2175:\"exact filename\""},
      {"beta alpha", "/idx/d", "", "alpha beta.txt:1400:filename"},
      // Filters: several tags all, several extensions any.
      {"tag:work tag:urgent", "/idx/e", "", "e1.pdf:1:filter match"},
      {"tag:WORK", "/idx/e", "", "e1.pdf:1:filter match | e2.docx:1:filter match"},
      {"ext:pdf ext:.DOCX", "/idx/e", "", "e1.pdf:1:filter match | e2.docx:1:filter match"},
      {"tag:urgent work", "/idx/e", "", "e1.pdf:1400:\"exact tag\""},
      {"e1 tag:work", "", "", "e1.pdf:1450:\"exact filename\""},
      // Kind, favourite and importance.
      {"kind:folder", "/idx/f", "", "sub:126:\"favorite boost\",\"importance boost\""},
      {"kind:file", "/idx/f", "", "n.txt:1:filter match | x.txt:1:filter match"},
      {"file", "/idx/f", "", "n.txt:900:kind | x.txt:900:kind"},
      {"folder", "/idx/f", "", "sub:1026:kind,\"favorite boost\",\"importance boost\""},
      {"true", "/idx/f", "", "sub:386:\"favorite flag\",\"favorite boost\",\"importance boost\""},
      {"false", "/idx/f", "", "n.txt:260:\"favorite flag\""},
      {"2", "/idx/f", "", "sub:386:importance,\"favorite boost\",\"importance boost\""},
      {"fav:yes", "/idx", "", "sub:126:\"favorite boost\",\"importance boost\" | z.txt:90:\"favorite boost\""},
      {"fav:false", "/idx", "", "n.txt:1:filter match | scan.png:1:filter match"},
      {"has:NOTES", "", "", "n.txt:1:filter match"},
      {"category:ALPHA", "", "", "c1.txt:1:filter match"},
      // User and extracted metadata, contained.
      {"sunset", "/idx/i", "", "photo.jpg:520:\"user metadata\""},
      {"canon eos", "/idx/i", "", "photo.jpg:1355:\"extracted metadata\",\"exact camera model\""},
      {"2023-07", "/idx/i", "", "photo.jpg:440:\"extracted metadata\""},
      {"tax", "/idx/i", "", "scan.png:520:\"user metadata\""},
      {"0", "/idx/i", "", "photo.jpg:440:\"extracted metadata\" | scan.png:260:importance"},
      // The scope alone lists everything under it, best first, then by path.
      {"", "/idx/g", "", "z.txt:90:\"favorite boost\" | g:1:filter match | A.txt:1:filter match | "
                         "b.txt:1:filter match | B2.txt:1:filter match"},
      {"", "/idx/g/", "", "z.txt:90:\"favorite boost\" | g:1:filter match | A.txt:1:filter match | "
                          "b.txt:1:filter match | B2.txt:1:filter match"},
      {"", "/idx/G", "", "upper.txt:1:filter match"},
      // Paths equal but for letter case fall back to byte order.
      {"", "/idx/j", "", "SAME.txt:1:filter match | Same.txt:1:filter match | same.txt:1:filter match"},
      // Paths are free terms, also with a colon in them.
      {"/idx/a/old", "", "", "old report.txt:360:path"},
      {"/idx/a/old:x", "", "", ""},
      {"C:\\Users", "", "", ""},
      {":abc", "", "", ""},
      // The content query needs every word in the preview; the phrase adds half.
      {"", "/idx/h", "hello world", "h1.txt:1151:\"file text\" | h2.txt:921:\"file text\""},
      {"", "", "hello world", "h1.txt:1151:\"file text\" | h2.txt:921:\"file text\""},
      {"h1", "", "HELLO", "h1.txt:1910:\"exact filename\",\"file text\""},
      {"", "", "*world", "h2.txt:481:\"file text wildcard\""},
      {"", "", "\"\"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("name '") + row.name + "' base '" + row.base + "' content '" + row.content + "'");
    TFSSearchResponse response = Search(row.name, row.base, row.content);
    EXPECT_TRUE(response.ValidationErrors.empty());
    EXPECT_TRUE(response.Success) << response.Message;
    // Comparing the whole list as one string also checks the order and that no further item was
    // returned.
    EXPECT_EQ(Describe(response), row.expected);
  }
}

// Covers what the caller is told: the message, the list of errors and the trimmed query text. A
// search that finds nothing is still a success; failure is for an empty request or an invalid
// query.
TEST_F(SearchIndex, MessagesAndValidation) {
  struct Row {
    const char* name;
    // A scope of blanks counts as no scope, yet a scope with text keeps its blanks. That is why "
    // /idx/a/ " passes the check, finds nothing and is echoed with its spaces in the message.
    const char* base;
    const char* content;
    bool success;
    const char* message;
    // Parsing goes on after a bad filter, so the errors come out in the order of the query, one
    // for each bad filter. The filter name is reported in lower case, as Size: shows. "ext:."
    // fails because nothing is left once the dot is removed, and tag:"my docs" fails because the
    // opening quote ends the token "tag:" before its value.
    std::vector<std::string> errors;
  } rows[] = {
      {"", "", "", false, "Provide a file/path search, a text-in-files search, or a scope.", {}},
      {"  ", " ", "\t", false, "Provide a file/path search, a text-in-files search, or a scope.", {}},
      {"fav:maybe", "", "", false, "Name or pattern search validation failed.", {"fav: only supports true or false."}},
      {"has:tags", "", "", false, "Name or pattern search validation failed.", {"has: only supports notes in this phase."}},
      {"c:foo kind:any tag: ext:. category: Size:3", "", "", false, "Name or pattern search validation failed.",
       {"Unknown search filter: c:", "kind: only supports file or folder.", "tag: requires a tag name.",
        "ext: requires an extension value.", "category: requires a value.", "Unknown search filter: size:"}},
      {"tag:\"my docs\"", "", "", false, "Name or pattern search validation failed.", {"tag: requires a tag name."}},
      {"report", "", "", true, "Search returned 3 result(s).", {}},
      {"report", "/idx/a/", "", true, "Search returned 3 result(s) within /idx/a/.", {}},
      // A scope is a path as given: only a box a person types into trims it.
      {"report", " /idx/a/ ", "", true, "Search returned 0 result(s) within  /idx/a/ .", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TFSSearchResponse response = Search(row.name, row.base, row.content);
    EXPECT_EQ(response.Success, row.success);
    EXPECT_EQ(response.Message, row.message);
    EXPECT_EQ(response.ValidationErrors, row.errors);
    // A refused query must not leave partial results behind for the caller to show.
    if (!row.success) {
      EXPECT_TRUE(response.Results.empty());
    }
  }
  // The echoed texts lose their outer blanks but keep their letter case.
  TFSSearchResponse echoed = Search("  Report  ", "", "  hello  ");
  EXPECT_EQ(echoed.ParsedNameQueryText, "Report");
  EXPECT_EQ(echoed.ParsedContentQueryText, "hello");
}

// A repeated term adds its score once per copy but is looked up and tested
// once; a query of more different terms than the bound, or a longer term
// than the bound, is refused.
TEST_F(SearchIndex, RepeatedTermsCountAsOneAndTermsAreBoundedInNumberAndLength) {
  auto repeat = [](const std::string& term, int copies) {
    std::string text;
    for (int i = 0; i < copies; ++i) text += (i ? " " : "") + term;
    return text;
  };
  // The copies are matched without regard to case and each adds the full score: 2 x 1500, 2 x 1450
  // and 2 x 700. The phrase "report REPORT" occurs in no name, so no bonus is added.
  EXPECT_EQ(Describe(Search("report REPORT", "/idx/a")),
            "report:3000:\"exact filename\" | report.pdf:2900:\"exact filename\" | old report.txt:1400:filename");
  EXPECT_EQ(Describe(Search("tag:work tag:WORK tag:work", "/idx/e")), Describe(Search("tag:work", "/idx/e")));
  // Three word scores and the base 1 give 3 x 460 + 1 = 1381. Both files tie, since "hello hello
  // world" stands in neither preview and h1.txt loses its phrase bonus.
  EXPECT_EQ(Describe(Search("", "/idx/h", "hello hello world")), "h1.txt:1381:\"file text\" | h2.txt:1381:\"file text\"");

  // With 20000 copies the sum is 20000 x 1500 = 30000000, which still fits a 32-bit int. The bound
  // on terms does not apply here, because there is one distinct term.
  TFSSearchResponse many = Search(repeat("report", 20000), "/idx/a");
  ASSERT_TRUE(many.Success) << many.Message;
  EXPECT_EQ(Describe(many), "report:30000000:\"exact filename\" | report.pdf:29000000:\"exact filename\" | "
                            "old report.txt:14000000:filename");

  std::string allowed, tooMany;
  // Numbered terms are all different, so allowed holds exactly the bound, t0 to t63, and tooMany
  // goes one over with t64.
  for (std::size_t i = 0; i < kMaxDistinctQueryTerms; ++i) allowed += " t" + std::to_string(i);
  tooMany = allowed + " t" + std::to_string(kMaxDistinctQueryTerms);
  // The name and the content query are each tried alone, since the bound holds for both.
  for (const auto& [name, content] : {std::pair{allowed, std::string()}, std::pair{std::string(), allowed}}) {
    TFSSearchResponse response = Search(name, "/idx", content);
    EXPECT_TRUE(response.Success) << response.Message;
  }
  for (const auto& [name, content] : {std::pair{tooMany, std::string()}, std::pair{std::string(), tooMany}}) {
    TFSSearchResponse response = Search(name, "/idx", content);
    EXPECT_FALSE(response.Success);
    EXPECT_EQ(response.ValidationErrors, std::vector<std::string>{"A search takes at most 64 different terms."});
    EXPECT_TRUE(response.Results.empty());
  }

  // A term is bounded in bytes too, a quoted one and a filter's value alike.
  const std::string longest(kMaxQueryTermBytes, 'r');
  // A term of exactly the bound is still accepted; the next loop starts at one byte more.
  for (const auto& [name, content] : {std::pair{longest, std::string()}, std::pair{std::string(), longest}})
    EXPECT_TRUE(Search(name, "/idx", content).Success);
  // The quoted term is measured as a whole, with its inner blank: "a " and the 4096 letters make
  // 4098 bytes. The last term is a megabyte behind an unknown filter name, and the length error is
  // the one reported, without a second message about the filter.
  for (const std::string& term : {longest + "r", "\"a " + longest + "\"", "name:" + std::string(1 << 20, 'n')}) {
    for (const auto& [name, content] : {std::pair{term, std::string()}, std::pair{std::string("report"), term}}) {
      TFSSearchResponse response = Search(name, "/idx", content);
      EXPECT_FALSE(response.Success);
      EXPECT_EQ(response.ValidationErrors, std::vector<std::string>{"A search term takes at most 4096 bytes."});
    }
  }
}

// Checks that a limited search returns the same leading results as an unlimited one, so a shortcut
// that avoids sorting everything must not change which items win or how ties fall.
TEST(FsSearchService, LimitCutsAfterCountingAndTiesKeepPathOrder) {
  tarvon::test::TTempDir dir;
  TTestIndex index(dir / "index.db");
  index.Db().Execute("BEGIN");
  for (int i = 0; i < 2500; ++i) {
    char name[32];
    // Zero-padded numbers make path order the same as numeric order.
    std::snprintf(name, sizeof name, "/many/file%04d.txt", i);
    // Every seventh item has an importance from 0 to 4 and the rest have none: file 7 gets 7 % 5 =
    // 2, file 8 nothing. That leaves a few score levels with large groups of ties, where the cut
    // is most likely to go wrong.
    index.Add({.Path = name, .Importance = (i % 7 == 0) ? std::optional<int>(i % 5) : std::nullopt});
  }
  index.Db().Execute("COMMIT");
  TFSSqliteSearchRepository repository(index.Db());
  TFSSearchService service(repository);
  // Whatever the limit, the results are the head of the one full ranking.
  TFSSearchRequest all;
  all.BasePath = "/many";
  // Zero means no limit, which gives the full ranking used as the reference.
  all.Limit = 0;
  TFSSearchResponse full;
  service.ExecuteSearch(all, full);
  // An assertion, because the loops below index into this list.
  ASSERT_EQ(full.Results.size(), 2500u);
  EXPECT_EQ(full.Message, "Search returned 2500 result(s) within /many.");
  // No result may rank before its predecessor. Asking it this way round also accepts neighbours
  // that compare as equal.
  for (std::size_t i = 1; i < full.Results.size(); ++i)
    ASSERT_FALSE(TFSSearchService::CompareSearchResults(full.Results[i], full.Results[i - 1])) << i;
  // The limits take in a single result, one below the total, the total itself and a value beyond
  // it.
  for (int limit : {1, 100, 600, 2499, 2500, 5000}) {
    TFSSearchRequest request = all;
    request.Limit = limit;
    TFSSearchResponse response;
    service.ExecuteSearch(request, response);
    // The message reports the matches found before the cut, so it stays at 2500 even for a limit
    // of 1.
    EXPECT_EQ(response.Message, "Search returned 2500 result(s) within /many.");
    ASSERT_EQ(response.Results.size(), std::min<std::size_t>(2500, static_cast<std::size_t>(limit)));
    for (std::size_t i = 0; i < response.Results.size(); ++i)
      ASSERT_EQ(response.Results[i].ItemId, full.Results[i].ItemId) << "limit " << limit << " at " << i;
  }
}

// Tokens split at blanks and at quotes. A quote of either kind runs to its own partner, so the
// other kind may stand inside, and an unclosed one runs to the end of the text with its blanks
// kept. An empty pair yields no token but still separates: a""b becomes a and b. Doubling a quote
// does not escape it.
TEST(FsSearchService, Tokenizer) {
  struct Row {
    const char* text;
    std::vector<std::string> tokens;
  } rows[] = {
      {"  alpha\tbeta  ", {"alpha", "beta"}},
      {"\"my docs\"", {"my docs"}},
      {"tag:\"my docs\"", {"tag:", "my docs"}},
      {"\"tag:my docs\"", {"tag:my docs"}},
      {"a\"\"b", {"a", "b"}},
      {"'it''s'", {"it", "s"}},
      {"\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
      {"\"unclosed  text ", {"unclosed  text "}},
      {"\" padded \"", {" padded "}},
      {"", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(TFSSearchService::TokenizeQuery(row.text), row.tokens) << row.text;

  std::vector<std::string> errors;
  // Quoting the whole of "tag:my docs" keeps filter and value in one token, which is then still
  // read as a filter. A second kind: replaces the first, so KindFilter ends as file. The extension
  // is stored in lower case without its dot, while the category keeps its case. The last three
  // tokens contain a colon but look like paths, so they become free terms instead of unknown
  // filters.
  TFSSearchQuery q = TFSSearchService::ParseQuery(
      " \"tag:my docs\" Kind:Folder kind:FILE ext:.PDF fav:No has:notes category:Work x ~/a:b /c:d d:/e ", errors);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(q.RawQuery, "\"tag:my docs\" Kind:Folder kind:FILE ext:.PDF fav:No has:notes category:Work x ~/a:b /c:d d:/e");
  EXPECT_EQ(q.TagFilters, std::vector<std::string>{"my docs"});
  EXPECT_EQ(q.KindFilter, fsikFile);
  EXPECT_EQ(q.ExtensionFilters, std::vector<std::string>{"pdf"});
  EXPECT_TRUE(q.HasFavoriteFilter);
  EXPECT_FALSE(q.FavoriteValue);
  EXPECT_TRUE(q.HasHasFieldFilter);
  EXPECT_EQ(q.HasField, fshfNotes);
  EXPECT_EQ(q.CategoryFilters, std::vector<std::string>{"Work"});
  EXPECT_EQ(q.FreeTerms, (std::vector<std::string>{"x", "~/a:b", "/c:d", "d:/e"}));
}

// The pattern must cover the whole text, and letter case is ignored for ASCII only, so Ä and ä
// differ. Blank text or a blank pattern matches nothing, not even with "*", but blanks around
// other text count as characters. "*?*?*?*" needs at least three characters. The long run of a's
// has no match, and a matcher that tried every way of placing the stars would take far too long to
// find that out.
TEST(FsSearchService, WildcardMatcher) {
  struct Row {
    const char* text;
    const char* pattern;
    bool match;
  } rows[] = {
      {"report.pdf", "*.pdf", true},  {"report.pdf", "rep*", true},    {"report.pdf", "port", false},
      {"report.pdf", "*port*", true}, {"REPORT.PDF", "r?port.*", true}, {"report.pdf", "report.pdf?", false},
      {"abc", "*", true},             {"", "*", false},                 {"   ", "*", false},
      {"abc", "  ", false},           {"abc", "a**c", true},            {"abc", "*?*?*?*", true},
      {"ab", "*?*?*?*", false},       {"mississippi", "m*iss*ppi", true}, {"mississippi", "m*iss*ppix", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*a*a*a*a*c", false},
      {" padded ", "padded", false},  {" padded ", "?padded?", true},   {"x.tar.gz", "*.gz", true},
      {"ÄBC", "äbc", false},          {"ÄBC", "Ä*", true},
  };
  for (const Row& row : rows)
    EXPECT_EQ(TFSSearchService::WildcardMatchesText(row.text, row.pattern), row.match)
        << "'" << row.text << "' ~ '" << row.pattern << "'";
}

// Repeated reasons are dropped without regard to case and the first spelling stays. An entry with
// a blank, comma or quote is put in quotes, with inner quotes doubled as in CSV. The fallback
// "filter match" is returned bare, although it contains a blank.
TEST(FsSearchService, MatchSummaryAndOrder) {
  EXPECT_EQ(TFSSearchService::BuildMatchSummary({}), "filter match");
  EXPECT_EQ(TFSSearchService::BuildMatchSummary({"exact filename", "tag", "Exact Filename", "favorite boost"}),
            "\"exact filename\",tag,\"favorite boost\"");
  EXPECT_EQ(TFSSearchService::BuildMatchSummary({"a,b", "say \"x\"", "path"}), "\"a,b\",\"say \"\"x\"\"\",path");

  auto item = [](int score, const char* path) {
    TFSSearchResultItem r;
    r.Score = score;
    r.DisplayPath = path;
    return r;
  };
  // a-z fold to upper case: "_" (0x5F) sorts after the letters.
  EXPECT_TRUE(TFSSearchService::CompareSearchResults(item(1, "/x/A.txt"), item(1, "/x/b.txt")));
  EXPECT_TRUE(TFSSearchService::CompareSearchResults(item(1, "/x/b.txt"), item(1, "/x/B2.txt")));
  EXPECT_TRUE(TFSSearchService::CompareSearchResults(item(1, "/x/a"), item(1, "/x/_")));
  EXPECT_TRUE(TFSSearchService::CompareSearchResults(item(1, "/x/ab"), item(1, "/x/abc")));
  EXPECT_TRUE(TFSSearchService::CompareSearchResults(item(2, "/x/z"), item(1, "/x/a")));
  // The comparison does not put A before a, so the byte order seen for such paths in the /idx/j
  // row is not decided by score and path here.
  EXPECT_FALSE(TFSSearchService::CompareSearchResults(item(1, "/x/A"), item(1, "/x/a")));
}

// The display path is used, after normalising, when the normalized path is empty. A match needs
// the same path or a separator right after the base, which keeps /data2 out of /data. An empty
// base or "/" lets every path through.
TEST(FsSearchService, ScopeTest) {
  auto in = [](const char* normalized, const char* display, const char* base) {
    TFSSearchDocument d;
    d.NormalizedPath = normalized;
    d.DisplayPath = display;
    return TFSSearchService::DocumentMatchesScope(d, base);
  };
  EXPECT_TRUE(in("/data", "", "/data"));
  EXPECT_TRUE(in("/data/x", "", "/data"));
  // A name's blanks are its own: "x " is not "x", nor below it.
  EXPECT_FALSE(in("/data/x ", "", "/data/x"));
  EXPECT_FALSE(in("/data/x /y", "", "/data/x"));
  EXPECT_TRUE(in("/data/x /y", "", "/data/x "));
  EXPECT_FALSE(in("/data/x", "", "/data/x "));
  EXPECT_FALSE(in("/data2/x", "", "/data"));
  EXPECT_FALSE(in("/Data/x", "", "/data"));  // local keys keep their case
  EXPECT_TRUE(in("/any", "", "/"));
  EXPECT_TRUE(in("", "/data/./y/", "/data"));  // the display path, normalised
  EXPECT_TRUE(in("/x", "", ""));
#if FS_DATABASE_ROOTS
  EXPECT_TRUE(in("db://shop/orders", "", "db://SHOP"));
  EXPECT_FALSE(in("db://shopping/orders", "", "db://shop"));
#endif
}

// The index reader on its own: what it reads and how it fills the documents.
TEST_F(SearchIndex, ReaderFillsDocuments) {
  // In SQL LIKE, "_" stands for any one character and "%" for any run. A scope of p_q passed on
  // unescaped would also take in pxq and p%q. The sibling p_q.txt checks that the scope ends at a
  // separator.
  FIndex->Add({.Path = "/idx/r/p_q/in.txt"});
  FIndex->Add({.Path = "/idx/r/pxq/out.txt"});
  FIndex->Add({.Path = "/idx/r/p%q/out.txt"});
  FIndex->Add({.Path = "/idx/r/p_q.txt"});
  // This item has no stored names, so the reader must derive them, and its tags and custom values
  // are added out of order. The blank custom value must not come back.
  FIndex->Add({.Path = "/idx/r/t.TXT", .StoreNames = false, .WithMetadataRow = true, .Tags = {"zulu", "Alpha", "beta"},
               .CustomValues = {{"empty", ""}, {"b", "2"}, {"a", "1"}}});
  TFSSqliteSearchRepository repository(FIndex->Db());

  auto paths = [&](const std::string& base) {
    std::vector<std::string> list;
    for (const TFSSearchDocument& d : repository.LoadSearchDocuments(base)) list.push_back(d.DisplayPath + ";");
    // Sorted here so that the check does not depend on the order in which the reader returns
    // documents.
    std::sort(list.begin(), list.end());
    return Join(list, "");
  };
  EXPECT_EQ(paths("/idx/r/p_q"), "/idx/r/p_q/in.txt;");
  EXPECT_EQ(paths("/idx/G"), "/idx/G/upper.txt;");
  EXPECT_EQ(paths("/idx/h"), "/idx/h/h1.txt;/idx/h/h2.txt;/idx/h/h3.txt;");  // missing items are left out
  EXPECT_EQ(repository.LoadSearchDocuments("").size(), repository.LoadSearchDocuments("/").size());
  EXPECT_TRUE(repository.LoadSearchDocuments("/nowhere").empty());


  // A scope may name a single file, which then comes back alone.
  std::vector<TFSSearchDocument> t = repository.LoadSearchDocuments("/idx/r/t.TXT");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].FileName, "t.TXT");  // derived from the path
  EXPECT_EQ(t[0].Extension, "txt");
  EXPECT_EQ(t[0].Kind, fsikFile);
  // A value that was never set must be reported as absent rather than as zero or false; n.txt
  // below has a stored false and reports it as present.
  EXPECT_FALSE(t[0].HasImportance);
  EXPECT_FALSE(t[0].HasIsFavorite);
  EXPECT_EQ(t[0].Tags, (std::vector<std::string>{"Alpha", "beta", "zulu"}));
  EXPECT_EQ(t[0].CustomValues.Items, (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2"}}));

  std::vector<TFSSearchDocument> n = repository.LoadSearchDocuments("/idx/f/n.txt");
  ASSERT_EQ(n.size(), 1u);
  EXPECT_TRUE(n[0].HasIsFavorite);
  EXPECT_FALSE(n[0].IsFavorite);
  EXPECT_EQ(n[0].Notes, "remember");
  std::vector<TFSSearchDocument> photo = repository.LoadSearchDocuments("/idx/i/photo.jpg");
  ASSERT_EQ(photo.size(), 1u);
  EXPECT_EQ(photo[0].ExtractedCameraModel, "Canon EOS");
  EXPECT_EQ(photo[0].ExtractedExifDateUtc, "2023-07-01T12:00:00");
  EXPECT_EQ(photo[0].Keywords, "Sunset beach");
}

// The database has no tables, so loading the documents fails. The error must reach the caller as
// ESqliteError rather than turn into an unsuccessful response.
TEST(FsSqliteSearchRepository, SqlErrorsPassThrough) {
  tarvon::test::TTempDir dir;
  TSqliteDatabase db(dir / "empty.db");
  TFSSqliteSearchRepository repository(db);
  TFSSearchService service(repository);
  TFSSearchRequest request;
  request.NameQueryText = "x";
  TFSSearchResponse response;
  EXPECT_THROW(service.ExecuteSearch(request, response), ESqliteError);
  EXPECT_TRUE(response.Results.empty());
  // The parsed text is filled in before the database is read, so it is there even though the
  // search threw.
  EXPECT_EQ(response.ParsedNameQueryText, "x");
}

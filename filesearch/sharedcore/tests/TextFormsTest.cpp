/*
 * Checks the text conversions, record defaults and SQLite retry rules that the file search core
 * offers. Each test calls the functions directly on its own local values, so the tests hand
 * nothing to one another and can run in any order. Expectations under FS_DATABASE_ROOTS are
 * compiled in when that switch is on, and the retry test takes some of its delays from the same
 * switch.
 */
#include "filesearch/sharedcore/FsDomainTypes.h"
#include "filesearch/sharedcore/FsExtractionTypes.h"
#include "filesearch/sharedcore/FsIndexingTypes.h"
#include "filesearch/sharedcore/FsPaths.h"
#include "filesearch/sharedcore/FsSearchTypes.h"
#include "filesearch/sharedcore/FsSqliteSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace tarvon::fs;

// Unrecognised text raises no error but falls back to a default of its enumeration: "number" reads
// as fscfkText and "paused" as fsssIdle. Blanks are not trimmed, so " folder" is unrecognised.
TEST(FsTextForms, EnumerationsIgnoreCaseButNotBlanks) {
  EXPECT_EQ(FsItemKindFromString("FOLDER"), fsikFolder);
  EXPECT_EQ(FsItemKindFromString(" folder"), fsikUnknown);
  EXPECT_EQ(FsItemKindToString(fsikUnknown), "unknown");
  // The cast goes round the named kinds; the conversion still has to return usable text.
  EXPECT_EQ(FsItemKindToString(static_cast<TFSItemKind>(9)), "unknown");
  EXPECT_EQ(FsCustomFieldKindFromString("Single_Choice"), fscfkSingleChoice);
  EXPECT_EQ(FsCustomFieldKindFromString("number"), fscfkText);
  EXPECT_EQ(FsCustomFieldKindToString(fscfkSingleChoice), "single_choice");
  EXPECT_EQ(FsMutationModeFromString(""), fsmmKeep);
  EXPECT_EQ(FsValueStateFromString("Mixed"), fsvsMixed);
  EXPECT_EQ(FsSearchHasFieldFromString("NOTES"), fshfNotes);
  EXPECT_EQ(FsSearchHasFieldFromString("title"), fshfNone);
  EXPECT_EQ(FsExtractionJobStateFromString("skipped"), fsejsSkipped);
  EXPECT_EQ(FsExtractorKindToString(fsekImage), "image");
  EXPECT_EQ(FsScanStateFromString("RUNNING"), fsssRunning);
  EXPECT_EQ(FsScanStateFromString("paused"), fsssIdle);
#if FS_DATABASE_ROOTS
  EXPECT_EQ(FsDatabaseEngineFromString("MySQL"), fsdbeMysql);
  EXPECT_EQ(FsIndexedRootSourceKindFromString("db"), fsrskFilesystem);
#endif
}

TEST(FsTextForms, BooleanTextAndExtension) {
  bool value = false;
  EXPECT_TRUE(FsParseBooleanText("YES", value));
  EXPECT_TRUE(value);
  // value is still true from "YES", so a parser that cleared its output on failure would be caught
  // by the next check.
  EXPECT_FALSE(FsParseBooleanText("y", value));
  EXPECT_TRUE(value);  // unchanged
  EXPECT_FALSE(FsParseBooleanText(" true", value));
  EXPECT_TRUE(FsParseBooleanText("0", value));
  EXPECT_FALSE(value);
  EXPECT_EQ(FsNormalizeExtension("  .TXT "), "txt");
  // One leading dot is removed, not a run of them, so the second dot stays.
  EXPECT_EQ(FsNormalizeExtension("..gz"), ".gz");
}

TEST(FsTextForms, NormalizePathKeepsCaseOfLocalPaths) {
  char cwd[4096];
  // The row with a relative path is built from cwd, so the test stops here if the directory cannot
  // be read.
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  struct Row {
    std::string in, out;
  } rows[] = {
      {"   ", ""},
      {"/Docs/Reports/", "/Docs/Reports"},
      {"/Docs/./a/../B", "/Docs/B"},
      // Blanks and line breaks are bytes of a name: a twin without them is another item.
      {"/Docs/B ", "/Docs/B "},
      {"/Docs/ lead", "/Docs/ lead"},
      {"/Docs/nl\n", "/Docs/nl\n"},
      {"/Docs/   /x", "/Docs/   /x"},
      {"/", "/"},
      {"rel/Dir", std::string(cwd) + "/rel/Dir"},
      {"/back\\slash", "/back\\slash"},  // a backslash is a name character here
#if FS_DATABASE_ROOTS
      {"DB://Shop\\Orders", "db://shop/orders"},
#endif
  };
  for (const Row& row : rows) EXPECT_EQ(TFSPaths::NormalizePath(row.in), row.out) << row.in;
}

TEST(FsRecords, DefaultsOfNewRecords) {
  EXPECT_EQ(TFSSearchRequest().Limit, 100);
  EXPECT_TRUE(TFSScanRequest().ScanEnabledOnly);
  TFSIndexedRoot root;
  EXPECT_TRUE(root.IsEnabled);
  EXPECT_TRUE(root.Recursive);
#if FS_DATABASE_ROOTS
  EXPECT_EQ(root.SourceKind, fsrskFilesystem);
  EXPECT_EQ(root.DbEngine, fsdbeSqlite);
  EXPECT_EQ(root.SshPort, 22);
  root.SourceKind = fsrskDatabase;
  // Names made of blanks count as missing, so both results fall back to the last part of
  // DatabasePath. The case of "Shop.db" is kept.
  root.ConnectionName = "  ";
  root.DatabaseName = " ";
  root.DatabasePath = "/data/Shop.db";
  EXPECT_EQ(root.DisplayName(), "Shop.db");
  EXPECT_EQ(root.VirtualRootPath(), "db://Shop.db");
#endif
  TFSSearchDocument document;
  document.DisplayPath = "/a/Report.Final.DOCX";
  document.PrepareDerivedFields();
  EXPECT_EQ(document.FileName, "Report.Final.DOCX");
  EXPECT_EQ(document.Extension, "docx");
}

TEST(FsSqliteSupport, TransientMessagesAndDelays) {
  EXPECT_TRUE(FsSqliteSupport::IsTransientSqliteIssue("  DATABASE IS BUSY  "));
  EXPECT_TRUE(FsSqliteSupport::IsTransientSqliteIssue("database is locked"));
  EXPECT_TRUE(FsSqliteSupport::IsTransientSqliteIssue("cannot start a transaction within a transaction"));
  EXPECT_FALSE(FsSqliteSupport::IsTransientSqliteIssue("no such table: fs_item"));
  // The index is the attempt number. Attempts 1 to 4 expect 250, 600, 1200 and 2000 ms in both
  // builds; 5 and 6 stay at 2000 with database roots and rise to 3000 and 4000 without.
  const unsigned expected[] = {2000, 250, 600, 1200, 2000, FS_DATABASE_ROOTS ? 2000u : 3000u,
                               FS_DATABASE_ROOTS ? 2000u : 4000u};
  // Attempt 0 is expected to give the longest delay of the build, not the shortest.
  for (int attempt = 0; attempt <= 6; ++attempt)
    EXPECT_EQ(FsSqliteSupport::BuildSqliteRetryDelayMs(attempt),
              attempt == 0 ? (FS_DATABASE_ROOTS ? 2000u : 4000u) : expected[attempt])
        << attempt;
}

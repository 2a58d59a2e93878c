/*
 * Exercises the extraction job queue of THostExtractionRepository on a temporary SQLite database,
 * without extracting a file or starting a worker. Items are inserted straight into fs_item and
 * their snapshots go through UpsertExtractionJobForSnapshot, which decides the job's state. The
 * tests then claim, complete or fail jobs and read the rows back by SQL. Where time should have
 * passed, or a claim order is wanted, they rewrite next_attempt_utc or updated_utc instead of
 * waiting.
 */
#include "filesearch/host/HostExtractionRepository.h"
#include "filesearch/host/HostIndexingRepository.h"
#include "filesearch/sharedcore/FsSchema.h"
#include "base/UtcTime.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::fs;

namespace {

// Declaration order matters: the database lives in Dir and the repository works on Db, so each
// member needs the one before it. The schema comes last, in the constructor body, so Jobs is
// constructed on a database that has no tables yet.
struct TQueue {
  tarvon::test::TTempDir Dir;
  TSqliteDatabase Db {Dir / "q.db"};
  THostExtractionRepository Jobs {Db};
  TQueue() { TFSSchema::EnsureSchema(Db); }

  std::int64_t AddItem(const std::string& path, const std::string& extension, const std::string& modified) {
    Db.Prepare("INSERT INTO fs_item (normalized_path, display_path, item_kind, created_utc, updated_utc) "
               "VALUES (?, ?, 1, 'x', 'x')")
        .Bind(1, path)
        .Bind(2, path)
        .Execute();
    // Read before Record runs: that call can insert a job row on the same connection, and the last
    // row id would then no longer be the item's.
    std::int64_t id = Db.LastInsertRowId();
    Record(id, extension, modified);
    return id;
  }
  // The modified text doubles as the change key, so passing another string is what makes a file
  // count as changed. Plain marks such as "t1" do, since these tests compare them only with each
  // other.
  void Record(std::int64_t id, const std::string& extension, const std::string& modified) {
    TFSFileSystemItemSnapshot s;
    s.Kind = fsikFile;
    s.Extension = extension;
    s.ModifiedUtc = modified;
    s.SourceChangeKey = modified;
    Jobs.UpsertExtractionJobForSnapshot(id, s);
  }
  // Gives state, attempts and error as one text, for example "failed|3|broken", or "none" when the
  // item has no job. In SQL a NULL part makes the whole text NULL, so "pending|0|" also shows that
  // last_error is stored as empty text.
  std::string Row(std::int64_t id) {
    auto q = Db.Prepare("SELECT state || '|' || attempt_count || '|' || last_error FROM fs_extraction_job "
                        "WHERE item_id = ?");
    q.Bind(1, id);
    return q.Step() ? q.Text(0) : "none";
  }
};

}  // namespace

TEST(ExtractionQueue, JobsFollowTheirFiles) {
  TQueue q;
  const std::int64_t text = q.AddItem("/a.txt", "txt", "t1");
  const std::int64_t other = q.AddItem("/a.bin", "bin", "t1");
  EXPECT_EQ(q.Row(text), "pending|0|");
  EXPECT_EQ(q.Row(other), "skipped|0|Unsupported file type for extraction.");

  // Completed and unchanged: nothing to do; changed: queued again from 0.
  auto job = q.Jobs.ClaimNextJob();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->ItemId, text);
  TFSExtractedMetadata done;
  done.ExtractorKind = fsekText;
  done.TitleLike = "Title";
  done.ExtractedUtc = "2030-01-01T00:00:00Z";
  q.Jobs.SaveCompletedExtraction(*job, done);
  q.Record(text, "txt", "t1");
  EXPECT_EQ(q.Row(text), "completed|0|");
  q.Record(text, "txt", "t2");
  EXPECT_EQ(q.Row(text), "pending|0|");

  // Three failures: retried 10 and 20 seconds after the first two, then never;
  // a rescan of the unchanged file does not queue it again, a change does.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // Makes the failed job due at once. In the first round the job is still pending, so no row
    // matches.
    q.Db.Execute("UPDATE fs_extraction_job SET next_attempt_utc = '' WHERE state = 'failed'");
    job = q.Jobs.ClaimNextJob();
    ASSERT_TRUE(job) << attempt;
    // Taken just before the failure, so the due time minus this is the delay. The second attempt
    // must come out between 19 and 21 seconds; the spare second absorbs whole-second timestamps.
    const std::string before = BuildUtcTimestamp();
    q.Jobs.MarkJobFailed(*job, "broken");
    auto next = q.Db.Prepare("SELECT next_attempt_utc FROM fs_extraction_job WHERE item_id = ?");
    next.Bind(1, text);
    ASSERT_TRUE(next.Step());
    if (attempt < 3) {
      const auto due = ParseIso8601Utc(next.Text(0));
      ASSERT_TRUE(due);
      EXPECT_GE(*due - *ParseIso8601Utc(before), attempt * 10 - 1);
      EXPECT_LE(*due - *ParseIso8601Utc(before), attempt * 10 + 1);
      EXPECT_FALSE(q.Jobs.ClaimNextJob()) << "not due yet";
    } else {
      // An empty due time is also what the loop sets to make a failed job claimable, so it is the
      // attempt count of 3 that must hold this one back below.
      EXPECT_EQ(next.Text(0), "");
    }
  }
  EXPECT_EQ(q.Row(text), "failed|3|broken");
  EXPECT_FALSE(q.Jobs.ClaimNextJob());
  q.Record(text, "txt", "t2");
  EXPECT_EQ(q.Row(text), "failed|3|broken");
  q.Record(text, "txt", "t3");
  EXPECT_EQ(q.Row(text), "pending|0|");

  // The file became a kind without extractor: skipped, and its result goes.
  q.Record(text, "bin", "t4");
  EXPECT_EQ(q.Row(text), "skipped|0|Unsupported file type for extraction.");
  // Counting the whole table is enough, because this item is the one that had a result saved.
  EXPECT_EQ(*q.Db.QueryInt64("SELECT COUNT(*) FROM fs_extracted_metadata"), 0);
}

TEST(ExtractionQueue, ClaimOrderAndDetails) {
  TQueue q;
  const std::int64_t failed = q.AddItem("/f.txt", "txt", "t");
  const std::int64_t pending = q.AddItem("/p.txt", "txt", "t");
  const std::int64_t missing = q.AddItem("/m.txt", "txt", "t");
  q.Db.Execute("UPDATE fs_item SET is_missing = 1 WHERE id = " + std::to_string(missing));
  // The failed job gets the oldest update time and the pending one the newest. Claiming by age
  // alone would give the failed job first, so the expected order shows that pending jobs go before
  // due retries.
  q.Db.Execute("UPDATE fs_extraction_job SET state = 'failed', attempt_count = 1, next_attempt_utc = '', "
               "updated_utc = '2000-01-01T00:00:00Z' WHERE item_id = " + std::to_string(failed));
  q.Db.Execute("UPDATE fs_extraction_job SET updated_utc = '2099-01-01T00:00:00Z' WHERE item_id = " +
               std::to_string(pending));
  // The loop ends because a claimed job is not offered again. Nothing completes the two jobs, so
  // they still count as running below.
  std::vector<std::int64_t> order;
  while (auto job = q.Jobs.ClaimNextJob()) order.push_back(job->ItemId);
  EXPECT_EQ(order, (std::vector<std::int64_t> {pending, failed}));
  std::int32_t pendingCount = -1, runningCount = -1;
  q.Jobs.LoadExtractionCounts(pendingCount, runningCount);
  EXPECT_EQ(pendingCount, 1);  // the missing item's job
  EXPECT_EQ(runningCount, 2);

  TFSItemDetailsResponse none = q.Jobs.LoadItemDetails(999);
  EXPECT_FALSE(none.Success);
  EXPECT_EQ(none.Message, "Item not found.");
  // Inserted without a snapshot, so the folder has neither a job nor a result. Its details must
  // still load, with skipped and none standing in for the absent rows.
  q.Db.Execute("INSERT INTO fs_item (normalized_path, display_path, item_kind, created_utc, updated_utc) "
               "VALUES ('/d', '/d', 2, 'x', 'x')");
  TFSItemDetailsResponse bare = q.Jobs.LoadItemDetails(q.Db.LastInsertRowId());
  EXPECT_TRUE(bare.Success);
  EXPECT_EQ(bare.Job.State, fsejsSkipped);
  EXPECT_EQ(bare.Extraction.ExtractorKind, fsekNone);
  EXPECT_EQ(bare.Kind, fsikFolder);
}

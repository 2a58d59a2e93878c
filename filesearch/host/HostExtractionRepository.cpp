/*
 * Keeps one extraction job per item and moves it through its states. A scan calls
 * UpsertExtractionJobForSnapshot, which leaves a current job alone, queues it as pending or marks
 * it skipped; ClaimNextJob turns a pending job, or a failed one due for a retry, into a running
 * one; SaveCompletedExtraction or MarkJobFailed then ends that run. LoadItemDetails reads the
 * outcome back for display. No method here opens a transaction, so steps that must land together
 * rely on the caller's.
 */
#include "HostExtractionRepository.h"

#include "filesearch/sharedcore/FsExtractionService.h"
#include "base/Strings.h"
#include "base/UtcTime.h"

#include <string_view>

namespace tarvon::fs {

// Text that does not parse as a time counts from the present moment instead of failing.
std::string AddSecondsIso(const std::string& text, std::int64_t seconds) {
  return FormatUtcTimestamp(ParseIso8601Utc(text).value_or(UtcNowSeconds()) + seconds);
}

bool THostExtractionRepository::JobExists(std::int64_t itemId) {
  return FDb.Prepare("SELECT 1 FROM fs_extraction_job WHERE item_id = :item_id").Bind(":item_id", itemId).Step();
}

// True means the stored job may stay as it is. The state is compared in lower case, which the
// caller has to see to. A running job is not current, so a rescan puts it back to pending, as it
// does a failed job with attempts left.
bool ExtractionJobIsCurrent(const THostStoredJob& job, const TFSFileSystemItemSnapshot& snapshot) {
  // A job written before the key was kept has none: it is queued once more.
  const bool sameSource = job.Exists && !job.ChangeKey.empty() && job.ChangeKey == snapshot.SourceChangeKey;
  if (!sameSource) return false;
  // The extractor is worked out afresh from the snapshot, so a job stored under another kind is
  // queued again even when the change key is the same.
  const TFSExtractorKind kind = TFSExtractionService::DetermineExtractorKind(snapshot.Kind, snapshot.Extension);
  if (kind == fsekNone) return job.State == "skipped" && job.Kind == "none";
  if (job.Kind != FsExtractorKindToString(kind)) return false;
  if (job.State == "completed" || job.State == "pending") return true;
  // A file that failed every attempt stays failed until it changes; queuing
  // it on every rescan would retry it for ever.
  return job.State == "failed" && job.Attempts >= FS_EXTRACTION_MAX_ATTEMPTS;
}

// Brings the item's job in line with what the scan just saw; calling it again for an unchanged,
// finished file writes nothing.
void THostExtractionRepository::UpsertExtractionJobForSnapshot(std::int64_t itemId,
                                                                const TFSFileSystemItemSnapshot& snapshot) {
  const TFSExtractorKind kind = TFSExtractionService::DetermineExtractorKind(snapshot.Kind, snapshot.Extension);
  TSqliteStatement& existing = FStatements.Get(
      "SELECT state, source_change_key, last_extracted_utc, attempt_count, extractor_kind "
      "FROM fs_extraction_job WHERE item_id = ?");
  existing.Bind(1, itemId);
  THostStoredJob job;
  job.Exists = existing.Step();
  job.State = job.Exists ? ToLowerAscii(existing.Text(0)) : "";
  job.ChangeKey = job.Exists ? existing.Text(1) : "";
  const std::string lastExtracted = job.Exists ? existing.Text(2) : "";
  job.Attempts = job.Exists && !existing.IsNull(3) ? existing.Int64(3) : 0;
  job.Kind = job.Exists ? existing.Text(4) : "";
  // The statement belongs to FStatements and is not destroyed at the end of this method, so its
  // read is ended here, once every column has been copied out.
  existing.Reset();
  // Returning before any write also keeps updated_utc, and with it a pending job's place in the
  // queue.
  if (ExtractionJobIsCurrent(job, snapshot)) return;
  const std::int64_t attempts = job.Attempts;
  const std::string now = BuildUtcTimestamp();

  // Nothing can be extracted: the row is stored as already finished, with the unsupported error as
  // its reason. The last extraction time and the attempt count are carried over from the old row.
  if (kind == fsekNone) {
    TSqliteStatement& skip = FStatements.Get(
        "INSERT INTO fs_extraction_job (item_id, extractor_kind, state, source_modified_utc, source_change_key, "
        "last_enqueued_utc, started_utc, finished_utc, last_extracted_utc, attempt_count, last_error, "
        "next_attempt_utc, updated_utc) VALUES (:item_id, :extractor_kind, :state, :source_modified_utc, "
        ":source_change_key, :last_enqueued_utc, '', :finished_utc, :last_extracted_utc, :attempt_count, "
        ":last_error, '', :updated_utc) ON CONFLICT(item_id) DO UPDATE SET extractor_kind = excluded.extractor_kind, "
        "state = excluded.state, source_modified_utc = excluded.source_modified_utc, source_change_key = "
        "excluded.source_change_key, last_enqueued_utc = excluded.last_enqueued_utc, started_utc = '', "
        "finished_utc = excluded.finished_utc, last_extracted_utc = excluded.last_extracted_utc, attempt_count = "
        "excluded.attempt_count, last_error = excluded.last_error, next_attempt_utc = '', updated_utc = "
        "excluded.updated_utc");
    skip.Bind(":item_id", itemId)
        .Bind(":extractor_kind", FsExtractorKindToString(fsekNone))
        .Bind(":state", FsExtractionJobStateToString(fsejsSkipped))
        .Bind(":source_modified_utc", snapshot.ModifiedUtc)
        .Bind(":source_change_key", snapshot.SourceChangeKey)
        .Bind(":last_enqueued_utc", now)
        .Bind(":finished_utc", now)
        .Bind(":last_extracted_utc", lastExtracted)
        .Bind(":attempt_count", attempts)
        .Bind(":last_error", kFsUnsupportedExtractionError)
        .Bind(":updated_utc", now)
        .Execute();
    // An item that had an extractor before may still hold its result, which would otherwise go on
    // showing beside a skipped job.
    FStatements.Get("DELETE FROM fs_extracted_metadata WHERE item_id = :item_id").Bind(":item_id", itemId).Execute();
    return;
  }
  const std::string kindText = FsExtractorKindToString(kind);
  // In the conflict branch fs_extraction_job names the old row and excluded the new one. A job
  // that failed once keeps its count of 1 when requeued with the same change key and drops to 0
  // when the key differs, so only a changed file gets its attempts back. last_extracted_utc is not
  // in the update list and so survives, as does the earlier extracted metadata until a new result
  // replaces it.
  TSqliteStatement& queue = FStatements.Get(
      "INSERT INTO fs_extraction_job (item_id, extractor_kind, state, source_modified_utc, source_change_key, "
      "last_enqueued_utc, started_utc, finished_utc, last_extracted_utc, attempt_count, last_error, "
      "next_attempt_utc, updated_utc) VALUES (:item_id, :extractor_kind, :state, :source_modified_utc, "
      ":source_change_key, :last_enqueued_utc, '', '', '', 0, '', :next_attempt_utc, :updated_utc) ON "
      "CONFLICT(item_id) DO UPDATE SET extractor_kind = excluded.extractor_kind, state = excluded.state, "
      "source_modified_utc = excluded.source_modified_utc, source_change_key = excluded.source_change_key, "
      "last_enqueued_utc = excluded.last_enqueued_utc, started_utc = '', finished_utc = '', last_error = '', "
      "next_attempt_utc = excluded.next_attempt_utc, attempt_count = CASE WHEN fs_extraction_job.source_change_key "
      "<> excluded.source_change_key THEN 0 ELSE fs_extraction_job.attempt_count END, updated_utc = "
      "excluded.updated_utc");
  queue.Bind(":item_id", itemId)
      .Bind(":extractor_kind", kindText)
      .Bind(":state", FsExtractionJobStateToString(fsejsPending))
      .Bind(":source_modified_utc", snapshot.ModifiedUtc)
      .Bind(":source_change_key", snapshot.SourceChangeKey)
      .Bind(":last_enqueued_utc", now)
      .Bind(":next_attempt_utc", now)
      .Bind(":updated_utc", now)
      .Execute();
}

namespace {
// Ends in "AND ", so a condition has to follow. Jobs of missing items and jobs without an
// extractor are left out here, for both look-ups of ClaimNextJob.
const char* const kJobColumns =
    "SELECT j.item_id, i.display_path, j.state, j.extractor_kind, j.source_modified_utc, j.source_change_key, "
    "j.last_extracted_utc, j.attempt_count, j.last_error, j.next_attempt_utc, j.started_utc, j.finished_utc "
    "FROM fs_extraction_job j "
    "INNER JOIN fs_item i ON i.id = j.item_id WHERE COALESCE(i.is_missing, 0) = 0 AND j.extractor_kind <> 'none' "
    "AND ";

// The job columns of both job queries, by name; no job row (a NULL state)
// reads as skipped without attempts.
void ReadJobColumns(const TSqliteStatement& q, TFSExtractionJob& job) {
  job.State = q.IsNull("state") ? fsejsSkipped : FsExtractionJobStateFromString(q.Text("state"));
  job.ExtractorKind = FsExtractorKindFromString(q.Text("extractor_kind"));
  job.SourceModifiedUtc = q.Text("source_modified_utc");
  job.SourceChangeKey = q.Text("source_change_key");
  job.LastExtractedUtc = q.Text("last_extracted_utc");
  job.AttemptCount = q.IsNull("attempt_count") ? 0 : q.Int("attempt_count");
  job.LastError = q.Text("last_error");
  job.NextAttemptUtc = q.Text("next_attempt_utc");
  job.StartedUtc = q.Text("started_utc");
  job.FinishedUtc = q.Text("finished_utc");
}

}  // namespace

// The condition becomes part of the SQL text, so it must be a fixed string with values left to
// placeholders. The job untouched for longest comes first, the lower item id on a tie.
std::optional<TFSExtractionJob> THostExtractionRepository::FindDueJob(const char* where, const std::string& now) {
  TSqliteStatement q = FDb.Prepare(std::string(kJobColumns) + where + " ORDER BY j.updated_utc, j.item_id LIMIT 1");
  // The pending condition has no :now_utc, so there is nothing to bind for it.
  if (std::string_view(where).find(":now_utc") != std::string_view::npos) q.Bind(":now_utc", now);
  if (!q.Step()) return std::nullopt;
  TFSExtractionJob job;
  job.ItemId = q.Int64("item_id");
  job.DisplayPath = q.Text("display_path");
  ReadJobColumns(q, job);
  return job;
}

// A pending job goes before any retry, however long the retry has been due. The look-up and the
// update are two statements and form one step only inside the caller's transaction.
std::optional<TFSExtractionJob> THostExtractionRepository::ClaimNextJob() {
  const std::string now = BuildUtcTimestamp();
  // Two look-ups in the order's two classes, each walking the claim index
  // (state, updated_utc, item_id) instead of sorting every pending job.
  std::optional<TFSExtractionJob> job = FindDueJob("j.state = 'pending'", now);
  if (!job)
    job = FindDueJob(
        "j.state = 'failed' AND (j.next_attempt_utc = '' OR j.next_attempt_utc <= :now_utc) AND j.attempt_count < 3",
        now);
  if (!job) return std::nullopt;
  // The attempt count is left alone at the claim; MarkJobFailed raises it, so a run that ends
  // without a report uses up no attempt.
  FDb.Prepare(
         "UPDATE fs_extraction_job SET state = :state, started_utc = :started_utc, finished_utc = '', updated_utc = "
         ":updated_utc WHERE item_id = :item_id")
      .Bind(":state", FsExtractionJobStateToString(fsejsRunning))
      .Bind(":started_utc", now)
      .Bind(":updated_utc", now)
      .Bind(":item_id", job->ItemId)
      .Execute();
  // The copy handed out must match the row just written, since it was read before the update.
  job->State = fsejsRunning;
  job->StartedUtc = now;
  return job;
}

// Counts from the job passed in, not from the stored row, so it needs the job as ClaimNextJob
// returned it.
void THostExtractionRepository::MarkJobFailed(const TFSExtractionJob& job, const std::string& errorText) {
  const std::string now = BuildUtcTimestamp();
  const int attempts = job.AttemptCount + 1;
  // The wait grows with each failure: one step after the first, two after the second, as long as
  // attempts remain. After the last one the time is empty, which ClaimNextJob does not take as a
  // bar; there the attempt count decides.
  const std::string next =
      attempts < FS_EXTRACTION_MAX_ATTEMPTS ? AddSecondsIso(now, attempts * FS_EXTRACTION_RETRY_STEP_SECONDS) : "";
  FDb.Prepare(
         "UPDATE fs_extraction_job SET state = :state, attempt_count = :attempt_count, last_error = :last_error, "
         "finished_utc = :finished_utc, next_attempt_utc = :next_attempt_utc, updated_utc = :updated_utc WHERE "
         "item_id = :item_id")
      .Bind(":state", FsExtractionJobStateToString(fsejsFailed))
      .Bind(":attempt_count", attempts)
      .Bind(":last_error", errorText)
      .Bind(":finished_utc", now)
      .Bind(":next_attempt_utc", next)
      .Bind(":updated_utc", now)
      .Bind(":item_id", job.ItemId)
      .Execute();
}

// Writes the result and then closes the job, two statements that need the caller's transaction to
// land together. An earlier result of the item is overwritten, so there is one per item.
void THostExtractionRepository::SaveCompletedExtraction(const TFSExtractionJob& job,
                                                        const TFSExtractedMetadata& e) {
  const std::string now = BuildUtcTimestamp();
  TSqliteStatement q = FDb.Prepare(
      "INSERT INTO fs_extracted_metadata (item_id, extractor_kind, title_like, text_preview, image_width, "
      "image_height, exif_date_utc, camera_model, source_modified_utc, extracted_utc, updated_utc) VALUES "
      "(:item_id, :extractor_kind, :title_like, :text_preview, :image_width, :image_height, :exif_date_utc, "
      ":camera_model, :source_modified_utc, :extracted_utc, :updated_utc) ON CONFLICT(item_id) DO UPDATE SET "
      "extractor_kind = excluded.extractor_kind, title_like = excluded.title_like, text_preview = "
      "excluded.text_preview, image_width = excluded.image_width, image_height = excluded.image_height, "
      "exif_date_utc = excluded.exif_date_utc, camera_model = excluded.camera_model, source_modified_utc = "
      "excluded.source_modified_utc, extracted_utc = excluded.extracted_utc, updated_utc = excluded.updated_utc");
  // An image size that was not found is stored as NULL, not 0, so that LoadItemDetails can tell
  // the two apart.
  q.Bind(":item_id", job.ItemId)
      .Bind(":extractor_kind", FsExtractorKindToString(e.ExtractorKind))
      .Bind(":title_like", e.TitleLike)
      .Bind(":text_preview", e.TextPreview)
      .Bind(":exif_date_utc", e.ExifDateUtc)
      .Bind(":camera_model", e.CameraModel)
      .Bind(":source_modified_utc", e.SourceModifiedUtc)
      .Bind(":extracted_utc", e.ExtractedUtc)
      .Bind(":updated_utc", now)
      .BindOrNull(":image_width", e.HasImageWidth, e.ImageWidth)
      .BindOrNull(":image_height", e.HasImageHeight, e.ImageHeight)
      .Execute();
  // Attempts go back to 0, so a later failure starts a new series. The change key stays the one
  // the job was queued with: if the file changed meanwhile, the next scan brings another key and
  // queues it again.
  FDb.Prepare(
         "UPDATE fs_extraction_job SET state = :state, last_extracted_utc = :last_extracted_utc, finished_utc = "
         ":finished_utc, last_error = '', attempt_count = 0, next_attempt_utc = '', updated_utc = :updated_utc "
         "WHERE item_id = :item_id")
      .Bind(":state", FsExtractionJobStateToString(fsejsCompleted))
      .Bind(":last_extracted_utc", e.ExtractedUtc)
      .Bind(":finished_utc", now)
      .Bind(":updated_utc", now)
      .Bind(":item_id", job.ItemId)
      .Execute();
}

// Pending jobs of missing items are counted although ClaimNextJob passes over them, so the count
// can stay above zero with nothing left to claim. Failed jobs waiting for a retry are in neither
// number.
void THostExtractionRepository::LoadExtractionCounts(std::int32_t& pendingCount, std::int32_t& runningCount) {
  pendingCount = runningCount = 0;
  TSqliteStatement q = FDb.Prepare(
      "SELECT (SELECT COUNT(*) FROM fs_extraction_job WHERE state = 'pending'), "
      "(SELECT COUNT(*) FROM fs_extraction_job WHERE state = 'running')");
  if (!q.Step()) return;
  pendingCount = q.Int(0);
  runningCount = q.Int(1);
}

// Finds missing items too, as the query does not test is_missing.
TFSItemDetailsResponse THostExtractionRepository::LoadItemDetails(std::int64_t itemId) {
  TFSItemDetailsResponse r;
  // The left joins keep an item that has no job or no result yet. Job and result both have a
  // source_modified_utc and an extractor_kind, and columns are read by name, so the result's two
  // carry aliases.
  TSqliteStatement q = FDb.Prepare(
      "SELECT i.display_path, i.item_kind, j.state, j.extractor_kind, j.source_modified_utc, j.source_change_key, "
      "j.last_extracted_utc, j.attempt_count, j.last_error, j.next_attempt_utc, j.started_utc, j.finished_utc, em.title_like, "
      "em.text_preview, em.image_width, em.image_height, em.exif_date_utc, em.camera_model, em.extracted_utc, "
      "em.source_modified_utc AS extracted_source_modified_utc, em.extractor_kind AS extracted_kind FROM fs_item i "
      "LEFT JOIN fs_extraction_job j ON j.item_id = i.id LEFT JOIN fs_extracted_metadata em ON em.item_id = i.id "
      "WHERE i.id = :item_id");
  q.Bind(":item_id", itemId);
  // An unknown id is an ordinary answer with Success false, not an exception.
  if (!q.Step()) {
    r.Success = false;
    r.Message = "Item not found.";
    return r;
  }
  r.Success = true;
  r.Message = "Item details loaded.";
  r.DisplayPath = q.Text("display_path");
  r.Kind = static_cast<TFSItemKind>(q.Int("item_kind"));
  TFSExtractionJob& job = r.Job;
  // ReadJobColumns fills neither the id nor the path, so both are set here, even for an item
  // without a job row.
  job.ItemId = itemId;
  job.DisplayPath = r.DisplayPath;
  ReadJobColumns(q, job);
  TFSExtractedMetadata& e = r.Extraction;
  e.ExtractorKind = FsExtractorKindFromString(q.Text("extracted_kind"));
  e.TitleLike = q.Text("title_like");
  e.TextPreview = q.Text("text_preview");
  // The flag carries the difference between no width and a width of 0; the number alone would read
  // 0 in both cases.
  e.HasImageWidth = !q.IsNull("image_width");
  e.ImageWidth = e.HasImageWidth ? q.Int("image_width") : 0;
  e.HasImageHeight = !q.IsNull("image_height");
  e.ImageHeight = e.HasImageHeight ? q.Int("image_height") : 0;
  e.ExifDateUtc = q.Text("exif_date_utc");
  e.CameraModel = q.Text("camera_model");
  e.ExtractedUtc = q.Text("extracted_utc");
  e.SourceModifiedUtc = q.Text("extracted_source_modified_utc");
  return r;
}

}  // namespace tarvon::fs

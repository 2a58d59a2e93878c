#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "filesearch/sharedcore/FsExtractionTypes.h"
#include "filesearch/sharedcore/FsIndexingTypes.h"
#include "base/Sqlite.h"

namespace tarvon::fs {

inline constexpr int FS_EXTRACTION_MAX_ATTEMPTS = 3;
inline constexpr int FS_EXTRACTION_RETRY_STEP_SECONDS = 10;
// The error of a job that no extractor takes.
inline constexpr const char* kFsUnsupportedExtractionError = "Unsupported file type for extraction.";

// What a rescan knows of an item's stored job.
struct THostStoredJob {
  bool Exists = false;
  std::string State;  // lower case
  std::string ChangeKey;
  std::string Kind;
  std::int64_t Attempts = 0;
};

// Whether the stored job already says what a scan's snapshot asks for
// (completed, pending, skipped, or failed out of attempts, for the same
// source), so that the scan leaves it unwritten.
bool ExtractionJobIsCurrent(const THostStoredJob& job, const TFSFileSystemItemSnapshot& snapshot);

// The extraction queue in the index database: one job row per item in
// fs_extraction_job, one result row per item in fs_extracted_metadata.
// Borrows the run's connection; never starts or commits its transaction.
// SQL errors pass unchanged.
class THostExtractionRepository {
public:
  explicit THostExtractionRepository(TSqliteDatabase& db) : FDb(db), FStatements(db) {}

  bool JobExists(std::int64_t itemId);
  // Queues, keeps or skips the item's job after a scan recorded it. A job
  // whose state already says what the snapshot asks for (completed, pending,
  // skipped, or failed out of attempts, for the same modification time) is
  // left unwritten.
  void UpsertExtractionJobForSnapshot(std::int64_t itemId, const TFSFileSystemItemSnapshot& snapshot);
  // The next due job, marked running: pending before due failed ones, then
  // the oldest update, then the lowest item id. Nothing when none is due.
  std::optional<TFSExtractionJob> ClaimNextJob();
  void MarkJobFailed(const TFSExtractionJob& job, const std::string& errorText);
  void SaveCompletedExtraction(const TFSExtractionJob& job, const TFSExtractedMetadata& extracted);
  void LoadExtractionCounts(std::int32_t& pendingCount, std::int32_t& runningCount);
  TFSItemDetailsResponse LoadItemDetails(std::int64_t itemId);

private:
  std::optional<TFSExtractionJob> FindDueJob(const char* where, const std::string& now);
  TSqliteDatabase& FDb;
  // The statements a scan runs per item, prepared once.
  TSqliteStatementCache FStatements;
};

// The time text plus seconds; a text that does not parse counts as now.
std::string AddSecondsIso(const std::string& text, std::int64_t seconds);

}  // namespace tarvon::fs

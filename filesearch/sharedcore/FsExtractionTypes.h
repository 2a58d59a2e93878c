#pragma once
#include <cstdint>
#include <string>

#include "FsDomainTypes.h"

namespace tarvon::fs {

enum TFSExtractionJobState : int { fsejsPending, fsejsRunning, fsejsCompleted, fsejsFailed, fsejsSkipped };
std::string FsExtractionJobStateToString(TFSExtractionJobState value);
TFSExtractionJobState FsExtractionJobStateFromString(const std::string& text);

enum TFSExtractorKind : int { fsekNone, fsekText, fsekImage };
std::string FsExtractorKindToString(TFSExtractorKind value);
TFSExtractorKind FsExtractorKindFromString(const std::string& text);

// One row of fs_extraction_job.
struct TFSExtractionJob {
  std::int32_t AttemptCount = 0;
  std::string DisplayPath;
  TFSExtractorKind ExtractorKind = fsekNone;
  std::string FinishedUtc;
  std::int64_t ItemId = 0;
  std::string LastError;
  std::string LastExtractedUtc;
  std::string NextAttemptUtc;
  // The source file's modification time as a timestamp (whole seconds).
  std::string SourceModifiedUtc;
  // What tells a changed source from an unchanged one (see
  // TFSFileSystemItemSnapshot::SourceChangeKey); empty for a job written
  // before the key was kept.
  std::string SourceChangeKey;
  std::string StartedUtc;
  TFSExtractionJobState State = fsejsPending;
};

// One row of fs_extracted_metadata; the Has flags tell whether the nullable
// image size columns hold values.
struct TFSExtractedMetadata {
  std::string CameraModel;
  std::string ExifDateUtc;
  std::string ExtractedUtc;
  TFSExtractorKind ExtractorKind = fsekNone;
  bool HasImageHeight = false;
  bool HasImageWidth = false;
  std::int32_t ImageHeight = 0;
  std::int32_t ImageWidth = 0;
  std::string SourceModifiedUtc;
  std::string TextPreview;
  std::string TitleLike;
};

struct TFSItemDetailsRequest {
  std::int64_t ItemId = 0;
};

struct TFSItemDetailsResponse : TFSResponseEnvelope {
  std::string DisplayPath;
  TFSExtractedMetadata Extraction;
  TFSExtractionJob Job;
  TFSItemKind Kind = fsikUnknown;
};

}  // namespace tarvon::fs

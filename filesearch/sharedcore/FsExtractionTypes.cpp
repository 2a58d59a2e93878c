/*
 * Converts job states and extractor kinds to text and back, with one table for each enum that
 * serves both directions.
 */
#include "FsExtractionTypes.h"

#include "base/EnumText.h"

namespace tarvon::fs {

namespace {
// Entries follow the order of the enum's values: fsejsFailed is 3 and "failed" has index 3. A new
// state needs the same place in both.
const char* const kJobStates[] = {"pending", "running", "completed", "failed", "skipped"};
const char* const kExtractorKinds[] = {"none", "text", "image"};
}  // namespace

std::string FsExtractionJobStateToString(TFSExtractionJobState value) { return EnumToText(kJobStates, value); }
TFSExtractionJobState FsExtractionJobStateFromString(const std::string& text) {
  return EnumFromText<TFSExtractionJobState>(kJobStates, text);
}
std::string FsExtractorKindToString(TFSExtractorKind value) { return EnumToText(kExtractorKinds, value); }
TFSExtractorKind FsExtractorKindFromString(const std::string& text) {
  return EnumFromText<TFSExtractorKind>(kExtractorKinds, text);
}

}  // namespace tarvon::fs

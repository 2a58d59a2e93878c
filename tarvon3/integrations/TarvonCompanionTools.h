#pragma once
#include <string>
#include <vector>

#include "tarvon3/workspace/TarvonAppSettings.h"
#include "tarvon3/workspace/WorkspaceModel.h"
#include "TarvonAIIntegration.h"

// Tarvon3's clients of its companion programs: the file-search desk and the
// compare tool (the AI assistant is TarvonAIIntegration.h). The programs are started by a later
// version; until then each operation checks its input as it always will and
// then refuses with a message saying what is missing. Every call runs on the
// main thread and reports a refusal as an EError.
namespace tarvon::t3 {

class TTarvonFileSearchIntegration {
public:
  TTarvonFileSearchIntegration() = delete;
  // Metadata mode for the entries; "Select one or more files or folders
  // first." when there is nothing to edit.
  static void EditMetadata(const TFileEntryArray& entries, const std::string& fallbackPath);
  // Search mode with the pane's folder or selection as base; "Select a file or
  // folder, or open a real directory first." when there is no usable base.
  static void SearchInFileSearch(const TFileEntryArray& entries, const std::string& fallbackPath);
};

class TTarvonDiffIntegration {
public:
  TTarvonDiffIntegration() = delete;
  // Two existing paths that are both files or both folders.
  static void ComparePaths(const std::string& leftPath, const std::string& rightPath, bool focusFirstDifference);
  // Exactly two selected items.
  static void CompareSelection(const TFileEntryArray& entries, const std::string& fallbackPath);
};

}  // namespace tarvon::t3

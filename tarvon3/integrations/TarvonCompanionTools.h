#pragma once
#include <string>
#include <vector>

#include "tarvon3/workspace/TarvonAppSettings.h"
#include "tarvon3/workspace/WorkspaceModel.h"

// Tarvon3's clients of its companion programs: the file-search desk, the
// compare tool and the AI assistant. The programs are started by a later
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

enum class TAIProvider : int { aipOpenAI = 0, aipGemini = 1 };

// The answer of a query; the main window reads none of its fields.
struct TAIResult {
  std::string Text;
  std::string SuggestedFileName;
};

// True when the OpenAI or the Gemini key is not blank.
bool HasAnyAIProvider(const TTarvonAppSettings& settings);
// OpenAI when its key is set, then Gemini when its key is set.
std::vector<TAIProvider> AvailableAIProviders(const TTarvonAppSettings& settings);
// The prompt dialog; false when the person does not send a prompt.
bool ExecuteAIPromptDialog(const std::vector<TAIProvider>& providers, const std::string& selectedFilePath,
                           bool includeSelectedFile, TAIProvider& provider, std::string& prompt);
// Waits on the calling thread; false with errorMessage on failure.
bool ExecuteAIQuery(const TTarvonAppSettings& settings, TAIProvider provider, const std::string& prompt,
                    const std::string& selectedFilePath, bool includeSelectedFile, TAIResult& result,
                    std::string& errorMessage);
bool SaveAIResultToDirectory(const std::string& directory, const TAIResult& result, std::string& savedPath,
                             std::string& errorMessage);

}  // namespace tarvon::t3

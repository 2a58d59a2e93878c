// The desk window's metadata editing: for the selected results, or for the
// files and folders listed by hand on the second tab.
#include "FileSearchMainForm.h"

#include "UiDeskText.h"
#include "UiMetadataFlow.h"
#include "filesearch/sharedcore/FsPaths.h"
#include "base/PathFields.h"
#include "base/Errors.h"
#include "base/Strings.h"

#include <QPlainTextEdit>

namespace tarvon::fs {

void TFileSearchMainForm::HandleEditSelectedResultMetadata() {
#if FS_DATABASE_ROOTS
  const TFSSearchResultItem* item = CurrentSearchResult();
  if (!item) throw EError("Select a search result first.");
  MetadataFlow().OpenMetadataEditor(this, {item->DisplayPath});
#else
  const std::vector<std::string> paths = CollectSelectedResultPaths();
  if (paths.empty()) throw EError("Select one or more search results first.");
  MetadataFlow().OpenMetadataEditor(this, paths);
  UpdateResultDetails();
#endif
}

std::vector<std::string> TFileSearchMainForm::CollectPaths() const {
  std::vector<std::string> paths;
  for (std::string& path : PathLines(FPathsMemo))
    if (!TFSPaths::IsBlankPath(path)) paths.push_back(std::move(path));
  return paths;
}

void TFileSearchMainForm::HandleEditMetadata() { MetadataFlow().OpenMetadataEditor(this, CollectPaths()); }

}  // namespace tarvon::fs

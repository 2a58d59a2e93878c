/*
 * Turns has-filter text into its enum value and completes documents whose stored name or extension
 * is empty.
 */
#include "FsSearchTypes.h"

#include "base/EnumText.h"
#include "base/FileIo.h"

namespace tarvon::fs {

namespace {
// Positions follow TFSSearchHasField.
const char* const kHasFields[] = {"", "notes"};
}

TFSSearchHasField FsSearchHasFieldFromString(const std::string& text) {
  return EnumFromText<TFSSearchHasField>(kHasFields, text);
}

// Name before extension: with both empty, "/docs/a.txt" must first yield "a.txt".
void TFSSearchDocument::PrepareDerivedFields() {
  const std::string& source = DisplayPath.empty() ? NormalizedPath : DisplayPath;
  if (FileName.empty()) FileName = ExtractFileName(source);
  if (Extension.empty()) Extension = FsNormalizeExtension(ExtractFileExt(FileName));
}

}  // namespace tarvon::fs

/*
 * Text helpers for Google Drive that keep no state: they build form bodies and item paths, and
 * pick the format in which a Google document is exported.
 */
#include "TarvonGoogleDrive.h"

#include "base/Strings.h"

namespace tarvon::t3 {

const char* const kGoogleDriveFolderMimeType = "application/vnd.google-apps.folder";

// Encodings -------------------------------------------------------------------

std::string UrlEncode(const std::string& value) { return UriEncode(value, false); }

std::string FormEncoded(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  // Each pair adds at least "=", so an empty out marks the first field and no "&" leads the body.
  // The pairs a = "x y", b = "1&2" give "a=x%20y&b=1%262".
  for (const auto& [name, value] : fields) out += (out.empty() ? "" : "&") + name + "=" + UrlEncode(value);
  return out;
}

std::string GoogleDriveFilePath(const std::string& fileId) { return "gdrive:/file/" + fileId; }

// Google documents ----------------------------------------------------------------

bool IsGoogleWorkspaceMimeType(const std::string& mimeType) {
  // The folder type matches this prefix too, so true does not mean that an export exists.
  return StartsWithIgnoreCase(Trim(mimeType), "application/vnd.google-apps.");
}

bool ExportMimeTypeForGoogleMimeType(const std::string& mimeType, std::string& exportMimeType,
                                     std::string& extension) {
  static const struct {
    const char* Google;
    const char* Export;
    const char* Extension;
  } kExports[] = {
      {"application/vnd.google-apps.document",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
      {"application/vnd.google-apps.spreadsheet", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
       ".xlsx"},
      {"application/vnd.google-apps.presentation",
       "application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
      {"application/vnd.google-apps.drawing", "image/png", ".png"},
  };
  // The whole type must match a row, so folders and unlisted Google types fall through to false.
  for (const auto& row : kExports)
    if (EqualsIgnoreCase(Trim(mimeType), row.Google)) {
      exportMimeType = row.Export;
      extension = row.Extension;
      return true;
    }
  // Cleared so that a caller reusing its strings cannot append the extension of an earlier item.
  exportMimeType.clear();
  extension.clear();
  return false;
}

}  // namespace tarvon::t3

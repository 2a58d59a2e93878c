/*
 * Checks how Google Drive paths are normalized, parsed and led back to their parent, and how
 * document types map to export formats, all without a service. ConfigureGoogleDrive installs the
 * accounts these functions consult, and a path that names no account is completed from them. The
 * configuration and the current account are shared by the whole process, so each case sets them
 * before it looks at a path.
 */
#include "tarvon3/remote/TarvonGoogleDrive.h"

#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

TTarvonAppSettings AccountsOfKeys(std::vector<std::string> keys) {
  TTarvonAppSettings settings;
  for (const std::string& key : keys) settings.GoogleDriveAccounts.push_back({key, key + "@example.com", "rt-" + key});
  return settings;
}

// Turns the kind into a word so that the table can hold it as text and a failed comparison prints
// something readable.
const char* KindText(TGoogleDrivePathKind kind) {
  switch (kind) {
    case TGoogleDrivePathKind::gpkRootFolder: return "root";
    case TGoogleDrivePathKind::gpkFolder: return "folder";
    case TGoogleDrivePathKind::gpkFile: return "file";
    default: return "unknown";
  }
}

}  // namespace

TEST(GoogleDrivePaths, NormalizeParseAndParentWithAccounts) {
  // Key1 comes first and so fills in for a missing account: "gdrive:" becomes "gdrive:/Key1/root".
  ConfigureGoogleDrive(AccountsOfKeys({"Key1", "other"}));
  struct TRow {
    std::string Path, Normal, Kind, Ids, Parent;
  } rows[] = {
      {"gdrive:", "gdrive:/Key1/root", "root", "", "gdrive:/Key1/root"},
      {" gdrive:/ ", "gdrive:/Key1/root", "root", "", "gdrive:/Key1/root"},
      {"GDRIVE:\\Key1\\root\\abc\\", "gdrive:/Key1/root/abc", "folder", "abc", "gdrive:/Key1/root"},
      {"gdrive://Key1/root", "gdrive:/Key1/root", "root", "", "gdrive:/Key1/root"},
      {"gdrive:other/ROOT/a//b", "gdrive:/other/ROOT/a/b", "folder", "a,b", "gdrive:/other/root/a"},
      {"gdrive:/root/x", "gdrive:/Key1/root/x", "folder", "x", "gdrive:/Key1/root"},
      {"gdrive:/file/F1", "gdrive:/file/F1", "file", "F1", "gdrive:/root"},
      {"gdrive:/other/FILE/F2", "gdrive:/other/FILE/F2", "file", "F2", "gdrive:/root"},
      {"gdrive:/other/file/F2/extra", "gdrive:/other/file/F2/extra", "unknown", "", "gdrive:/root"},
      {"gdrive:/lonely", "gdrive:/lonely", "unknown", "", "gdrive:/root"},
      {"s3:/x/root", "s3:/x/root", "unknown", "", "gdrive:/root"},
      {"", "", "unknown", "", "gdrive:/root"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Path);
    const std::string normal = NormalizeGoogleDrivePath(row.Path);
    EXPECT_EQ(normal, row.Normal);
    // Left unset on purpose of the check: the parser has to assign a kind for unknown paths too.
    TGoogleDrivePathKind kind;
    TStringArray ids;
    ParseGoogleDrivePath(row.Path, kind, ids);
    EXPECT_EQ(KindText(kind), row.Kind);
    std::string joined;
    for (const std::string& id : ids) joined += (joined.empty() ? "" : ",") + id;
    EXPECT_EQ(joined, row.Ids);
    // The raw path goes in, not the normalized one, so each function has to cope with stray
    // spaces, backslashes and doubled slashes itself. The parent is built anew: ROOT keeps its
    // case in the normalized path, yet the parent says root.
    EXPECT_EQ(ParentGoogleDrivePath(row.Path), row.Parent);
  }
  // Asking for a folder id also switches the current account, so the order of these calls matters:
  // this one selects "other" at index 1, and the file path below, which names no account, goes
  // back to Key1 although it yields no folder id.
  EXPECT_EQ(GoogleDriveFolderIdFromPath("gdrive:/other/root"), "root");
  EXPECT_EQ(CurrentGoogleDriveAccountKey(), "other");
  EXPECT_EQ(CurrentGoogleDriveAccountIndex(), 1);
  EXPECT_EQ(GoogleDriveFolderIdFromPath("gdrive:/file/F1"), "");
  EXPECT_EQ(CurrentGoogleDriveAccountKey(), "Key1");
  EXPECT_EQ(GoogleDriveItemIdFromPath("gdrive:/Key1/root/a/b"), "b");
  EXPECT_EQ(GoogleDriveItemIdFromPath("gdrive:/nothing"), "");
  EXPECT_EQ(FindGoogleDriveAccountIndex(AccountsOfKeys({"a", "B"}), " b "), 1);
}

TEST(GoogleDrivePaths, WithoutAccountsAndExports) {
  ConfigureGoogleDrive(TTarvonAppSettings());
  // The key may be left over from an earlier case; with it cleared and no accounts configured, a
  // path below the root gets the account name "default".
  SetCurrentGoogleDriveAccountKey("");
  EXPECT_EQ(NormalizeGoogleDrivePath("gdrive:/"), "gdrive:/root");
  EXPECT_EQ(NormalizeGoogleDrivePath("gdrive:/root/abc"), "gdrive:/default/root/abc");
  EXPECT_EQ(CurrentGoogleDriveAccountIndex(), -1);
  EXPECT_EQ(CurrentGoogleDriveAccount().AccountKey, "");
  try {
    ListGoogleDriveEntries("gdrive:/");
    ADD_FAILURE() << "listing without accounts succeeded";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Could not list Google Drive folder: Google Drive is not configured yet.");
  }
  // No account is configured here either, yet the message is about the path: its kind is checked
  // before the configuration.
  try {
    ListGoogleDriveEntries("gdrive:/k/file/x");
    ADD_FAILURE() << "listing a file succeeded";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "The Google Drive path \"gdrive:/k/file/x\" is not a folder.");
  }

  struct TExportRow {
    std::string Google, Export, Extension;
  } exports[] = {
      {"application/vnd.google-apps.document",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
      {"APPLICATION/vnd.google-apps.spreadsheet", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
       ".xlsx"},
      {"application/vnd.google-apps.presentation",
       "application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
      {"application/vnd.google-apps.drawing", "image/png", ".png"},
      {"application/vnd.google-apps.form", "", ""},
      {"text/plain", "", ""},
  };
  // An empty Export marks a type that cannot be exported: the call returns false and both outputs
  // stay empty. A form is such a type even though it counts as a Workspace type below.
  for (const TExportRow& row : exports) {
    std::string type, extension;
    EXPECT_EQ(ExportMimeTypeForGoogleMimeType(row.Google, type, extension), !row.Export.empty()) << row.Google;
    EXPECT_EQ(type, row.Export);
    EXPECT_EQ(extension, row.Extension);
  }
  EXPECT_TRUE(IsGoogleWorkspaceMimeType("Application/Vnd.Google-Apps.form"));
  EXPECT_FALSE(IsGoogleWorkspaceMimeType("application/pdf"));
  // Encoding works on the UTF-8 bytes, so ü (C3 BC) becomes two escapes; a space becomes %20, not
  // a plus sign, and the tilde stays as it is.
  EXPECT_EQ(UrlEncode("a b/\"ü~"), "a%20b%2F%22%C3%BC~");
}

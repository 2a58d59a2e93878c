#pragma once
#include <string>
#include <vector>

#include "TarvonGoogleDrive.h"

// What the Drive unit's listing and transfers need of its paths (the path
// functions themselves are in TarvonGoogleDrive.h's "Paths").
namespace tarvon::t3 {

// ASCII letters compared without regard to case.
bool EndsWithIgnoreCase(const std::string& text, const std::string& suffix);
// The segments of text between "/", each trimmed, blank ones left out.
std::vector<std::string> Segments(const std::string& text);
// Parses the path and names its account, which becomes the current account
// (SetCurrentGoogleDriveAccountKey); false when it does not parse.
bool ResolvePath(const std::string& path, TGoogleDrivePathKind& kind, TStringArray& ids, std::string& accountKey);
// "root" for an account's My Drive, the last id of a folder path; "" for a file.
std::string FolderIdOf(TGoogleDrivePathKind kind, const TStringArray& ids);
// "root" for an account's My Drive, else the last id ("" when there is none).
std::string ItemIdOf(TGoogleDrivePathKind kind, const TStringArray& ids);

}  // namespace tarvon::t3

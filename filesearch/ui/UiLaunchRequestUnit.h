#pragma once
#include <string>
#include <vector>

// What Tarvon3 asks a search desk to do when it starts one: edit the metadata
// of some paths, or search with a base folder and query texts. Tarvon3 writes
// the launch-request file and passes it with "--tarvon-request <file>"; the
// desk reads it while it builds its window and then deletes it.
namespace tarvon::fs {

// The name prefix of launch-request files in the private temporary folder.
inline constexpr const char* kUiLaunchRequestFilePrefix = "tarvon-filesearch-launch-";

enum TUiLaunchMode : int { ulmNone, ulmMetadata, ulmSearch };
// "none", "metadata", "search".
std::string UiLaunchModeToString(TUiLaunchMode mode);
// "metadata" and "search" after trimming, ignoring letter case; anything else none.
TUiLaunchMode UiLaunchModeFromString(const std::string& text);

struct TUiLaunchRequest {
  std::string ContentQueryText;
  TUiLaunchMode Mode = ulmNone;
  std::vector<std::string> Paths;  // in order
  std::string BasePath;
  std::string NameQueryText;
};

struct TUiLaunchRequestContract {
  // Writes "mode", "basePath", "nameQueryText", "contentQueryText", "paths"
  // in that order, replacing the file in one step. Throws EError.
  static void SaveToFile(const TUiLaunchRequest& request, const std::string& fileName);
  // Missing or mistyped texts take their defaults ("nameQueryText" defaults
  // to an older writer's "queryText"). Throws EError when the file cannot be
  // read, is not a JSON object, or has a "paths" member that is not an array.
  static TUiLaunchRequest LoadFromFile(const std::string& fileName);
};

}  // namespace tarvon::fs

/*
 * Turns a launch request into a JSON object on disk and back again. Both directions use the same
 * member names and go through the two mode converters, so a saved request loads with the same
 * mode. Loading reads the whole object first and then fills a fresh request member by member.
 */
#include "UiLaunchRequestUnit.h"

#include "base/Json.h"
#include "base/JsonPaths.h"
#include "base/Strings.h"

namespace tarvon::fs {

std::string UiLaunchModeToString(TUiLaunchMode mode) {
  switch (mode) {
    case ulmMetadata: return "metadata";
    case ulmSearch: return "search";
    default: return "none";
  }
}

TUiLaunchMode UiLaunchModeFromString(const std::string& text) {
  const std::string value = Trim(text);
  if (EqualsIgnoreCase(value, "metadata")) return ulmMetadata;
  if (EqualsIgnoreCase(value, "search")) return ulmSearch;
  return ulmNone;
}

void TUiLaunchRequestContract::SaveToFile(const TUiLaunchRequest& request, const std::string& fileName) {
  Json root;
  root["mode"] = UiLaunchModeToString(request.Mode);
  SetJsonPath(root, "basePath", request.BasePath);
  root["nameQueryText"] = request.NameQueryText;
  root["contentQueryText"] = request.ContentQueryText;
  SetJsonPathList(root, "paths", request.Paths);
  WriteJsonFile(fileName, root);
}

TUiLaunchRequest TUiLaunchRequestContract::LoadFromFile(const std::string& fileName) {
  const Json root = ReadJsonObjectFile(fileName);
  TUiLaunchRequest request;
  request.Mode = UiLaunchModeFromString(JsonText(root, "mode", "none"));
  request.BasePath = JsonPath(root, "basePath");
  // The inner lookup supplies the default: a file with only "queryText" set to "report" loads
  // "report" as the name query, while "nameQueryText" wins when both hold text.
  request.NameQueryText = JsonText(root, "nameQueryText", JsonText(root, "queryText"));
  request.ContentQueryText = JsonText(root, "contentQueryText");
  JsonOptionalArray(root, "paths");  // present with another type: refused
  request.Paths = JsonPathList(root, "paths");
  return request;
}

}  // namespace tarvon::fs

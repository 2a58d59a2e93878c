/*
 * Reads text and path members of workspace records; the path readers first take the plain text
 * form, which serves where no matching exact bytes are stored.
 */
#include "tarvon3/workspace/WorkspaceJsonMembers.h"

#include "base/JsonMembers.h"
#include "base/JsonPaths.h"
#include "base/Strings.h"

namespace tarvon::t3 {

bool Blank(const std::string& text) { return Trim(text).empty(); }

std::string MemberText(const Json& object, const char* name, const char* fallback) {
  return Trim(JsonText(object, name, fallback));
}

TStringArray JsonArrayToStringArray(const Json& object, const char* name) {
  TStringArray list;
  if (const Json* array = JsonOptionalArray(object, name)) {
    for (const Json& element : *array) {
      if (element.is_string()) list.push_back(element.get<std::string>());
      else if (element.is_null()) list.emplace_back();
      else list.push_back(element.dump());
    }
  }
  return list;
}

std::string PathMember(const Json& object, const char* name) { return JsonPath(object, name, MemberText(object, name)); }

TStringArray PathArrayMember(const Json& object, const char* name) {
  TStringArray list = JsonArrayToStringArray(object, name);
  TStringArray exact = JsonPathList(object, name);
  // Lists of unequal length cannot be paired by index: two exact paths beside three texts give the
  // three texts.
  return exact.size() == list.size() ? exact : list;
}

}  // namespace tarvon::t3

#pragma once
#include "base/Errors.h"
#include "base/Json.h"
#include "tarvon3/workspace/WorkspaceModel.h"

#include <functional>
#include <string>
#include <vector>

// How the workspace file's records read their members: texts trimmed, and
// paths by their exact bytes.
namespace tarvon::t3 {

// Whether a text is empty once trimmed: a record keyed by such a text names
// nothing and is not stored.
bool Blank(const std::string& text);

// A text member, trimmed; fallback when it is missing.
std::string MemberText(const Json& object, const char* name, const char* fallback = "");

// A string array member: must be an array when present; elements that are
// not strings are taken as their JSON text.
TStringArray JsonArrayToStringArray(const Json& object, const char* name);

// A stored path names a file by its exact bytes, which need not be UTF-8: a
// replaced form would name no file after a restart. Paths are not trimmed
// either, since a name may end in a blank. The bytes sibling is read when
// there is one, else the text.
std::string PathMember(const Json& object, const char* name);
// The same for a list of paths; the texts when the sibling does not match them.
TStringArray PathArrayMember(const Json& object, const char* name);

// One entry per element of an array member, none skipped; every element
// must be an object, else EError names the member.
template <class T>
std::vector<T> ReadObjects(const Json& array, const char* name, const std::function<T(const Json&)>& read) {
  std::vector<T> result;
  for (const Json& element : array) {
    if (!element.is_object()) throw EError(std::string("Each element of \"") + name + "\" must be an object.");
    result.push_back(read(element));
  }
  return result;
}

// The array of the items that keep accepts, each as write makes it.
template <class T>
Json BuildArray(const std::vector<T>& items, const std::function<bool(const T&)>& keep,
                const std::function<Json(const T&)>& write) {
  Json array = Json::array();
  for (const T& item : items)
    if (keep(item)) array.push_back(write(item));
  return array;
}

}  // namespace tarvon::t3

#pragma once
#include "base/Json.h"
#include "tarvon3/workspace/WorkspaceModel.h"

#include <string>

// How the workspace file's records read their members: texts trimmed, and
// paths by their exact bytes.
namespace tarvon::t3 {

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

}  // namespace tarvon::t3

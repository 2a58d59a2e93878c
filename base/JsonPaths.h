#pragma once
#include <string>
#include <vector>

#include "base/Json.h"

namespace tarvon {

// Local paths in JSON files. A Linux file name is bytes and need not be UTF-8,
// while a JSON text must be: a path that is not valid UTF-8 is written as its
// display text (bad sequences replaced) under `name`, and its exact bytes in
// Base64 under the sibling member `name` + "Bytes". Readers prefer the bytes
// when present, so every byte survives the round trip; files written before
// the sibling existed, and valid UTF-8 paths, carry the text alone.
//
// The sibling of a list is an array as long as the list whose elements are the
// Base64 bytes of paths that are not UTF-8 and "" for the others; it is
// written only when at least one path needs it.

// Sets object[name] (and object[name + "Bytes"] when needed; removes a stale one otherwise).
void SetJsonPath(Json& object, const std::string& name, const std::string& path);
// The path stored by SetJsonPath; fallback when the member is missing or not a string.
// A sibling that is not valid Base64 is ignored (the text is used).
std::string JsonPath(const Json& object, const std::string& name, const std::string& fallback = "");

void SetJsonPathList(Json& object, const std::string& name, const std::vector<std::string>& paths);
// Elements that are not strings are skipped (as JsonTextList does).
std::vector<std::string> JsonPathList(const Json& object, const std::string& name);

}  // namespace tarvon

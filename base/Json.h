#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvon {

// Every JSON file of the suite keeps its members in the order they were added.
using Json = nlohmann::ordered_json;

// Parses a JSON text; a leading UTF-8 byte-order mark and CR LF line ends are
// accepted. Throws EError with the parser's reason on malformed text.
Json ParseJson(const std::string& text);
// Reads and parses a file. Throws EError naming the file when it cannot be
// read or is malformed.
Json ReadJsonFile(const std::string& path);
// Reads a file that must hold one JSON object; anything else throws EError.
Json ReadJsonObjectFile(const std::string& path);

// Two-space indentation, one member or element per line, UTF-8 as it is
// (invalid sequences replaced), LF line ends and a final line end.
std::string DumpJson(const Json& value);
// Writes DumpJson(value) atomically with mode 0600 (see WriteFileAtomic).
void WriteJsonFile(const std::string& path, const Json& value);

// Readers of optional scalar members: a member that is missing or has another
// JSON type (null included) gives the default; a present value is used as it is.
std::string JsonText(const Json& object, const char* name, const std::string& fallback = "");
std::int32_t JsonInt(const Json& object, const char* name, std::int32_t fallback = 0);
std::int64_t JsonInt64(const Json& object, const char* name, std::int64_t fallback = 0);
double JsonDouble(const Json& object, const char* name, double fallback = 0.0);
bool JsonBool(const Json& object, const char* name, bool fallback = false);

// Readers of array and object members.
// Optional: nullptr when missing; present with another type (null included) throws.
const Json* JsonOptionalArray(const Json& object, const char* name);
const Json* JsonOptionalObject(const Json& object, const char* name);
// Required: missing or of another type throws.
const Json& JsonRequiredArray(const Json& object, const char* name);
const Json& JsonRequiredObject(const Json& object, const char* name);
// Texts of an optional array of strings; elements that are not strings are skipped.
std::vector<std::string> JsonTextList(const Json& object, const char* name);
// An array of strings in list order.
Json JsonFromTextList(const std::vector<std::string>& list);

// The message used when a required or typed member fails, e.g.
// "JSON member \"roots\" must be an array."
std::string JsonMemberTypeMessage(const char* name, const char* type);

}  // namespace tarvon

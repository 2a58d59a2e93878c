#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FileIo.h"

namespace tarvon {

// Every JSON file of the suite keeps its members in the order they were added.
using Json = nlohmann::ordered_json;

// Parses a JSON text; a leading UTF-8 byte-order mark and CR LF line ends are
// accepted. Throws EError with the parser's reason on malformed text.
Json ParseJson(const std::string& text);
// The same without throwing: false with the reason ("parse error at line L,
// column C" or "nested deeper than 512 levels"), which names the place and
// never quotes the text, so it stays short however large the text is.
bool TryParseJson(const std::string& text, Json& value, std::string& reason);
// For answers of outside services, where anything but an object means "not
// understood": the parsed object, else a null value (never throws for text).
Json ParseJsonObjectOrNull(const std::string& text);
// Reads and parses a file. Throws EError naming the file when it cannot be
// read or is malformed.
Json ReadJsonFile(const std::string& path);
// Reads a file that must hold one JSON object; anything else throws EError.
Json ReadJsonObjectFile(const std::string& path);

// Two-space indentation, one member or element per line, UTF-8 as it is
// (invalid sequences replaced), LF line ends and a final line end.
std::string DumpJson(const Json& value);
// One line without white space, for request bodies; bytes that are not UTF-8
// (Linux file names need not be) are replaced instead of failing.
std::string DumpCompactJson(const Json& value);
// Writes DumpJson(value) atomically with mode 0600 (see WriteFileAtomic).
void WriteJsonFile(const std::string& path, const Json& value, TAtomicWrite kind = TAtomicWrite::Durable);
// The same for a program's own stored file (the workspace, a settings file):
// a link at path stays a link and the regular file it leads to gets the
// bytes; a link to anything else, or a FIFO or device at path, is refused
// (see LinkedFileOf) and nothing is written.
void SaveStoredJsonFile(const std::string& path, const Json& value);

// Readers of optional scalar members: a member that is missing or has another
// JSON type (null included) gives the default; a present value is used as it is.
std::string JsonText(const Json& object, const char* name, const std::string& fallback = "");
std::int32_t JsonInt(const Json& object, const char* name, std::int32_t fallback = 0);
std::int64_t JsonInt64(const Json& object, const char* name, std::int64_t fallback = 0);
double JsonDouble(const Json& object, const char* name, double fallback = 0.0);
bool JsonBool(const Json& object, const char* name, bool fallback = false);

// Readers of members whose value decides what is done (a stored task's kind,
// a choice to replace): a missing member gives the default, but a present
// one that is no whole number from min to max (a text, 1.0, null,
// 4294967297) throws EError "JSON member \"kind\" must be a whole number
// from 0 to 7.", so that its record is refused instead of being read as
// something it does not say.
std::int64_t JsonWholeNumber(const Json& object, const char* name, std::int64_t fallback, std::int64_t min,
                             std::int64_t max);
// The same for a value (an element of the array name).
std::int64_t JsonWholeNumberValue(const Json& value, const char* name, std::int64_t min, std::int64_t max);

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

// Arrays of records: the list as an array of objects made by create(record),
// in list order; and the array member name read back, one record appended per
// element with read(element, record). An element that is not an object
// throws; so does a missing array when it is required.
template <class TRecord, class TWriter>
Json JsonObjectArray(const std::vector<TRecord>& list, TWriter create) {
  Json array = Json::array();
  for (const TRecord& record : list) array.push_back(create(record));
  return array;
}
void CheckJsonObjectElement(const Json& element, const char* name);
template <class TRecord, class TReader>
void ReadRequiredObjectArray(const Json& object, const char* name, std::vector<TRecord>& list, TReader read) {
  for (const Json& element : JsonRequiredArray(object, name)) {
    CheckJsonObjectElement(element, name);
    read(element, list.emplace_back());
  }
}
template <class TRecord, class TReader>
void ReadOptionalObjectArray(const Json& object, const char* name, std::vector<TRecord>& list, TReader read) {
  if (const Json* array = JsonOptionalArray(object, name)) {
    for (const Json& element : *array) {
      CheckJsonObjectElement(element, name);
      read(element, list.emplace_back());
    }
  }
}

// The message used when a required or typed member fails, e.g.
// "JSON member \"roots\" must be an array."
std::string JsonMemberTypeMessage(const char* name, const char* type);

}  // namespace tarvon

#pragma once
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Json.h"
#include "JsonPaths.h"

namespace tarvon {

// One member list per record, walked by the writer and by the reader alike,
// so that a record's JSON names, their order and the reader's defaults stand
// in one place and the two directions cannot drift apart. A list is a
// generic lambda over a walker and the record:
//
//   constexpr auto kRootMembers = [](auto& m, auto& root) {
//     m.Int64("id", root.Id);
//     m.Text("rootPath", root.RootPath);
//     m.Bool("isEnabled", root.IsEnabled, true);
//     m.Enum("kind", root.Kind, kItemKindText);
//     m.Objects("children", root.Children, kChildMembers);
//   };
//   Json json = WriteJsonMembers(root, kRootMembers);
//   ReadJsonMembers(json, root, kRootMembers);
//
// The writer adds one member per call, in call order. The reader follows the
// rules of Json.h: a scalar that is missing or of another JSON kind (null
// included) takes the default the list gives (else "", 0 or false). An
// optional object that is missing leaves its field as it is; a list of texts
// or objects is replaced whole, and a missing optional one leaves it empty.
// Optional objects and arrays of another kind throw EError; required ones
// throw when missing too, as do array elements of the wrong kind.

// An enumeration's text forms; Default is the text a reader takes for a
// missing or mistyped member.
template <class E>
struct TJsonEnumText {
  std::string (*ToText)(E value);
  E (*FromText)(const std::string& text);
  const char* Default;
};

// What a reader does with an element of a text list that is not a text:
// Skip passes over it; Refuse throws ("... must be an array of strings.").
enum class TJsonTextElements { Skip, Refuse };

// What a reader does with a number member that is present but no whole
// number within its field's range (a text, 1.5, null, 4294967297): Default
// takes the list's default, as for any mistyped scalar; Refuse throws EError
// naming the member (JsonWholeNumber), for a request whose numbers say what
// is written, so that "zzz" is never read as 0. A missing member takes the
// default either way. The range is the field's type, or the narrower one the
// list gives (Int(name, field, fallback, min, max)), which only Refuse checks.
enum class TJsonNumbers { Default, Refuse };

class TJsonMemberWriter {
public:
  // The field types must match exactly: a list walks the writer and the
  // reader with the same calls, and the reader's type decides the range read.
  template <class T>
  void Text(const char* name, const T& field, const char* /*fallback*/ = "") {
    static_assert(std::is_same_v<T, std::string>);
    FObject[name] = field;
  }
  template <class T>
  void TextWithOlderName(const char* name, const char* /*olderName*/, const T& field) {
    Text(name, field);
  }
  template <class T>
  void Int(const char* name, const T& field, std::int32_t /*fallback*/ = 0, std::int32_t /*min*/ = 0,
           std::int32_t /*max*/ = 0) {
    static_assert(std::is_same_v<T, std::int32_t>);
    FObject[name] = field;
  }
  template <class T>
  void Int64(const char* name, const T& field, std::int64_t /*fallback*/ = 0, std::int64_t /*min*/ = 0,
             std::int64_t /*max*/ = 0) {
    static_assert(std::is_same_v<T, std::int64_t>);
    FObject[name] = field;
  }
  template <class T>
  void Bool(const char* name, const T& field, bool /*fallback*/ = false) {
    static_assert(std::is_same_v<T, bool>);
    FObject[name] = field;
  }
  // A scalar whose JSON kind follows the field's type, for records that are
  // generic in it; the reader's default is the type's zero.
  template <class T>
  void Value(const char* name, const T& field) {
    static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, std::int32_t> ||
                  std::is_same_v<T, std::int64_t> || std::is_same_v<T, bool>);
    FObject[name] = field;
  }
  template <class E>
  void Enum(const char* name, const E& field, const TJsonEnumText<E>& text) {
    FObject[name] = text.ToText(field);
  }
  void Texts(const char* name, const std::vector<std::string>& list) { FObject[name] = JsonFromTextList(list); }
  void RequiredTexts(const char* name, const std::vector<std::string>& list) { Texts(name, list); }
  // Local paths and file names, which need not be UTF-8: their exact bytes go
  // beside the text when they are not (JsonPaths.h), and the reader prefers them.
  template <class T>
  void Path(const char* name, const T& field) {
    static_assert(std::is_same_v<T, std::string>);
    SetJsonPath(FObject, name, field);
  }
  void Paths(const char* name, const std::vector<std::string>& list) { SetJsonPathList(FObject, name, list); }
  void RequiredPaths(const char* name, const std::vector<std::string>& list) { Paths(name, list); }
  template <class TRecord, class TMembers>
  void Object(const char* name, const TRecord& record, const TMembers& members) {
    FObject[name] = Write(record, members);
  }
  template <class TRecord, class TMembers>
  void RequiredObject(const char* name, const TRecord& record, const TMembers& members) {
    Object(name, record, members);
  }
  // A member that only some writers send (what an editor loaded, which an
  // older caller does not): written only when there is a record.
  template <class TRecord, class TMembers>
  void OptionalObject(const char* name, const std::optional<TRecord>& record, const TMembers& members) {
    if (record) FObject[name] = Write(*record, members);
  }
  template <class TRecord, class TMembers>
  void Objects(const char* name, const std::vector<TRecord>& list, const TMembers& members) {
    FObject[name] = JsonObjectArray(list, [&](const TRecord& record) { return Write(record, members); });
  }
  template <class TRecord, class TMembers>
  void RequiredObjects(const char* name, const std::vector<TRecord>& list, const TMembers& members) {
    Objects(name, list, members);
  }
  // A required object member that holds more members of the same record;
  // body(walker) names them.
  template <class TBody>
  void Group(const char* name, const TBody& body) {
    TJsonMemberWriter nested;
    body(nested);
    FObject[name] = std::move(nested.FObject);
  }

  template <class TRecord, class TMembers>
  static Json Write(const TRecord& record, const TMembers& members) {
    TJsonMemberWriter writer;
    members(writer, record);
    return writer.TakeObject();
  }
  // The object written so far; the writer is left empty.
  Json TakeObject() { return std::move(FObject); }

private:
  Json FObject = Json::object();
};

class TJsonMemberReader {
public:
  explicit TJsonMemberReader(const Json& object, TJsonTextElements texts = TJsonTextElements::Skip,
                             TJsonNumbers numbers = TJsonNumbers::Default)
      : FObject(object), FTexts(texts), FNumbers(numbers) {}

  void Text(const char* name, std::string& field, const char* fallback = "") {
    field = JsonText(FObject, name, fallback);
  }
  // A member that replaced olderName: the older member is only its default.
  void TextWithOlderName(const char* name, const char* olderName, std::string& field) {
    field = JsonText(FObject, name, JsonText(FObject, olderName));
  }
  void Int(const char* name, std::int32_t& field, std::int32_t fallback = 0,
           std::int32_t min = std::numeric_limits<std::int32_t>::min(),
           std::int32_t max = std::numeric_limits<std::int32_t>::max()) {
    field = FNumbers == TJsonNumbers::Refuse ? static_cast<std::int32_t>(WholeNumber(name, fallback, min, max))
                                             : JsonInt(FObject, name, fallback);
  }
  void Int64(const char* name, std::int64_t& field, std::int64_t fallback = 0,
             std::int64_t min = std::numeric_limits<std::int64_t>::min(),
             std::int64_t max = std::numeric_limits<std::int64_t>::max()) {
    field = FNumbers == TJsonNumbers::Refuse ? WholeNumber(name, fallback, min, max)
                                             : JsonInt64(FObject, name, fallback);
  }
  void Bool(const char* name, bool& field, bool fallback = false) { field = JsonBool(FObject, name, fallback); }
  void Value(const char* name, std::string& field) { Text(name, field); }
  void Value(const char* name, std::int32_t& field) { Int(name, field); }
  void Value(const char* name, std::int64_t& field) { Int64(name, field); }
  void Value(const char* name, bool& field) { Bool(name, field); }
  template <class E>
  void Enum(const char* name, E& field, const TJsonEnumText<E>& text) {
    field = text.FromText(JsonText(FObject, name, text.Default));
  }
  void Texts(const char* name, std::vector<std::string>& list);
  void RequiredTexts(const char* name, std::vector<std::string>& list);
  void Path(const char* name, std::string& field) { field = JsonPath(FObject, name); }
  void Paths(const char* name, std::vector<std::string>& list) {
    JsonOptionalArray(FObject, name);
    list = JsonPathList(FObject, name);
  }
  void RequiredPaths(const char* name, std::vector<std::string>& list) {
    JsonRequiredArray(FObject, name);
    list = JsonPathList(FObject, name);
  }
  template <class TRecord, class TMembers>
  void Object(const char* name, TRecord& record, const TMembers& members) {
    if (const Json* object = JsonOptionalObject(FObject, name)) Read(*object, record, members, Place(name));
  }
  template <class TRecord, class TMembers>
  void RequiredObject(const char* name, TRecord& record, const TMembers& members) {
    Read(JsonRequiredObject(FObject, name), record, members, Place(name));
  }
  // Missing: nothing (the writer had none); present: read into a fresh record.
  template <class TRecord, class TMembers>
  void OptionalObject(const char* name, std::optional<TRecord>& record, const TMembers& members) {
    record.reset();
    if (const Json* object = JsonOptionalObject(FObject, name)) Read(*object, record.emplace(), members, Place(name));
  }
  template <class TRecord, class TMembers>
  void Objects(const char* name, std::vector<TRecord>& list, const TMembers& members) {
    list.clear();
    std::size_t index = 0;
    ReadOptionalObjectArray(FObject, name, list, [&](const Json& element, TRecord& record) {
      Read(element, record, members, Place(name, index++));
    });
  }
  template <class TRecord, class TMembers>
  void RequiredObjects(const char* name, std::vector<TRecord>& list, const TMembers& members) {
    list.clear();
    std::size_t index = 0;
    ReadRequiredObjectArray(FObject, name, list, [&](const Json& element, TRecord& record) {
      Read(element, record, members, Place(name, index++));
    });
  }
  template <class TBody>
  void Group(const char* name, const TBody& body) {
    TJsonMemberReader nested(JsonRequiredObject(FObject, name), FTexts, FNumbers);
    nested.FPlace = Place(name);
    body(nested);
  }

private:
  template <class TRecord, class TMembers>
  void Read(const Json& object, TRecord& record, const TMembers& members, std::string place) const {
    TJsonMemberReader nested(object, FTexts, FNumbers);
    nested.FPlace = std::move(place);
    members(nested, record);
  }
  void AppendTexts(const Json& array, const char* name, std::vector<std::string>& list) const;
  // Where a nested member stands, for a refusal's message: "roots[1].".
  std::string Place(const char* name) const { return FPlace + name + "."; }
  std::string Place(const char* name, std::size_t index) const {
    return FPlace + name + "[" + std::to_string(index) + "].";
  }
  std::int64_t WholeNumber(const char* name, std::int64_t fallback, std::int64_t min, std::int64_t max) const {
    const auto it = FObject.find(name);
    return it == FObject.end() ? fallback : JsonWholeNumberValue(*it, (FPlace + name).c_str(), min, max);
  }

  const Json& FObject;
  TJsonTextElements FTexts;
  TJsonNumbers FNumbers;
  std::string FPlace;
};

template <class TRecord, class TMembers>
Json WriteJsonMembers(const TRecord& record, const TMembers& members) {
  return TJsonMemberWriter::Write(record, members);
}

template <class TRecord, class TMembers>
void ReadJsonMembers(const Json& object, TRecord& record, const TMembers& members,
                     TJsonTextElements texts = TJsonTextElements::Skip,
                     TJsonNumbers numbers = TJsonNumbers::Default) {
  TJsonMemberReader reader(object, texts, numbers);
  members(reader, record);
}

}  // namespace tarvon

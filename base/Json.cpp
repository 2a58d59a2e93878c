#include "Json.h"

#include "Errors.h"
#include "FileIo.h"
#include "FolderHandle.h"
#include "Strings.h"

#include <algorithm>
#include <limits>

namespace tarvon {

namespace {

// Arrays and objects nested deeper than this are refused: no file of the
// suite comes near it, and a hostile file nested 100,000 deep must not
// exhaust the stack of the code that walks, copies or prints the value.
constexpr int kMaxJsonDepth = 512;

// "line L, column C" of the character at a 1-based position of the text (a
// position past the end names the place right after the last character).
std::string TextPlace(std::string_view text, std::size_t position) {
  const std::size_t consumed = std::min(position == 0 ? 0 : position - 1, text.size());
  std::size_t line = 1, lineStart = 0;
  for (std::size_t i = 0; i < consumed; ++i)
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  return "line " + std::to_string(line) + ", column " + std::to_string(consumed - lineStart + 1);
}

// Builds the value as the library's own reader does, with two differences:
// nesting deeper than kMaxJsonDepth is refused as soon as it is reached, so no
// deep value is ever built for the recursive code that walks, copies or
// prints values; and an error names the place only. Request files carry keys
// and passwords, and the library's message quotes the text it last read.
class TBoundedJsonReader : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
  TBoundedJsonReader(Json& root, std::string_view text)
      : nlohmann::detail::json_sax_dom_parser<Json>(root, true), FText(text) {}

  bool start_object(std::size_t elements) {
    Enter();
    return json_sax_dom_parser::start_object(elements);
  }
  bool end_object() {
    --FDepth;
    return json_sax_dom_parser::end_object();
  }
  bool start_array(std::size_t elements) {
    Enter();
    return json_sax_dom_parser::start_array(elements);
  }
  bool end_array() {
    --FDepth;
    return json_sax_dom_parser::end_array();
  }
  template <class TException>
  bool parse_error(std::size_t position, const std::string& /*lastToken*/, const TException& /*error*/) {
    throw TRefused {"parse error at " + TextPlace(FText, position)};
  }

  // Why the text was refused: a place or a depth, never the text itself.
  struct TRefused {
    std::string Reason;
  };

private:
  void Enter() {
    if (++FDepth > kMaxJsonDepth) throw TRefused {"nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"};
  }
  std::string_view FText;
  int FDepth = 0;
};

}  // namespace

bool TryParseJson(const std::string& text, Json& value, std::string& reason) {
  std::string_view view(text);
  if (StartsWith(view, "\xEF\xBB\xBF")) view.remove_prefix(3);
  Json parsed;
  TBoundedJsonReader reader(parsed, view);
  try {
    Json::sax_parse(view.begin(), view.end(), &reader);
  } catch (const TBoundedJsonReader::TRefused& refused) {
    reason = refused.Reason;
    return false;
  }
  value = std::move(parsed);
  return true;
}

Json ParseJson(const std::string& text) {
  Json value;
  std::string reason;
  if (!TryParseJson(text, value, reason)) throw EError("Invalid JSON: " + reason + ".");
  return value;
}

Json ParseJsonObjectOrNull(const std::string& text) {
  try {
    Json value = ParseJson(text);
    if (value.is_object()) return value;
  } catch (const std::exception&) {
  }
  return Json();
}

Json ReadJsonFile(const std::string& path) {
  std::string text = ReadFileBytes(path);
  try {
    return ParseJson(text);
  } catch (const EError& e) {
    throw EError(std::string(e.what()) + " (" + path + ")");
  }
}

Json ReadJsonObjectFile(const std::string& path) {
  Json value = ReadJsonFile(path);
  if (!value.is_object()) throw EError("JSON file must hold an object: " + path);
  return value;
}

std::string DumpCompactJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string DumpJson(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

void WriteJsonFile(const std::string& path, const Json& value, TAtomicWrite kind) {
  WriteFileAtomic(path, DumpJson(value), 0600, kind);
}

void SaveStoredJsonFile(const std::string& path, const Json& value) {
  WriteFileAtomic(LinkedFileOf(path), DumpJson(value), 0600, TAtomicWrite::Durable);
}

namespace {
const Json* Member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}
}  // namespace

std::string JsonText(const Json& object, const char* name, const std::string& fallback) {
  const Json* m = Member(object, name);
  return (m && m->is_string()) ? m->get<std::string>() : fallback;
}

std::int64_t JsonInt64(const Json& object, const char* name, std::int64_t fallback) {
  const Json* m = Member(object, name);
  if (!m) return fallback;
  if (m->is_number_integer()) {
    if (m->is_number_unsigned()) {
      auto u = m->get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? fallback
                                                                                      : static_cast<std::int64_t>(u);
    }
    return m->get<std::int64_t>();
  }
  return fallback;
}

std::int32_t JsonInt(const Json& object, const char* name, std::int32_t fallback) {
  std::int64_t v = JsonInt64(object, name, fallback);
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return fallback;
  return static_cast<std::int32_t>(v);
}

std::int64_t JsonWholeNumberValue(const Json& value, const char* name, std::int64_t min, std::int64_t max) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (max >= 0 && u <= static_cast<std::uint64_t>(max) && static_cast<std::int64_t>(u) >= min)
      return static_cast<std::int64_t>(u);
  } else if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= min && v <= max) return v;
  }
  throw EError(JsonMemberTypeMessage(name, ("a whole number from " + std::to_string(min) + " to " + std::to_string(max)).c_str()));
}

std::int64_t JsonWholeNumber(const Json& object, const char* name, std::int64_t fallback, std::int64_t min,
                             std::int64_t max) {
  const Json* m = Member(object, name);
  return m ? JsonWholeNumberValue(*m, name, min, max) : fallback;
}

double JsonDouble(const Json& object, const char* name, double fallback) {
  const Json* m = Member(object, name);
  return (m && m->is_number()) ? m->get<double>() : fallback;
}

bool JsonBool(const Json& object, const char* name, bool fallback) {
  const Json* m = Member(object, name);
  return (m && m->is_boolean()) ? m->get<bool>() : fallback;
}

std::string JsonMemberTypeMessage(const char* name, const char* type) {
  return std::string("JSON member \"") + name + "\" must be " + type + ".";
}

const Json* JsonOptionalArray(const Json& object, const char* name) {
  const Json* m = Member(object, name);
  if (m && !m->is_array()) throw EError(JsonMemberTypeMessage(name, "an array"));
  return m;
}

const Json* JsonOptionalObject(const Json& object, const char* name) {
  const Json* m = Member(object, name);
  if (m && !m->is_object()) throw EError(JsonMemberTypeMessage(name, "an object"));
  return m;
}

const Json& JsonRequiredArray(const Json& object, const char* name) {
  const Json* m = Member(object, name);
  if (!m || !m->is_array()) throw EError(JsonMemberTypeMessage(name, "an array"));
  return *m;
}

const Json& JsonRequiredObject(const Json& object, const char* name) {
  const Json* m = Member(object, name);
  if (!m || !m->is_object()) throw EError(JsonMemberTypeMessage(name, "an object"));
  return *m;
}

void CheckJsonObjectElement(const Json& element, const char* name) {
  if (!element.is_object()) throw EError(JsonMemberTypeMessage(name, "an array of objects"));
}

std::vector<std::string> JsonTextList(const Json& object, const char* name) {
  std::vector<std::string> list;
  if (const Json* array = JsonOptionalArray(object, name)) {
    for (const Json& element : *array)
      if (element.is_string()) list.push_back(element.get<std::string>());
  }
  return list;
}

Json JsonFromTextList(const std::vector<std::string>& list) {
  Json array = Json::array();
  for (const std::string& s : list) array.push_back(s);
  return array;
}

}  // namespace tarvon

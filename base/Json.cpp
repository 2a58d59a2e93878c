#include "Json.h"

#include "Errors.h"
#include "FileIo.h"
#include "Strings.h"

#include <limits>

namespace tarvon {

Json ParseJson(const std::string& text) {
  std::string_view view(text);
  if (StartsWith(view, "\xEF\xBB\xBF")) view.remove_prefix(3);
  try {
    return Json::parse(view.begin(), view.end());
  } catch (const nlohmann::json::exception& e) {
    throw EError(std::string("Invalid JSON: ") + e.what());
  }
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

void WriteJsonFile(const std::string& path, const Json& value) {
  WriteFileAtomic(path, DumpJson(value));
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

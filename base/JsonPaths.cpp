/*
 * Stores paths in JSON without losing bytes that are not UTF-8. Such a path gets a sanitized text
 * under its name and its exact bytes, in Base64, under a companion name. The readers need the text
 * member and let the companion replace it where it decodes.
 */
#include "base/JsonPaths.h"

#include "base/Base64.h"
#include "base/Strings.h"

namespace tarvon {

namespace {
std::string BytesMember(const std::string& name) { return name + "Bytes"; }

// Missing, mistyped, empty or undecodable bytes fall back to the text instead of failing.
std::string PreferBytes(const std::string& text, const Json* bytes) {
  if (bytes == nullptr || !bytes->is_string()) return text;
  const std::string& encoded = bytes->get_ref<const std::string&>();
  std::string decoded;
  if (encoded.empty() || !TryBase64DecodeStrict(encoded, decoded)) return text;
  return decoded;
}
}  // namespace

void SetJsonPath(Json& object, const std::string& name, const std::string& path) {
  const std::string bytesName = BytesMember(name);
  if (IsValidUtf8(path)) {
    object[name] = path;
    // Bytes left from an earlier path would otherwise win over the new text when read.
    object.erase(bytesName);
    return;
  }
  object[name] = SanitizeUtf8(path);
  object[bytesName] = Base64Encode(path);
}

std::string JsonPath(const Json& object, const std::string& name, const std::string& fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return fallback;
  auto bytes = object.find(BytesMember(name));
  return PreferBytes(it->get<std::string>(), bytes == object.end() ? nullptr : &*bytes);
}

void SetJsonPathList(Json& object, const std::string& name, const std::vector<std::string>& paths) {
  Json texts = Json::array();
  Json bytes = Json::array();
  bool anyBytes = false;
  for (const std::string& path : paths) {
    if (IsValidUtf8(path)) {
      texts.push_back(path);
      // The empty entry keeps both arrays in step: for "a" and "\xFF", index 0 holds "" and index
      // 1 the encoded path.
      bytes.push_back("");
    } else {
      texts.push_back(SanitizeUtf8(path));
      bytes.push_back(Base64Encode(path));
      anyBytes = true;
    }
  }
  object[name] = std::move(texts);
  if (anyBytes) {
    object[BytesMember(name)] = std::move(bytes);
  } else {
    object.erase(BytesMember(name));
  }
}

std::vector<std::string> JsonPathList(const Json& object, const std::string& name) {
  std::vector<std::string> paths;
  if (!object.is_object()) return paths;
  auto it = object.find(name);
  if (it == object.end() || !it->is_array()) return paths;
  auto bytesIt = object.find(BytesMember(name));
  // Arrays of different lengths cannot be paired by index, so the texts alone count then.
  const Json* bytes = (bytesIt != object.end() && bytesIt->is_array() && bytesIt->size() == it->size()) ? &*bytesIt : nullptr;
  for (std::size_t i = 0; i < it->size(); ++i) {
    const Json& element = (*it)[i];
    // A skipped element still uses up its index, so later texts keep their own bytes.
    if (!element.is_string()) continue;
    paths.push_back(PreferBytes(element.get<std::string>(), bytes ? &(*bytes)[i] : nullptr));
  }
  return paths;
}

}  // namespace tarvon

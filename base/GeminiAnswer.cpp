#include "GeminiAnswer.h"

#include "Strings.h"

namespace tarvon {

namespace {
// A service's answer may have any shape: a member of another type is absent.
const Json* MemberOfType(const Json& object, const char* name, Json::value_t type) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it != object.end() && it->type() == type ? &*it : nullptr;
}
}  // namespace

std::string GeminiAnswerText(const Json& answer) {
  const Json* candidates = MemberOfType(answer, "candidates", Json::value_t::array);
  if (!candidates || candidates->empty()) return "";
  const Json* content = MemberOfType(candidates->front(), "content", Json::value_t::object);
  const Json* parts = content ? MemberOfType(*content, "parts", Json::value_t::array) : nullptr;
  if (!parts) return "";
  std::string text;
  for (const Json& part : *parts)
    if (part.is_object()) text += JsonText(part, "text");
  return Trim(text);
}

}  // namespace tarvon

/*
 * Reads arrays of strings into a list that is emptied first, so a missing or refused member leaves
 * no old entries behind.
 */
#include "JsonMembers.h"

#include "Errors.h"

namespace tarvon {

void TJsonMemberReader::AppendTexts(const Json& array, const char* name, std::vector<std::string>& list) const {
  for (const Json& element : array) {
    // Under Refuse, strings that precede the offending element are already in the list when this
    // throws.
    if (element.is_string()) list.push_back(element.get<std::string>());
    else if (FTexts == TJsonTextElements::Refuse) throw EError(JsonMemberTypeMessage(name, "an array of strings"));
  }
}

void TJsonMemberReader::Texts(const char* name, std::vector<std::string>& list) {
  list.clear();
  if (const Json* array = JsonOptionalArray(FObject, name)) AppendTexts(*array, name, list);
}

void TJsonMemberReader::RequiredTexts(const char* name, std::vector<std::string>& list) {
  list.clear();
  AppendTexts(JsonRequiredArray(FObject, name), name, list);
}

}  // namespace tarvon

#include "FsContractSupport.h"

namespace tarvon::fs {

Json LoadMessageObject(const std::string& fileName) { return ReadJsonObjectFile(fileName); }

void SaveMessageObject(const std::string& fileName, const Json& message) { WriteJsonFile(fileName, message); }

void WriteEnvelope(Json& message, const TFSResponseEnvelope& envelope, bool withValidationErrors) {
  message["success"] = envelope.Success;
  message["message"] = envelope.Message;
  if (withValidationErrors) WriteValidationErrors(message, envelope);
}

void WriteValidationErrors(Json& message, const TFSResponseEnvelope& envelope) {
  message["validationErrors"] = JsonFromTextList(envelope.ValidationErrors);
}

void ReadEnvelope(const Json& message, TFSResponseEnvelope& envelope) {
  envelope.Success = JsonBool(message, "success", false);
  envelope.Message = JsonText(message, "message", "");
  envelope.ValidationErrors = JsonTextList(message, "validationErrors");
}

std::vector<std::string> RequiredTextList(const Json& object, const char* name) {
  JsonRequiredArray(object, name);
  return JsonTextList(object, name);
}

}  // namespace tarvon::fs

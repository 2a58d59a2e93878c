#pragma once
#include <string>
#include <vector>

#include "FsDomainTypes.h"
#include "base/Errors.h"
#include "base/Json.h"

namespace tarvon::fs {

// Routines every request and response file of the file-search workers shares.

// Reads a message file: one JSON object (BOM and CR LF accepted). Throws EError.
Json LoadMessageObject(const std::string& fileName);
// Writes a message file whole: two-space indent, replacing any file of that name.
void SaveMessageObject(const std::string& fileName, const Json& message);

// "success" and "message", then (unless the message's table places it later)
// "validationErrors".
void WriteEnvelope(Json& message, const TFSResponseEnvelope& envelope, bool withValidationErrors = true);
void WriteValidationErrors(Json& message, const TFSResponseEnvelope& envelope);
void ReadEnvelope(const Json& message, TFSResponseEnvelope& envelope);

// A required array of texts: the array must be there; its text elements are read.
std::vector<std::string> RequiredTextList(const Json& object, const char* name);


}  // namespace tarvon::fs

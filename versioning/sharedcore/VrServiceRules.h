#pragma once
#include <string>
#include <utility>
#include <vector>

#include "base/EditMerge.h"
#include "base/Strings.h"

namespace tarvon::vr {

// Shared by the services: a text field counts as missing when it is blank
// after trimming.
inline bool VrIsBlank(const std::string& text) { return Trim(text).empty(); }

// A folder root a request or a stored set names (an alternate restore root, a
// mirror root) must be absolute: a relative one would be taken against the
// worker's working folder, which its callers set to wherever they run from,
// and the files would go where nobody chose.
inline bool VrIsAbsoluteRoot(const std::string& text) { return StartsWith(Trim(text), "/"); }

// S3 settings that name another place than they say. A key prefix with a
// "." or ".." segment ("a/../b", "../escape"; a backslash counts as "/") is resolved
// by HTTP clients and stores into another key, or the segment after the
// bucket into another bucket; a bucket name holding "/" (or "." or "..")
// names another bucket and a key. Adds one message per fault to errors.
inline void VrCheckS3Place(const std::string& bucket, const std::string& keyPrefix, std::vector<std::string>& errors) {
  const std::string name = Trim(bucket);
  if (name.find('/') != std::string::npos || name == "." || name == "..")
    errors.push_back("S3 bucket must be a single bucket name, without \"/\": " + name);
  for (const std::string& segment : Split(ReplaceAll(Trim(keyPrefix), "\\", "/"), '/'))
    if (segment == "." || segment == "..") {
      errors.push_back("S3 key prefix must not hold \".\" or \"..\" segments: " + Trim(keyPrefix));
      break;
    }
}

// A refused request: Success false, the message and one validation error.
template <class TResponse>
TResponse VrRefused(const std::string& message, const std::string& error) {
  TResponse response;
  response.Message = message;
  response.ValidationErrors.push_back(error);
  return response;
}

// A save refused for another writer's change (base/EditMerge), with the
// record as stored put in by the caller: the message, one line a conflict,
// and how to go on.
template <class TResponse>
TResponse VrRefusedForChanges(TResponse response, const std::string& message, const TEditConflicts& conflicts) {
  response.Message = message;
  for (const TEditConflict& conflict : conflicts.Found) response.ValidationErrors.push_back(conflict.Text);
  response.ValidationErrors.push_back("Save again to replace what is named with yours.");
  return response;
}

// A save's message with the free texts it joined.
inline std::string VrSavedMessage(std::string message, const TEditConflicts& conflicts) {
  if (!conflicts.Joined.empty())
    message += " Changed since it was opened, both texts kept: " + Join(conflicts.Joined, "; ") + ".";
  return message;
}

// A served request: Success true and the message.
template <class TResponse>
TResponse VrServed(TResponse response, const std::string& message) {
  response.Success = true;
  response.Message = message;
  return response;
}

}  // namespace tarvon::vr

#pragma once
#include <string>
#include <utility>

#include "base/Strings.h"

namespace tarvon::vr {

// Shared by the services: a text field counts as missing when it is blank
// after trimming.
inline bool VrIsBlank(const std::string& text) { return Trim(text).empty(); }

// A refused request: Success false, the message and one validation error.
template <class TResponse>
TResponse VrRefused(const std::string& message, const std::string& error) {
  TResponse response;
  response.Message = message;
  response.ValidationErrors.push_back(error);
  return response;
}

// A served request: Success true and the message.
template <class TResponse>
TResponse VrServed(TResponse response, const std::string& message) {
  response.Success = true;
  response.Message = message;
  return response;
}

}  // namespace tarvon::vr

#pragma once
#include <string>

#include "FsDomainTypes.h"
#include "base/Errors.h"
#include "base/Json.h"
#include "base/JsonMembers.h"

namespace tarvon::fs {

// Routines every request and response file of the file-search workers shares.

// A whole message file read or written by its member list (see base/JsonMembers.h).
// A message file is one JSON object (BOM and CR LF accepted when read), written
// whole with a two-space indent, replacing any file of that name, and read by
// the other side at once: not flushed to disk (TAtomicWrite::HandOver).
// Throws EError.
template <class TMessage, class TFields>
TMessage LoadMessage(const std::string& fileName, const TFields& fields) {
  TMessage message;
  ReadJsonMembers(ReadJsonObjectFile(fileName), message, fields);
  return message;
}
// A request file, read as LoadMessage reads a message, except that a number
// member that is present must be a whole number within its field's range:
// a request whose "id" is "zzz", 1.5 or null is refused with EError naming
// the member instead of being read as 0 (a missing member keeps its default).
template <class TMessage, class TFields>
TMessage LoadRequest(const std::string& fileName, const TFields& fields) {
  TMessage message;
  ReadJsonMembers(ReadJsonObjectFile(fileName), message, fields, TJsonTextElements::Skip, TJsonNumbers::Refuse);
  return message;
}
template <class TMessage, class TFields>
void SaveMessage(const std::string& fileName, const TMessage& message, const TFields& fields) {
  WriteJsonFile(fileName, WriteJsonMembers(message, fields), TAtomicWrite::HandOver);
}

// "success", "message" and "validationErrors", the start of most responses;
// some place "validationErrors" later and name the three themselves.
inline constexpr auto kEnvelopeFields = [](auto& m, auto& x) {
  m.Bool("success", x.Success);
  m.Text("message", x.Message);
  m.Texts("validationErrors", x.ValidationErrors);
};

}  // namespace tarvon::fs

#pragma once

#include "base/Json.h"

namespace tarvon::t3 {

// The stored "appSettings" member with one window's changes put on it: each
// member that differs between before (what the window read) and after (what
// it holds now) is taken from after. In the lists of records that a key
// member tells apart (locations, accounts, connections...), only the records
// the window added, changed or removed are, and of a changed record only
// the fields it changed, so two windows that change two records, or two
// fields of one record, both keep their change. Members the window left
// alone stay as stored, whatever another window wrote there.
Json MergeSettingsChanges(const Json& stored, const Json& before, const Json& after);

}  // namespace tarvon::t3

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

// The records of the stored list with one window's changes applied: records
// it added or changed (told apart by keyMember) are put in, in place of the
// stored one of their key or else at the end, and of a changed record only
// the fields it changed; records it removed are taken out. Records another
// window added or changed meanwhile stay. A record without the key member is
// known by its whole content; a key with a Bytes sibling (a path that is not
// UTF-8, base/JsonPaths) by its bytes.
Json MergeRecordChanges(const Json& stored, const Json& before, const Json& after, const std::string& keyMember);

}  // namespace tarvon::t3

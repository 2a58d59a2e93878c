#pragma once

#include "Json.h"

#include <string>

namespace tarvon {

// The one merge of every stored list that several programs (two windows, two
// desks) each change: what one writer changed between before (the list as it
// last read or wrote it) and after (as it holds it now) goes onto the list
// as stored now, read again under the store's writer turn.
//
// The records of the stored list with one writer's changes applied: records
// it added or changed (told apart by keyMember) are put in, in place of the
// stored one of their key or else at the end, and of a changed record only
// the fields it changed; records it removed are taken out. Records another
// writer added or changed meanwhile stay. A record without the key member is
// known by its whole content; a key with a Bytes sibling (a path that is not
// UTF-8, base/JsonPaths) by its bytes; a number key (an id) by its value, 0
// (not stored yet) as no key.
Json MergeRecordChanges(const Json& stored, const Json& before, const Json& after, const std::string& keyMember);

}  // namespace tarvon

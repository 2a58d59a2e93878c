#pragma once

#include "EditMerge.h"
#include "Json.h"

#include <functional>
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
// the fields it changed (base/EditMerge: a field another writer changed
// meanwhile to another value is a conflict); records it removed are taken
// out. Records another writer added or changed meanwhile stay. A record
// this writer changed that another removed meanwhile, and one it removed
// that another changed meanwhile, are conflicts too: the stored state stays
// unless the person allowed theirs (conflicts.Accepted). A record without
// the key member is known by its whole content; a key with a Bytes sibling
// (a path that is not UTF-8, base/JsonPaths) by its bytes; a number key (an
// id) by its value, 0 (not stored yet) as no key.
//
// recordName names a record in conflict texts (default: its key), as this
// writer knew it (before); members names its fields.
Json MergeRecordChanges(const Json& stored, const Json& before, const Json& after, const std::string& keyMember,
                        TEditConflicts& conflicts, const TEditedMembers& members = {},
                        const std::function<std::string(const Json&)>& recordName = {});

}  // namespace tarvon

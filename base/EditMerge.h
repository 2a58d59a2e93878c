#pragma once

#include "Errors.h"
#include "Json.h"

#include <set>
#include <string>
#include <vector>

namespace tarvon {

// The one rule by which every editor that loads a stored record and saves it
// back treats what changed in the store while it was open. A save carries
// three forms of each value: as the editor loaded it, as the person left it
// (edited), and as the store holds it when the save comes (stored, read again
// under the store's writer turn). Values are JSON (texts, numbers, flags,
// lists), or texts.
//
//   edited == loaded                   Unchanged: the stored value stays, so
//                                      another writer's change of it stays too
//   stored == loaded, or == edited     TakeEdit: the edit goes in
//   free text changed on both sides    Joined: both texts are kept
//   anything else changed on both      Conflict: the stored value stays, and
//                                      the save asks or refuses naming it
//
// Nothing here writes; the callers store Value or report the conflict.
enum class TEditOutcome { Unchanged, TakeEdit, Joined, Conflict };

struct TEditedValue {
  TEditOutcome Outcome = TEditOutcome::Unchanged;
  Json Value;  // what the save stores
};

// freeText: a text two writers may both add to (a description, notes); its
// null reads as "". Any other value (a number, a flag, a choice, a name)
// conflicts.
TEditedValue MergeEditedValue(const Json& loaded, const Json& edited, const Json& stored, bool freeText);

// Two changes of one text, both kept: where the stored text holds the loaded
// one exactly once (another writer added around it, as a join of two items'
// texts does), the edit takes the loaded text's place in it; else the stored
// text, then the edit on a line of its own (one that holds the other whole
// is kept alone).
std::string JoinEditedText(const std::string& loaded, const std::string& edited, const std::string& stored);

// A value as a person reads it in a message: a text in quotes ("empty" for
// ""), a flag as on or off, nothing as "none"; long ones are cut.
std::string EditedValueText(const Json& value);

// One value both sides changed, for a message and for the person's answer.
struct TEditConflict {
  // Names the record, the member and the stored value it met: a save that
  // the person allowed to replace it finds the same Id, and one that meets
  // yet another value finds another and asks again.
  std::string Id;
  // "<record>: <label> is now <stored> (it was <loaded> when opened)", or
  // what happened to the whole record.
  std::string Text;
};

struct TEditConflicts {
  std::vector<TEditConflict> Found;
  // Conflicts the person chose to replace with their edit (by Id).
  std::set<std::string> Accepted;
  // Lines of the free texts that were joined ("<record>: <label>").
  std::vector<std::string> Joined;

  // Whether a conflict is to be replaced by the edit; otherwise it is
  // recorded in Found and the stored value stays.
  bool Resolve(const std::string& id, const std::string& text);
  bool Any() const { return !Found.empty(); }
  // The conflicts' texts, one a line.
  std::string Text() const;
  // Every conflict found taken as allowed, and Found emptied: for a save
  // again after the person said to replace them.
  void AcceptFound();
};

// A save refused because another writer changed what the editor changed
// too: nothing was written. The message opens with lead and lists them.
class EEditConflict : public EError {
public:
  EEditConflict(const std::string& lead, TEditConflicts conflicts)
      : EError(lead + "\n" + conflicts.Text()), Conflicts(std::move(conflicts)) {}
  TEditConflicts Conflicts;
};

// How an editor names a record's members; a member not listed is named by
// its JSON name and is no free text. A secret's values (a password, a key)
// never stand in a conflict's text.
struct TEditedMember {
  std::string Name;
  std::string Label;
  bool FreeText = false;
  bool Secret = false;
};
using TEditedMembers = std::vector<TEditedMember>;

// One member by the rule above, for a caller that walks its own record: the
// value the save stores. A conflict is named in conflicts (the stored value
// stays) unless conflicts.Accepted names it; a join is named in
// conflicts.Joined. record and label name it there.
Json MergeEditedMember(const Json& loaded, const Json& edited, const Json& stored, bool freeText,
                       const std::string& record, const std::string& member, const std::string& label,
                       TEditConflicts& conflicts, bool secret = false);

// The stored record (a JSON object) with one editor's changes merged in,
// member by member by the rule above. A member and its "<member>Bytes"
// sibling (base/JsonPaths) are one value. Members the editor does not carry
// stay as stored. record names the record in conflict texts ("" for none).
Json MergeEditedMembers(const Json& loaded, const Json& edited, const Json& stored, const TEditedMembers& members,
                        const std::string& record, TEditConflicts& conflicts);

// After a save that met other writers' changes: what the editor should show
// now, with stored as its new loaded state. Members the person changed keep
// the edit (a free text another writer changed too shows both, joined, so
// that a save made again keeps theirs); every other member takes the stored
// value.
Json RebaseEditedMembers(const Json& loaded, const Json& edited, const Json& stored,
                         const TEditedMembers& members = {});

}  // namespace tarvon

#pragma once
#include <map>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "base/FolderHandle.h"
#include "base/ItemIdentity.h"

// What a restore run writes into its work folder before it moves any entry
// of a person's folder: the identities of the entries it made, and how it
// carried what the version never held. A later run that finds the work
// folder of a run that was killed then acts only on what that run made, and
// carries again what was written meanwhile, instead of going by names.
namespace tarvon::vr::restore {

// The name of the record of what an in-place restore made, in its staging folder.
inline constexpr const char* kMadeRecordName = ".vr-made";

// The entries a run made (its restored copy, as it stood before it took the
// place of the old entries), by device and inode.
class TMadeRecord {
public:
  // Records root and every entry below it (links not followed).
  void AddTree(const std::string& root);
  // The same for the entry name of the held folder and every entry below
  // it, each folder entered by its handle (never through a link).
  void AddTreeAt(const TFolderRef& folder, const std::string& name);
  // Records the one entry at path.
  void Add(const std::string& path);
  // True for an entry, as it stands now, that the run made and that nobody
  // has changed since: the same device and inode, and for anything but a
  // folder the same size and modification time.
  bool Holds(const TItemIdentity& now) const;
  bool Empty() const { return FMade.empty(); }

  std::string Text() const;
  // The record of Text; throws EError for a text that is not one.
  static TMadeRecord Parse(const std::string& text);

private:
  std::map<std::pair<dev_t, ino_t>, TItemIdentity> FMade;
};

// How every failure to write a record begins.
inline constexpr const char* kRecordUnwritten = "the restore could not write its record: ";
// Writes text as the new file name in the held folder (never over one that
// exists, never through a link at that name) so that a reader finds it whole
// or finds none. Throws EError(kRecordUnwritten + the system's reason): the
// record is the run's own, so a message names what could not be done, never
// the record's path.
void SaveRecordFile(const TFolderRef& folder, const std::string& name, const std::string& text);
// The text of such a file; "" when there is none, or only part of one (the
// writer was killed). A link at its name is no record: EError.
std::string LoadRecordFile(const TFolderRef& folder, const std::string& name);

// "a, b, c and 4 more": up to named entries of a list, for messages.
std::string NamedList(const std::vector<std::string>& names, std::size_t named = 10);

}  // namespace tarvon::vr::restore

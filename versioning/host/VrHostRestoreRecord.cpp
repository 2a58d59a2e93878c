/*
 * Keeps the identities of entries a run made, so that a later look can tell them from what others
 * put or changed there. Entries are gathered one by one or as whole trees into one map keyed by
 * device and inode, and a look is answered from that map, not from names. The map turns into text
 * with one line per entry and back again. Separate functions write such text to a new file closed
 * by an end line, and give text back only when that line is there, so a file cut short is not
 * taken for a whole one.
 */
#include "VrHostRestoreRecord.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/HeldFolderFiles.h"
#include "base/Strings.h"

#include <sstream>

namespace tarvon::vr::restore {

namespace {
// The last line of a whole record file.
const char* const kEnd = "end\n";
}  // namespace

// Adding the same device and inode again overwrites the earlier identity, so an entry written to
// after its first Add must be added again to be recognised by Holds.
void TMadeRecord::Add(const std::string& path) {
  const TItemIdentity identity = LocalItemIdentity(path);
  if (identity.Exists()) FMade[{identity.Device, identity.Inode}] = identity;
}

void TMadeRecord::AddTree(const std::string& root) {
  const TItemIdentity identity = LocalItemIdentity(root);
  if (!identity.Exists()) return;
  FMade[{identity.Device, identity.Inode}] = identity;
  if (identity.Type != TItemIdentity::TType::Folder) return;
  for (const TFolderEntry& entry : ReadFolderEntries(root)) AddTree(JoinPath(root, entry.Name));
}

// Same walk as AddTree, but each level is looked up and listed through the handle of the folder
// above it, not by a full path.
void TMadeRecord::AddTreeAt(const TFolderRef& folder, const std::string& name) {
  const TItemIdentity identity = ItemIdentityAt(folder->Fd(), name);
  if (!identity.Exists()) return;
  FMade[{identity.Device, identity.Inode}] = identity;
  if (identity.Type != TItemIdentity::TType::Folder) return;
  const TFolderRef inner = folder->Child(name);
  for (const TFolderEntry& entry : ReadFolderEntriesAt(inner->Fd(), inner->Path())) AddTreeAt(inner, entry.Name);
}

// A folder matches by device, inode and type alone, since its time changes whenever an entry is
// added to or removed from it. Anything else must equal the recorded identity in full, so a file
// rewritten in place no longer counts as made.
bool TMadeRecord::Holds(const TItemIdentity& now) const {
  const auto made = FMade.find({now.Device, now.Inode});
  if (!now.Exists() || made == FMade.end() || made->second.Type != now.Type) return false;
  return now.Type == TItemIdentity::TType::Folder || made->second == now;
}

// Parse splits the fields at white space, so Time has to be a single non-empty word.
std::string TMadeRecord::Text() const {
  std::string text;
  for (const auto& [key, identity] : FMade)
    text += std::string(1, static_cast<char>(identity.Type)) + " " + std::to_string(identity.Device) + " " +
            std::to_string(identity.Inode) + " " + std::to_string(identity.Size) + " " + identity.Time + "\n";
  return text;
}

TMadeRecord TMadeRecord::Parse(const std::string& text) {
  TMadeRecord record;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    char type = 0;
    unsigned long long device = 0, inode = 0;
    long long size = 0;
    TItemIdentity identity;
    if (!(fields >> type >> device >> inode >> size >> identity.Time))
      throw EError("A restore's record of what it made cannot be read: " + line);
    identity.Type = static_cast<TItemIdentity::TType>(type);
    identity.Device = static_cast<dev_t>(device);
    identity.Inode = static_cast<ino_t>(inode);
    identity.Size = size;
    record.FMade[{identity.Device, identity.Inode}] = identity;
  }
  return record;
}

// The text must be empty or end with a line break, otherwise LoadRecordFile will not accept the
// file.
void SaveRecordFile(const TFolderRef& folder, const std::string& name, const std::string& text) {
  const std::string path = folder->PathOf(name);
  bool written = false;
  try {
    written = WriteNewFileAt(folder, name, text + kEnd, 0600);
  } catch (const EError& error) {
    // The record is the run's own, not a person's file: the system's reason
    // alone, after the lead every failure to write it shares.
    std::string why = error.what();
    for (const std::string lead : {"Cannot create file " + path + ": ", "Cannot write file " + path + ": "})
      if (StartsWith(why, lead)) why.erase(0, lead.size());
    throw EError(std::string(kRecordUnwritten) + why);
  }
  if (!written) throw EError(std::string(kRecordUnwritten) + "one of its name stands there already");
}

// An absent file, an incomplete one and a whole but empty record all give "", so callers cannot
// tell these apart.
std::string LoadRecordFile(const TFolderRef& folder, const std::string& name) {
  if (!ItemIdentityAt(folder->Fd(), name).Exists()) return "";
  std::string text = ReadFileBytesAt(folder, name);
  // The end mark must be a line of its own: "ab\nend\n" has 7 bytes and a line break at index 2,
  // so it passes, while "friend\n" has an "i" there and is refused.
  if (!EndsWith(text, kEnd) || !(text.size() == 4 || text[text.size() - 5] == '\n')) return "";
  text.resize(text.size() - 4);
  return text;
}

// Five names with named = 3 give "a, b, c and 2 more".
std::string NamedList(const std::vector<std::string>& names, std::size_t named) {
  std::string list;
  for (std::size_t i = 0; i < names.size() && i < named; ++i) list += (i ? ", " : "") + names[i];
  if (names.size() > named) list += " and " + std::to_string(names.size() - named) + " more";
  return list;
}

}  // namespace tarvon::vr::restore

#include "VrHostRestoreCarryOver.h"

#include "VrHostRestoreStaging.h"
#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/FolderHandle.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "VrHostNameList.h"
#include "VrHostRunLeftovers.h"

#include <algorithm>
#include <sstream>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <utility>
#include <unistd.h>

namespace tarvon::vr::restore {

namespace {

std::string Below(const std::string& relative, const std::string& name) {
  return relative.empty() ? name : relative + "/" + name;
}

// How many times RemoveOld carries what was written after the last look.
constexpr int kNewerPasses = 2;

// The folder name below folder, by handle, only while it is the very folder
// st saw there: another program may have put a link or another folder there.
TFolderRef SameChild(const TFolderRef& folder, const std::string& name, const struct stat& st) {
  TFolderRef child = folder->Child(name);
  if (child->Identity() != std::make_pair(st.st_dev, st.st_ino))
    throw EError("Cannot keep " + folder->PathOf(name) + " in the restored folder: another folder took its place.");
  return child;
}

}  // namespace

TCarryOver::TCarryOver(std::string destination, std::string staged, std::string skipName, bool carryLinks,
                       TFolderRef work)
    : FRoot(std::move(destination)), FStaged(std::move(staged)), FWork(ExtractFileDir(FStaged)),
      FWorkHeld(std::move(work)), FSkipName(std::move(skipName)), FCarryLinks(carryLinks), FRules(true) {}

TCarryOver TCarryOver::IntoNoFolder(std::string destination, TFolderRef work) {
  TCarryOver carry(std::move(destination), "", "", false, std::move(work));
  carry.FIntoNothing = true;
  return carry;
}

TCarryOver TCarryOver::OfItem(std::string destination, const TItemIdentity& seen, TFolderRef work) {
  TCarryOver carry = IntoNoFolder(std::move(destination), std::move(work));
  carry.FPass = TPass::After;
  carry.FSeen[""] = seen;
  carry.FRootIdentity = {seen.Device, seen.Inode};
  return carry;
}

TFolderRef TCarryOver::OpenOld(std::pair<dev_t, ino_t> identity) const {
  if (FWorkHeld && ExtractFileDir(FRoot) == FWorkHeld->Path()) {
    TFolderRef old = FWorkHeld->Child(ExtractFileName(FRoot));
    if (identity != std::pair<dev_t, ino_t>{} && old->Identity() != identity)
      throw EError("The folder " + FRoot + " is no longer the one that was looked at.");
    return old;
  }
  return identity == std::pair<dev_t, ino_t>{} ? TFolderHandle::OpenChosen(FRoot) : TFolderHandle::OpenSame(FRoot, identity);
}

bool TCarryOver::OldStands() const {
  if (FWorkHeld && ExtractFileDir(FRoot) == FWorkHeld->Path())
    return ItemIdentityAt(FWorkHeld->Fd(), ExtractFileName(FRoot)).Exists();
  return LocalItemIdentity(FRoot).Exists();
}

bool TCarryOver::StandsBelow(const TFolderRef& old, const std::string& relative) {
  try {
    const TFolderRef folder =
        ExtractFileDir(relative).empty() ? old : OpenFolderBelow(old, old->PathOf(ExtractFileDir(relative)), false);
    return ItemIdentityAt(folder->Fd(), ExtractFileName(relative)).Exists();
  } catch (const std::exception&) {
    return false;  // a folder on the way is gone, or no folder now
  }
}

void TCarryOver::LookLast(std::pair<dev_t, ino_t> identity) noexcept {
  if (FSeen.count("") && FSeen.at("").Type != TItemIdentity::TType::Folder) return;  // OfItem's
  FPass = TPass::After;
  FSeen.clear();
  FSeenBorn.clear();
  FDropped.clear();
  FDroppedSet.clear();
  TFolderRef from;
  struct stat root {};
  try {
    from = OpenOld(identity);
  } catch (const std::exception&) {
    return;  // not the folder seen: nothing of what stands there goes
  }
  if (::fstat(from->Fd(), &root) != 0) return;
  FRootIdentity = from->Identity();
  See("", root);
  std::vector<TFolderEntry> entries;
  try {
    entries = ReadFolderEntriesAt(from->Fd(), from->Path());
  } catch (const std::exception&) {
    return;  // what it holds is not seen, so it stays
  }
  for (const TFolderEntry& entry : entries) {
    const std::string& name = entry.Name;
    struct stat st {};
    if (::fstatat(from->Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // One an earlier restore kept for the person is theirs: never seen, so
    // it stays, and is named (TLeft::Kept). Other work folders of restore
    // runs are theirs: a live run's stays, one whose run has ended goes with
    // the folder, unnamed, as with folder targets.
    if (MeetKept(from->PathOf(name), name)) continue;
    if (IsRestoreWorkFolder(from->PathOf(name))) {
      if (IsDeadRestoreWorkFolder(from->PathOf(name))) SeeTree(from, name, name, st);
      continue;
    }
    Drop(name);
    SeeTree(from, name, name, st);
  }
}

void TCarryOver::Run() {
  FPass = TPass::Before;
  const TFolderRef from = TFolderHandle::OpenChosen(FRoot);
  const TFolderRef into =
      FWorkHeld ? FWorkHeld->Child(ExtractFileName(FStaged)) : TFolderHandle::OpenChosen(FStaged);
  FRootIdentity = from->Identity();
  FStagedIdentity = into->Identity();
  Level(from, into, "");
}

bool TCarryOver::Carries(const std::string& from, const std::string& relative, const struct stat& st) {
  if (InKept(relative)) return true;
  if (S_ISLNK(st.st_mode)) return FCarryLinks;
  return !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) || FRules.ShouldExcludePath(FRoot, from);
}

TCarryOver::TMade TCarryOver::MadeOf(const struct stat& old, const struct stat& st, int held) {
  TMade made;
  made.OldDevice = old.st_dev;
  made.OldInode = old.st_ino;
  made.OldSize = old.st_size;
  made.OldModified = old.st_mtim;
  made.Device = st.st_dev;
  made.Inode = st.st_ino;
  made.Proven = true;
  made.Type = ItemIdentityOfStat(st).Type;
  made.Size = st.st_size;
  made.Modified = st.st_mtim;
  made.HasBorn = BirthTimeAt(held, "", made.Born);
  return made;
}

bool TCarryOver::IsMade(const TMade& made, int folder, const std::string& name, const struct stat& st) {
  if (!made.Proven || st.st_dev != made.Device || st.st_ino != made.Inode ||
      ItemIdentityOfStat(st).Type != made.Type)
    return false;
  if (!S_ISDIR(st.st_mode) && (st.st_size != made.Size || st.st_mtim.tv_sec != made.Modified.tv_sec ||
                               st.st_mtim.tv_nsec != made.Modified.tv_nsec))
    return false;
  timespec born{};
  const bool hasBorn = BirthTimeAt(folder, name, born);
  if (hasBorn != made.HasBorn) return false;
  return !hasBorn || (born.tv_sec == made.Born.tv_sec && born.tv_nsec == made.Born.tv_nsec);
}

bool TCarryOver::InKept(const std::string& relative) const {
  for (const std::string& kept : FKept)
    if (relative == kept || StartsWith(relative, kept + "/")) return true;
  return false;
}

bool TCarryOver::MeetKept(const std::string& path, const std::string& relative) {
  if (!IsKeptRestoreWorkFolder(path)) return false;
  if (std::find(FKept.begin(), FKept.end(), relative) == FKept.end()) FKept.push_back(relative);
  return true;
}

bool TCarryOver::HoldsKept(const TFolderRef& from, const std::string& name, const struct stat& st) {
  try {
    const TFolderRef folder = SameChild(from, name, st);
    for (const TFolderEntry& entry : ReadFolderEntriesAt(folder->Fd(), folder->Path())) {
      struct stat inner {};
      if (entry.Kind != TFolderEntry::TKind::fkFolder ||
          ::fstatat(folder->Fd(), entry.Name.c_str(), &inner, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(inner.st_mode) ||
          inner.st_dev != st.st_dev)
        continue;
      if (IsKeptRestoreWorkFolder(folder->PathOf(entry.Name)) || HoldsKept(folder, entry.Name, inner)) return true;
    }
  } catch (const std::exception&) {
    // What cannot be read is judged as before: it goes with the folder only as far as it is seen.
  }
  return false;
}

TFolderRef TCarryOver::MakeFolder(const TFolderRef& from, const std::string& name, const TFolderRef& into,
                                  const struct stat& st, const std::string& relative) {
  const std::string failure = "Cannot keep " + from->PathOf(name) + " in the restored folder: ";
  if (::mkdirat(into->Fd(), name.c_str(), 0700) != 0) throw EError(failure + Reason());
  const int held = ::openat(into->Fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat made {};
  if (held < 0 || ::fstat(held, &made) != 0) {
    const std::string reason = Reason();
    if (held >= 0) ::close(held);
    throw EError(failure + reason);
  }
  // Root's run gives it to the folder's owner, as Clone does.
  const bool given = ::geteuid() != 0 || (made.st_uid == st.st_uid && made.st_gid == st.st_gid) ||
                     ::fchownat(held, "", st.st_uid, st.st_gid, AT_EMPTY_PATH) == 0;
  const std::string reason = given ? "" : Reason();
  if (given) FMade[relative] = MadeOf(st, made, held);
  ::close(held);
  if (!given) throw EError(failure + reason);
  return SameChild(into, name, made);
}

void TCarryOver::Drop(const std::string& relative) {
  if (FDroppedSet.insert(relative).second) FDropped.push_back(relative);
}

void TCarryOver::See(const std::string& relative, const struct stat& st, int folder, const std::string& name) {
  // A kept folder is carried into the restored one as a copy, but the
  // folder itself stays the person's: a program working in it goes on
  // writing there.
  if (FPass == TPass::Before || InKept(relative)) return;
  FSeen[relative] = ItemIdentityOfStat(st);
  timespec born{};
  if (folder >= 0 && BirthTimeAt(folder, name, born)) FSeenBorn[relative] = born;
  else FSeenBorn.erase(relative);
}

void TCarryOver::SeeTree(const TFolderRef& parent, const std::string& name, const std::string& relative,
                         const struct stat& st) {
  See(relative, st, parent->Fd(), name);
  if (!S_ISDIR(st.st_mode)) return;
  TFolderRef folder;
  std::vector<TFolderEntry> entries;
  try {
    folder = parent->Child(name);
    if (folder->Identity() != std::make_pair(st.st_dev, st.st_ino)) return;  // another folder there since
    entries = ReadFolderEntriesAt(folder->Fd(), folder->Path());
  } catch (const std::exception&) {
    return;  // what it holds is not seen, so it stays
  }
  for (const TFolderEntry& entry : entries) {
    struct stat inner {};
    // Another file system mounted below is never the folder's to lose.
    // One the person was told is kept is never seen, so it stays.
    if (::fstatat(folder->Fd(), entry.Name.c_str(), &inner, AT_SYMLINK_NOFOLLOW) == 0 && inner.st_dev == st.st_dev &&
        !MeetKept(folder->PathOf(entry.Name), Below(relative, entry.Name)))
      SeeTree(folder, entry.Name, Below(relative, entry.Name), inner);
  }
}

void TCarryOver::Level(const TFolderRef& from, const TFolderRef& into, const std::string& relative) {
  const bool again = FPass != TPass::Before;
  std::vector<TFolderEntry> entries;
  try {
    entries = ReadFolderEntriesAt(from->Fd(), from->Path());
  } catch (const EError&) {
    if (!again) throw;
    if (FPass == TPass::After) {
      FAgainFailed = true;
      Drop(relative);
    }
    return;
  }
  for (const TFolderEntry& entry : entries) {
    const std::string& name = entry.Name;
    if (relative.empty() && !FSkipName.empty() && name == FSkipName) continue;
    const std::string f = from->PathOf(name), r = Below(relative, name);
    // One an earlier restore kept for the person is theirs, and carried as
    // the person's entries the version does not hold are: it stays at its
    // place. (Replaced where it stands, a folder keeps its own work folders
    // where they are.) Work folders of restore runs are theirs: neither
    // carried nor the folder's. One whose run has ended goes with the old
    // folder, as the rest of it; a live run's stays.
    if (relative.empty() && !FSkipName.empty() && IsKeptRestoreWorkFolder(f)) {
      DropVersionsCopy(into, name, r);
      continue;
    }
    const bool kept = MeetKept(f, r);
    if (kept) DropVersionsCopy(into, name, r);
    if (kept) {
      // carried below
    } else if (IsRestoreWorkFolder(f)) {
      struct stat work {};
      if (FPass == TPass::After && IsDeadRestoreWorkFolder(f) &&
          ::fstatat(from->Fd(), name.c_str(), &work, AT_SYMLINK_NOFOLLOW) == 0)
        SeeTree(from, name, r, work);
      continue;
    }
    try {
      struct stat fst {}, tst {};
      if (::fstatat(from->Fd(), name.c_str(), &fst, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const auto made = FMade.find(r);
      if (::fstatat(into->Fd(), name.c_str(), &tst, AT_SYMLINK_NOFOLLOW) == 0) {
        // Both real folders (never a link to one): what lies below is judged
        // name by name again, each side entered by its handle.
        if (S_ISDIR(fst.st_mode) && S_ISDIR(tst.st_mode)) {
          See(r, fst, from->Fd(), name);
          Level(SameChild(from, name, fst), SameChild(into, name, tst), r);
        } else if (again && made != FMade.end() && tst.st_dev == made->second.Device &&
                   tst.st_ino == made->second.Inode &&
                   (fst.st_dev != made->second.OldDevice || fst.st_ino != made->second.OldInode ||
                    fst.st_size != made->second.OldSize || fst.st_mtim.tv_sec != made->second.OldModified.tv_sec ||
                    fst.st_mtim.tv_nsec != made->second.OldModified.tv_nsec)) {
          // Replaced (or, for a copy, written) in the old folder since it was
          // carried. A file carried as a hard link and written to through
          // its old name is the restored one itself: nothing to carry. An
          // entry of the restored folder that is not proven the one carried
          // there (written to there since, or made anew under its number)
          // is never replaced: it stays, and so does the old folder's, unseen
          // and so kept and named.
          if (fst.st_dev == tst.st_dev && fst.st_ino == tst.st_ino)
            See(r, fst, from->Fd(), name);
          else if (IsMade(made->second, into->Fd(), name, tst))
            Replace(from, name, into, fst, tst, r);
        } else if (FPass == TPass::After) {
          // The version's own entry of that name takes its place. (What is
          // written under such a name after this look is newer, and stays.)
          SeeTree(from, name, r, fst);
        }
        continue;
      }
      // A carried entry the restored folder has lost since was removed
      // there by someone: theirs to decide.
      if (again && made != FMade.end()) {
        if (FPass == TPass::After) SeeTree(from, name, r, fst);
        continue;
      }
      if (kept && FPass == TPass::Before) {
        try {
          Clone(from, name, into, name, fst, r);
        } catch (const std::exception& error) {
          // Another user's (root's in a person's folder) may not be readable:
          // the restore must not go on without it.
          throw EError("Cannot restore " + FRoot + ": " + f + " holds what an earlier restore kept, and it cannot be "
                       "kept in the restored folder (" + error.what() + "); nothing was changed. Restore to another "
                       "folder, or have its owner move it away first.");
        }
      } else if (Carries(f, r, fst)) {
        Clone(from, name, into, name, fst, r);
      } else if (S_ISDIR(fst.st_mode) && HoldsKept(from, name, fst)) {
        // The version has no such folder, but one the person was told is
        // kept lies in it: the folder is made again around it (what else it
        // holds is judged name by name, as for a folder both have).
        if (FPass == TPass::After) See(r, fst, from->Fd(), name);
        const TFolderRef made = MakeFolder(from, name, into, fst, r);
        Level(SameChild(from, name, fst), made, r);
        if (::fchmod(made->Fd(), fst.st_mode & 07777) != 0)
          throw EError("Cannot keep " + f + " in the restored folder: " + Reason());
      } else if (FPass != TPass::Newer) {
        Drop(r);
        SeeTree(from, name, r, fst);
      }
    } catch (const std::exception&) {
      if (!again) throw;
      // Not carried, so not seen either: it stays in the old folder.
      if (FPass == TPass::After) {
        FAgainFailed = true;
        Drop(r);
      }
    }
  }
}

void TCarryOver::DropVersionsCopy(const TFolderRef& into, const std::string& name, const std::string& relative) {
  // Only the version's own entry, in the restore's own staged folder, before
  // anything is carried there: a version made while the kept folder stood
  // holds it as it was then, and the person's, as it stands now, takes its
  // place whole.
  struct stat st {};
  if (FPass != TPass::Before || FMade.count(relative) > 0 ||
      ::fstatat(into->Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return;
  VrRemoveTreeAt(into, name);
}

void TCarryOver::Clone(const TFolderRef& from, const std::string& name, const TFolderRef& into,
                       const std::string& toName, const struct stat& st, const std::string& relative) {
  const std::string failure = "Cannot keep " + from->PathOf(name) + " in the restored folder: ";
  const int to = into->Fd();
  bool linked = false;  // the very file, not a new entry
  if (S_ISLNK(st.st_mode)) {
    std::string link;
    if (!ReadLinkAt(from->Fd(), name, link)) throw EError(failure + Reason());
    if (::symlinkat(link.c_str(), to, toName.c_str()) != 0) throw EError(failure + Reason());
  } else if (S_ISDIR(st.st_mode)) {
    if (::mkdirat(to, toName.c_str(), 0700) != 0) throw EError(failure + Reason());
  } else if (S_ISREG(st.st_mode)) {
    linked = ::linkat(from->Fd(), name.c_str(), to, toName.c_str(), 0) == 0;
    if (!linked && errno == EEXIST) throw EError(failure + Reason());
    if (!linked) CopyFileIntoStagingAt({from, name, false}, {into, toName}, false);
  } else if (::mknodat(to, toName.c_str(), st.st_mode, st.st_rdev) != 0) {
    throw EError(failure + Reason());
  }
  // The entry just made, held by a handle of its own from here: what is
  // recorded and given to its owner is that very entry, never one that
  // another program has put under its name since.
  const int held = ::openat(to, toName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat made {};
  if (held < 0 || ::fstat(held, &made) != 0) {
    const std::string reason = Reason();
    if (held >= 0) ::close(held);
    throw EError(failure + reason);
  }
  // Run as root over a person's folder, what it makes again stays theirs,
  // only while it is still the entry this run made: of the kind made, this
  // user's, with no other name (a hard link is the very file already).
  const bool fresh = (made.st_mode & S_IFMT) == (st.st_mode & S_IFMT) && made.st_uid == ::geteuid() &&
                     made.st_nlink == (S_ISDIR(made.st_mode) ? 2u : 1u);
  const bool given = linked || !fresh || ::geteuid() != 0 ||
                     (made.st_uid == st.st_uid && made.st_gid == st.st_gid) ||
                     ::fchownat(held, "", st.st_uid, st.st_gid, AT_EMPTY_PATH) == 0;
  const std::string reason = given ? "" : Reason();
  if (given) FMade[relative] = MadeOf(st, made, held);
  ::close(held);
  if (!given) throw EError(failure + reason);
  See(relative, st, from->Fd(), name);
  if (!S_ISDIR(st.st_mode)) return;
  const TFolderRef source = SameChild(from, name, st), copy = SameChild(into, toName, made);
  for (const TFolderEntry& entry : ReadFolderEntriesAt(source->Fd(), source->Path())) {
    struct stat inner {};
    if (::fstatat(source->Fd(), entry.Name.c_str(), &inner, AT_SYMLINK_NOFOLLOW) == 0)
      Clone(source, entry.Name, copy, entry.Name, inner, Below(relative, entry.Name));
  }
  if (::fchmod(copy->Fd(), st.st_mode & 07777) != 0) throw EError(failure + Reason());
}

void TCarryOver::Replace(const TFolderRef& from, const std::string& name, const TFolderRef& into,
                         const struct stat& st, const struct stat& carried, const std::string& relative) {
  if ((!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) || S_ISDIR(carried.st_mode)) {
    if (FPass == TPass::After) {
      FAgainFailed = true;
      Drop(relative);
    }
    return;
  }
  // Made in the run's own work folder (link, symlink and the copy never
  // replace what is there) and put in place of the entry only while it is
  // still the one carried there, so the name is never missing, what another
  // program put there since stays, and a run killed in between leaves the
  // temporary where its sweep looks.
  const std::string failure = "Cannot keep " + from->PathOf(name) + " in the restored folder: ";
  const TFolderRef carrying =
      (FWorkHeld ? FWorkHeld : TFolderHandle::OpenChosen(FWork))->MakeChild(kCarryingFolderName, 0700);
  std::string temporary;
  struct stat taken {};
  for (int n = 0; temporary.empty() || ::fstatat(carrying->Fd(), temporary.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0;
       ++n)
    temporary = std::to_string(n);
  const TMade before = FMade.at(relative);
  Clone(from, name, carrying, temporary, st, relative);
  const TMade made = std::exchange(FMade[relative], before);
  std::string why;
  try {
    why = ReplaceEntryIfStillAt(carrying->Fd(), temporary, into->Fd(), name, ItemIdentityOfStat(carried));
  } catch (const std::exception& error) {
    why = error.what();
  }
  if (why.empty()) {
    FMade[relative] = made;
    return;
  }
  RemoveIfStillAt(carrying->Fd(), temporary, made.Device, made.Inode);
  throw EError(failure + why);
}

std::string TCarryOver::State() const {
  std::string text = std::string("carry ") + (FIntoNothing ? "none" : FCarryLinks ? "1" : "0") + "\n";
  // The folder (or entry) it is to replace, as the run found it: a sweep
  // carries from, and removes of, that one only.
  if (FRootIdentity != std::pair<dev_t, ino_t>{})
    text += "root " + std::to_string(FRootIdentity.first) + " " + std::to_string(FRootIdentity.second) + "\n";
  // "made <old device> <old inode> <old size> <old time> <device> <inode>
  // <type> <size> <time> <birth time or -> <path>" for each entry carried:
  // the old folder's entry as carried, then the entry made for it. (An older
  // build wrote the first seven numbers and the path alone.)
  const auto time = [](const timespec& t) { return std::to_string(t.tv_sec) + " " + std::to_string(t.tv_nsec); };
  for (const auto& [relative, made] : FMade)
    text += "made " + std::to_string(made.OldDevice) + " " + std::to_string(made.OldInode) + " " +
            std::to_string(made.OldSize) + " " + time(made.OldModified) + " " + std::to_string(made.Device) + " " +
            std::to_string(made.Inode) + " " + std::string(1, static_cast<char>(made.Type)) + " " +
            std::to_string(made.Size) + " " + time(made.Modified) + " " +
            (made.HasBorn ? std::to_string(made.Born.tv_sec) + "." + std::to_string(made.Born.tv_nsec) : "-") + " " +
            VrNameListLine(relative) + "\n";
  if (FPass == TPass::Before) return text;
  // "seen <type> <device> <inode> <size> <time> <path>" for each entry
  // Again looked at ("seen+" with its birth time, seconds and nanoseconds,
  // before the path, where its file system keeps one); "seen" alone when it
  // saw nothing but the folder.
  text += "seen\n";
  for (const auto& [relative, seen] : FSeen) {
    const auto born = FSeenBorn.find(relative);
    text += (born == FSeenBorn.end() ? "seen " : "seen+ ") + std::string(1, static_cast<char>(seen.Type)) + " " +
            std::to_string(seen.Device) + " " + std::to_string(seen.Inode) + " " + std::to_string(seen.Size) + " " +
            seen.Time + " " + (born == FSeenBorn.end() ? "" : time(born->second) + " ") + VrNameListLine(relative) +
            "\n";
  }
  for (const std::string& relative : FDropped) text += "dropped " + VrNameListLine(relative) + "\n";
  return text;
}

TCarryOver TCarryOver::FromState(const std::string& state, const std::string& root, const std::string& restored,
                                 std::pair<dev_t, ino_t> restoredIdentity, TFolderRef work) {
  std::istringstream lines(state);
  std::string line;
  if (!std::getline(lines, line) || (line != "carry 0" && line != "carry 1" && line != "carry none"))
    throw EError("A restore's record of what it carried cannot be read.");
  TCarryOver carry(root, "", "", line == "carry 1");
  carry.FIntoNothing = line == "carry none";
  carry.FStaged = restored;
  carry.FIntoIdentity = restoredIdentity;
  carry.FWork = ExtractFileDir(root);
  carry.FWorkHeld = std::move(work);
  const auto unreadable = [](const std::string& line) {
    return EError("A restore's record of what it carried cannot be read: " + line);
  };
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (line == "seen") {
      carry.FPass = TPass::After;
      continue;
    }
    std::istringstream fields(line);
    if (line.rfind("root ", 0) == 0) {
      std::string word;
      unsigned long long device = 0, inode = 0;
      if (!(fields >> word >> device >> inode)) throw unreadable(line);
      carry.FRootIdentity = {static_cast<dev_t>(device), static_cast<ino_t>(inode)};
      continue;
    }
    if (line.rfind("seen ", 0) == 0 || line.rfind("seen+ ", 0) == 0) {
      const bool withBorn = line[4] == '+';
      std::string word, rest;
      char type = 0;
      unsigned long long device = 0, inode = 0;
      long long size = 0, bornSeconds = 0, bornNanoseconds = 0;
      TItemIdentity seen;
      if (!(fields >> word >> type >> device >> inode >> size >> seen.Time) ||
          (withBorn && !(fields >> bornSeconds >> bornNanoseconds)) || fields.get() != ' ')
        throw unreadable(line);
      std::getline(fields, rest);
      seen.Type = static_cast<TItemIdentity::TType>(type);
      seen.Device = static_cast<dev_t>(device);
      seen.Inode = static_cast<ino_t>(inode);
      seen.Size = size;
      const std::string relative = VrNameOfListLine(rest);
      carry.FSeen[relative] = seen;
      if (withBorn)
        carry.FSeenBorn[relative] = {static_cast<time_t>(bornSeconds), static_cast<long>(bornNanoseconds)};
      carry.FPass = TPass::After;
      continue;
    }
    if (line.rfind("dropped ", 0) == 0) {
      carry.Drop(VrNameOfListLine(line.substr(8)));
      continue;
    }
    // An older build's line has no word first, and no proof of the entry made.
    const bool proven = line.rfind("made ", 0) == 0;
    std::string word;
    if (proven) fields >> word;
    unsigned long long oldDevice = 0, oldInode = 0, device = 0, inode = 0;
    long long oldSize = 0, seconds = 0, nanoseconds = 0;
    if (!(fields >> oldDevice >> oldInode >> oldSize >> seconds >> nanoseconds >> device >> inode))
      throw unreadable(line);
    TMade made;
    made.OldDevice = static_cast<dev_t>(oldDevice);
    made.OldInode = static_cast<ino_t>(oldInode);
    made.OldSize = static_cast<off_t>(oldSize);
    made.OldModified = {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)};
    made.Device = static_cast<dev_t>(device);
    made.Inode = static_cast<ino_t>(inode);
    if (proven) {
      char type = 0;
      long long size = 0;
      std::string born;
      if (!(fields >> type >> size >> seconds >> nanoseconds >> born)) throw unreadable(line);
      made.Proven = true;
      made.Type = static_cast<TItemIdentity::TType>(type);
      made.Size = static_cast<off_t>(size);
      made.Modified = {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)};
      if (born != "-") {
        long long bornSeconds = 0, bornNanoseconds = 0;
        char dot = 0;
        if (!(std::istringstream(born) >> bornSeconds >> dot >> bornNanoseconds) || dot != '.')
          throw unreadable(line);
        made.HasBorn = true;
        made.Born = {static_cast<time_t>(bornSeconds), static_cast<long>(bornNanoseconds)};
      }
    }
    if (fields.get() != ' ') throw unreadable(line);
    std::string rest;
    std::getline(fields, rest);
    carry.FMade[VrNameOfListLine(rest)] = made;
  }
  return carry;
}

TFolderRef TCarryOver::OpenRestored() const {
  if (FStaged.empty() || FIntoIdentity == std::pair<dev_t, ino_t>{}) return nullptr;
  try {
    return TFolderHandle::OpenSame(FStaged, FIntoIdentity);
  } catch (const std::exception&) {
    return nullptr;  // no longer the folder carried into
  }
}

void TCarryOver::Again(const std::string& oldFolder, const std::string& restored,
                       std::pair<dev_t, ino_t> restoredIdentity, std::pair<dev_t, ino_t> oldIdentity) noexcept {
  FRoot = oldFolder;
  FStaged = restored;
  FIntoIdentity = restoredIdentity;
  FPass = TPass::After;
  TFolderRef from, into;
  try {
    from = OpenOld(oldIdentity);
  } catch (const std::exception&) {
    FAgainFailed = true;
    return;  // nothing of it seen, so nothing of it goes
  }
  struct stat root {};
  if (::fstat(from->Fd(), &root) == 0) See("", root);
  into = OpenRestored();
  if (!into) {
    // Not the folder this run put there: nothing is carried into it, and
    // what is not seen stays.
    FAgainFailed = true;
    FSeen.clear();
    FSeenBorn.clear();
    return;
  }
  Level(from, into, "");
  // What was carried and has left the old folder since goes from the
  // restored one too (children before their folders), while it is still
  // the entry carried there. Both sides are reached by handles, never
  // through a link another program has put on the way since.
  for (auto it = FMade.rbegin(); it != FMade.rend(); ++it) {
    const std::string folder = ExtractFileDir(it->first), name = ExtractFileName(it->first);
    try {
      const TFolderRef oldAt = folder.empty() ? from : OpenFolderBelow(from, JoinPath(from->Path(), folder), false);
      struct stat ost {}, st {};
      if (::fstatat(oldAt->Fd(), name.c_str(), &ost, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) continue;
      const TFolderRef madeAt = folder.empty() ? into : OpenFolderBelow(into, JoinPath(into->Path(), folder), false);
      // Another entry there (another number) is not the one carried, and
      // stays as it is; one under the carried entry's number goes only
      // while it is proven that entry, and is named otherwise.
      if (::fstatat(madeAt->Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != it->second.Device ||
          st.st_ino != it->second.Inode)
        continue;
      if (!IsMade(it->second, madeAt->Fd(), name, st)) {
        FKeptCarried.push_back(it->first);
        continue;
      }
      RemoveEntryIfStillAt(madeAt->Fd(), name, ItemIdentityOfStat(st), madeAt->PathOf(name));
    } catch (const std::exception&) {
      // A folder on the way is gone or another now: it stays as it is.
    }
  }
}

void TCarryOver::RemoveSeen(const TFolderRef& folder, const std::string& relative, TLeft& left) {
  std::vector<TFolderEntry> entries;
  try {
    entries = ReadFolderEntriesAt(folder->Fd(), folder->Path());
  } catch (const std::exception& error) {
    left.Stuck.push_back(relative.empty() ? "." : relative);
    if (left.Error.empty()) left.Error = error.what();
    return;
  }
  const int fd = folder->Fd();
  for (const TFolderEntry& entry : entries) {
    const std::string& name = entry.Name;
    const std::string r = Below(relative, name);
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const TItemIdentity now = ItemIdentityOfStat(st);
    const auto seen = FSeen.find(r);
    const bool isFolder = now.Type == TItemIdentity::TType::Folder;
    // Only the very entry the last look saw; never a file system mounted
    // here since.
    const auto bornAsSeen = [&] {
      const auto born = FSeenBorn.find(r);
      timespec now{};
      return born == FSeenBorn.end() || (BirthTimeAt(fd, name, now) && now.tv_sec == born->second.tv_sec &&
                                         now.tv_nsec == born->second.tv_nsec);
    };
    // A kept folder is never removed, whatever a record says was seen (one
    // an older build wrote saw it whole).
    if (isFolder && IsKeptRestoreWorkFolder(folder->PathOf(name))) {
      left.Kept.push_back(r);
      continue;
    }
    if (seen == FSeen.end() || seen->second.Type != now.Type || seen->second.Device != now.Device ||
        seen->second.Inode != now.Inode ||
        (!isFolder && (seen->second.Size != now.Size || seen->second.Time != now.Time)) ||
        st.st_dev != folder->Identity().first || (isFolder && IsMountRootAt(fd, name)) || !bornAsSeen()) {
      left.Newer.push_back(r);
      continue;
    }
    const auto stuck = [&](int error) {
      left.Stuck.push_back(r);
      if (left.Error.empty()) left.Error = "Cannot delete " + folder->PathOf(name) + ": " + Reason(error);
    };
    if (!isFolder) {
      if (RemoveIfStillAt(fd, name, now.Device, now.Inode) || errno == ENOENT) continue;
      if (errno == ESTALE) left.Newer.push_back(r);
      else stuck(errno);
      continue;
    }
    // Entered by handle, never through a link put in its place since.
    TFolderRef child;
    try {
      child = folder->Child(name);
    } catch (const std::exception&) {
      left.Newer.push_back(r);
      continue;
    }
    if (child->Identity() != std::make_pair(now.Device, now.Inode)) {
      left.Newer.push_back(r);
      continue;
    }
    // An own folder without write access gets it to be emptied, and its
    // mode back when it has to stay.
    const bool grant = ::geteuid() != 0 && st.st_uid == ::geteuid() && (st.st_mode & 0700) != 0700 &&
                       ::fchmod(child->Fd(), (st.st_mode & 07777) | 0700) == 0;
    const std::size_t before = left.Newer.size() + left.Stuck.size() + left.Kept.size();
    RemoveSeen(child, r, left);
    if (RemoveIfStillAt(fd, name, now.Device, now.Inode)) continue;
    const int error = errno;
    if (grant) ::fchmod(child->Fd(), st.st_mode & 07777);
    if (error == ENOENT || left.Newer.size() + left.Stuck.size() + left.Kept.size() > before)
      continue;  // named by what it holds
    if (error == ENOTEMPTY || error == EEXIST || error == ESTALE) left.Newer.push_back(r);  // written since its listing
    else stuck(error);
  }
}

TCarryOver::TLeft TCarryOver::RemoveOldItem(const TItemIdentity& seen) noexcept {
  TLeft left;
  left.Item = true;
  try {
    const bool inWork = FWorkHeld && ExtractFileDir(FRoot) == FWorkHeld->Path();
    const int folder = inWork ? FWorkHeld->Fd() : AT_FDCWD;
    const std::string name = inWork ? ExtractFileName(FRoot) : FRoot;
    // Only the very entry seen, as seen: one written to since stays.
    if (RemoveEntryIfStillAt(folder, name, seen, FRoot) || !ItemIdentityAt(folder, name).Exists()) return left;
    left.Newer.push_back(".");
  } catch (const std::exception& error) {
    left.Stuck.push_back(".");
    left.Error = error.what();
  }
  return left;
}

TCarryOver::TLeft TCarryOver::RemoveOld(bool carryNewer) noexcept {
  TLeft left;
  TFolderRef held;
  try {
    const auto root = FSeen.find("");
    if (root != FSeen.end() && root->second.Type != TItemIdentity::TType::Folder) return RemoveOldItem(root->second);
    if (root != FSeen.end()) {
      try {
        held = OpenOld({root->second.Device, root->second.Inode});
      } catch (const std::exception&) {
      }
    }
    if (!held) {
      // Not the folder the last look saw (or none): nothing of it is known.
      if (OldStands()) left.Newer.push_back(".");
      FDropped.clear();
      return left;
    }
    for (int pass = 0;; ++pass) {
      left = {};
      RemoveSeen(held, "", left);
      if (left.Newer.empty() || !carryNewer || FStaged.empty() || pass == kNewerPasses) break;
      // Written there after the last look: what Again would carry is
      // carried now, and goes from the old folder once it is in the
      // restored one.
      const TFolderRef into = OpenRestored();
      if (!into) break;
      FPass = TPass::Newer;
      Level(held, into, "");
    }
    const bool inWork = FWorkHeld && ExtractFileDir(FRoot) == FWorkHeld->Path();
    if (left.Empty() &&
        !(inWork ? RemoveIfStillAt(FWorkHeld->Fd(), ExtractFileName(FRoot), held->Identity().first,
                                   held->Identity().second)
                 : RemoveIfStill(FRoot, held->Identity().first, held->Identity().second)) &&
        errno != ENOENT) {
      if (errno == ENOTEMPTY || errno == EEXIST) {
        for (const TFolderEntry& entry : ReadFolderEntriesAt(held->Fd(), FRoot)) left.Newer.push_back(entry.Name);
      } else {
        left.Stuck.push_back(".");
        left.Error = "Cannot delete " + FRoot + ": " + Reason();
      }
    }
  } catch (const std::exception& error) {
    left.Stuck.push_back(".");
    if (left.Error.empty()) left.Error = error.what();
  }
  // Only what went is said to have gone: an entry that stays (it holds what
  // was written there after the last look) is named by what of it went, its
  // topmost entries seen that are gone.
  const auto stands = [&](const std::string& relative) { return held && StandsBelow(held, relative); };
  std::vector<std::string> went;
  for (const std::string& relative : FDropped) {
    if (!stands(relative)) {
      went.push_back(relative);
      continue;
    }
    const std::string below = relative + "/";
    for (auto seen = FSeen.lower_bound(below); seen != FSeen.end() && StartsWith(seen->first, below); ++seen)
      if (!stands(seen->first) && stands(ExtractFileDir(seen->first))) went.push_back(seen->first);
  }
  FDropped = std::move(went);
  FDroppedSet = std::set<std::string>(FDropped.begin(), FDropped.end());
  return left;
}

}  // namespace tarvon::vr::restore

#include "LocalItemMove.h"

#include "base/AttributesNotKept.h"
#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/FolderHandle.h"
#include "base/ItemIdentity.h"
#include "base/MoveLedger.h"
#include "base/SafeFileOps.h"
#include "base/StagedCopy.h"
#include "base/Strings.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <stdio.h>
#include <sys/stat.h>

namespace tarvon::t3 {

namespace {
// Throws EError naming the first entry below folder that is no file, folder
// or link (a FIFO, socket or device); links are not followed.
void RefuseSpecialFilesBelow(const std::string& folder) {
  for (const TFolderEntry& entry : ReadFolderEntries(folder)) {
    const std::string path = JoinPath(folder, entry.Name);
    if (entry.Kind == TFolderEntry::TKind::fkOther) throw EError("Cannot copy the special file " + path + ".");
    if (entry.Kind == TFolderEntry::TKind::fkFolder) RefuseSpecialFilesBelow(path);
  }
}

// Notes in made what a copy of the folder source made at target: each file
// that has its source's size and time, each link with its source's text.
// Another program's item there differs, and is not noted.
void NoteCopiesOfSource(const std::string& source, const std::string& target, TMoveLedger& made) {
  for (const TFolderEntry& entry : ReadFolderEntries(target)) {
    const std::string from = JoinPath(source, entry.Name), to = JoinPath(target, entry.Name);
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) continue;
    if (entry.Kind == TFolderEntry::TKind::fkFolder && S_ISDIR(st.st_mode)) NoteCopiesOfSource(from, to, made);
    else if (IsEarlierCopy(from, to) || SameLinkText(from, to)) made.Arrived(to, LocalItemIdentity(to));
  }
}

// Takes back what a move's copy of the folder source into target, a name
// that was free, made before it failed (a full disk): the move leaves
// nothing of the item at the target, as if it had never begun. What another
// program put there meanwhile, and the folders holding it, stay.
void RemoveFailedMoveCopy(const std::string& source, const std::string& target) {
  try {
    if (!DirectoryExists(target) || LocalItemIdentity(target).Type != TItemIdentity::TType::Folder) return;
    TMoveLedger made;
    NoteCopiesOfSource(source, target, made);
    made.RemoveArrived(target);
  } catch (const std::exception&) {
  }
}
}  // namespace

void MoveLocalItem(const std::string& source, const std::string& target, const TCopyTargetRules& rules) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) throw EError("Cannot move " + source + ": " + Reason(errno));
  const bool isLink = S_ISLNK(st.st_mode);
  if (S_ISDIR(st.st_mode) && IsInsideFolder(source, ExtractFileDir(target)))
    throw EError("Cannot move the folder " + source + " into itself.");
  ForceDirectories(ExtractFileDir(target));
  struct stat targetStat {};
  const bool targetExists = ::lstat(target.c_str(), &targetStat) == 0;
  const TItemIdentity found = LocalItemIdentity(target);
  // An overwrite is of the very item the person chose, up to this moment: a
  // folder merged into is that folder still; a file or link, that one as it
  // was. Another item there, a changed one or none fails the item, nothing moved.
  if (rules.Replace && rules.Chosen.Exists()) {
    TItemIdentity expected = rules.Chosen;
    if (expected.Type == TItemIdentity::TType::Folder && found.Type == expected.Type &&
        found.Device == expected.Device && found.Inode == expected.Inode)
      expected = found;
    RequireChosenOverwriteTarget(target, expected, found);
  }
  // A folder onto a folder merges (a folder behind a link is no such folder).
  const bool merge = targetExists && S_ISDIR(targetStat.st_mode) && S_ISDIR(st.st_mode);
  if (targetExists && !merge && !rules.Replace) {
    // Copied whole by a run that was killed before it removed the source.
    if (rules.KeepEarlierCopies && ((S_ISREG(st.st_mode) && IsEarlierCopy(source, target)) ||
                                    (isLink && S_ISLNK(targetStat.st_mode) && SameLinkText(source, target))))
      return SafeRemoveTree(source);
    throw ETargetExists(target);
  }
  // A rename within one file system; it must never replace what a person did
  // not agree to replace, and a folder cannot replace a folder with content.
  if (!targetExists) {
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno == EEXIST) throw ETargetExists(target);
  } else if (!merge) {
    if (S_ISDIR(targetStat.st_mode) != S_ISDIR(st.st_mode))
      throw EError("Cannot replace " + target + " with an item of another kind.");
    // Only in place of the item found there a moment ago (the one the person
    // chose to overwrite): another program's item that took its place stays.
    if (st.st_dev == targetStat.st_dev) {
      const std::string why = staged::PublishInPlaceOf(*TFolderHandle::OpenChosen(ExtractFileDir(source)),
                                                       ExtractFileName(source), *TFolderHandle::OpenChosen(ExtractFileDir(target)),
                                                       ExtractFileName(target), rules.Chosen.Exists() ? rules.Chosen : found);
      if (why.empty()) return;
      throw EOverwriteTargetChanged(target, why);
    }
    errno = EXDEV;
  }
  if (errno != EXDEV && !merge) throw EError("Cannot move " + source + " to " + target + ": " + Reason(errno));
  // Across file systems (or into a folder that already exists): copy whole,
  // then delete at the source only what is still as it was read before the
  // copy; what another program wrote there meanwhile stays, and is named.
  // A target that keeps no tags or access lists would lose them with the
  // source: refused before anything is copied, as a copy keeps the source.
  if (const TAttributesNotKept notKept = AttributesNotKept(source, ExtractFileDir(target)); notKept.Items > 0)
    throw EError("Cannot move " + source + " to " + target + ": " +
                 (S_ISDIR(st.st_mode) ? "the tags and access lists of " + std::to_string(notKept.Items) + " of its items"
                                      : std::string("its tags and access lists")) +
                 " cannot be kept on " + notKept.On + ", whose file system holds none. Copy it instead.");
  TMoveLedger moved;
  const std::map<std::string, TItemIdentity> asRead = ReadLocalTree(source);
  if (isLink) {
    CopyLinkByPath(source, target, rules.Replace, rules.KeepEarlierCopies,
                   rules.Replace && rules.Chosen.Exists() ? &rules.Chosen : nullptr);
  } else if (S_ISDIR(st.st_mode)) {
    // A move must lose nothing and a copy cannot make a special file: one in
    // the tree refuses the move before anything is written at the target.
    RefuseSpecialFilesBelow(source);
    TTreeCopyProgress asMoved;
    asMoved.Links = TTreeCopyWalk::TLinks::tlKeep;
    asMoved.ForMove = true;
    asMoved.KeepHardLinks = true;
    asMoved.FinishExistingFolders = true;
    asMoved.Target = rules;
    try {
      SafeCopyTree(source, target, asMoved);
    } catch (...) {
      if (!targetExists) RemoveFailedMoveCopy(source, target);
      throw;
    }
  } else if (!S_ISREG(st.st_mode)) {
    throw EError("Cannot move the special file " + source + " to another file system.");
  } else if (rules.Replace && rules.Chosen.Exists()) {
    SafeCopyFileInPlaceOf(source, target, rules.Chosen);
  } else {
    SafeCopyFile(source, target, rules.Replace);
  }
  moved.ArrivedTree(asRead);
  moved.FinishMove(source);
}

}  // namespace tarvon::t3

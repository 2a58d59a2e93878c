#pragma once
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "VrHostCopyQueue.h"
#include "base/FolderHandle.h"
#include "base/SafeFileOps.h"
#include "versioning/sharedcore/VrCaptureRules.h"

namespace tarvon::vr {

// Device and inode of a folder: how a walk recognises a folder it must not
// enter again, whatever path leads to it.
using TVrFolderIdentity = std::pair<dev_t, ino_t>;
// The identity of whatever path names (links followed); false when it is not there.
bool VrFolderIdentityOf(const std::string& path, TVrFolderIdentity& identity);

struct TVrTreeCopyOptions {
  // With a value: what TVrCaptureRules leaves out (the value says whether each
  // folder source's root ".gitignore" counts) is not copied. Without: every
  // entry is copied.
  std::optional<bool> CaptureRespectGitIgnore;
  // What else a folder copy leaves out (by source path): a restore's work
  // folders in a capture. May throw EError to fail the copy.
  std::function<bool(const std::string& sourcePath)> LeftOut;
  // Folders never entered (the snapshot store while it is being written to).
  std::vector<TVrFolderIdentity> ExcludedFolders;
  // True: the sources are a person's live files: a file or folder that has
  // vanished when the walk or its copy reaches it is skipped, and a file is
  // copied only while it holds still (TVrHostCopyQueue). False: the sources
  // are a version, which nothing should change; a vanished one is a failure.
  bool LiveSources = true;
  // True: Finish waits until the copies are on the disk (see TVrHostCopyQueue).
  bool Durable = true;
  // With a value: the held folder at or above every target's folder (a
  // restore's staging folder): the targets are made below it by handles,
  // never through a link or another folder put at its name since.
  TFolderRef TargetRoot;
};

// Copies files and folder trees: the caller's thread walks the sources and
// creates the target folders (WalkTreeForCopy), a TVrHostCopyQueue copies the
// files on its own threads. Used from one thread.
//
// A link inside a folder is copied as a link with its text (a dangling one
// too), never followed: a version holds the tree as it is, and nothing that
// lies outside it. A file or folder given itself (a target that is a link)
// is read where the link leads: that choice is the caller's. FIFOs, sockets
// and devices are skipped. Folders are created whether or not the
// source has entries, with their source's mode plus write access for their
// owner while the copy fills them: the caller gives them their source's mode
// and times (FinishCopiedFolders of Folders()) once nothing more is written
// into them. Files keep their mode and modification time (SafeCopyFile).
// Target names are the names the source folder lists, so nothing is written
// outside the target a call is given.
//
// After the first failure nothing further is started; Finish (and a later
// Copy call) throws it. What was copied stays for the caller to remove.
class TVrHostTreeCopy {
public:
  explicit TVrHostTreeCopy(TVrTreeCopyOptions options);

  // Queues one file; tag is what Finish reports for it.
  void CopyFile(const std::string& source, const std::string& target, const std::string& tag);
  // Creates target (its parent must exist) and copies everything below
  // source into it; each file's tag is tag + "/" + its path below source.
  // identity: the folder source must still be (see TTreeCopyWalk).
  void CopyFolder(const std::string& source, const std::string& target, const std::string& tag,
                  std::optional<TVrFolderIdentity> identity = std::nullopt);
  // Waits for every copy (and, when Durable, for the copies to be on the
  // disk); returns the files copied (in no fixed order). Throws the first failure.
  std::vector<TVrCopiedFile> Finish();
  // The folders CopyFolder created, each with its source's mode and times,
  // in the order created (each parent before its children, a call's target
  // first).
  const std::vector<TCopiedFolder>& Folders() const { return FFolders; }
  // The links CopyFolder made, each with its tag (as a file's), its text as
  // made and its source's modification time, in the order made.
  struct TCopiedLink {
    std::string Tag;
    std::string Text;
    timespec Modified{};
  };
  const std::vector<TCopiedLink>& Links() const { return FLinks; }

private:
  TVrTreeCopyOptions FOptions;
  std::vector<TCopiedFolder> FFolders;
  std::vector<TCopiedLink> FLinks;
  std::optional<TVrCaptureRules> FRules;
  TVrHostCopyQueue FQueue;  // last: its threads stop before the rest goes
};

}  // namespace tarvon::vr

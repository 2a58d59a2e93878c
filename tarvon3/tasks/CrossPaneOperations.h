#pragma once
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tarvon3/locations/Location.h"
#include "tarvon3/workspace/WorkspaceModel.h"

// How a copy or move between panes settles its targets before anything is
// queued: each selected item gets the path it will be written to, a conflict
// with an existing item is answered through the prompter (overwrite, keep
// both under a free name, skip, cancel all), so the task workers never ask.
namespace tarvon::t3 {

enum class TPaneFileOperation : int { pfoCopy = 0, pfoMove = 1, pfoArchive = 2 };
enum class TConflictResolution : int { crCancel = 0, crOverwrite = 1, crKeepBoth = 2, crSkip = 3 };

// The questions a file operation asks a person; called on the main thread.
class IFileOperationPrompter {
public:
  virtual ~IFileOperationPrompter() = default;
  // The target folder for the entries; false when cancelled.
  virtual bool PromptForTargetPath(const std::string& operationLabel, const TStringArray& entryNames,
                                   const TStringArray& targetChoices, std::string& targetPath) = 0;
  // crCancel (and applyToAll false) when the dialog is closed without a choice.
  virtual TConflictResolution PromptForConflictResolution(const std::string& caption, const std::string& message,
                                                          bool allowKeepBoth, bool allowSkip, bool& applyToAll) = 0;
  // A name typed into a one-line prompt; false when cancelled.
  virtual bool PromptForText(const std::string& caption, const std::string& label, std::string& value) = 0;
  virtual void ShowInformation(const std::string& caption, const std::string& text) = 0;
  // A Yes/No question; true for Yes.
  virtual bool Confirm(const std::string& caption, const std::string& text) = 0;
};

struct TFileOperationPlan {
  bool Cancelled = false;
  TStringArray Items;
  TStringArray ResolvedTargetPaths;  // one per item, or empty: each item goes under the target by its own name
  // One per item beside ResolvedTargetPaths (or empty with it): whether the
  // item's target was free, or held an item the person chose to overwrite or
  // to keep beside the copy.
  TConflictChoiceArray ConflictChoices;
  // Beside ConflictChoices (see TTaskEntry::OverwriteTargets): for an
  // overwrite of a local item, that item as it stood when the person chose.
  std::vector<TItemIdentity> OverwriteTargets;
  // See TTaskEntry::ChosenAtNs: taken before the plan's first look at the target.
  std::int64_t ChosenAtNs = 0;
};

// The name a person knows an item by (the remote owner's display name, else
// the last path segment).
std::string OperationTargetDisplayName(const std::string& path);
// The one reason where one item of one failed; else how many of the items
// failed ("2 of 5 items failed: ..."), the first five named
// (OperationTargetDisplayName) each with its reason, and how many more.
// failures: (item path, reason), in order.
std::string FailedItemsText(const std::vector<std::pair<std::string, std::string>>& failures, std::size_t items);
// The path itself when nothing of that name exists and no queued task will
// write it (reserved); else "name (2).ext", "name (3).ext", ... whichever is
// free of both first.
std::string UniqueSiblingPath(const std::string& desiredPath, const std::set<std::string>& reserved = {});
// An existing local folder, an S3 path or an FTP/SFTP path.
bool IsRemoteConflictAwareDirectory(const TLocation& path);
// The path of a child named name inside a local folder or an S3 or FTP/SFTP
// folder path; empty when the form of the folder path gives none. The text
// form parses its folder first.
std::string BuildVirtualChildPath(const TLocation& directory, const std::string& childName, bool isDirectory);
std::string BuildVirtualChildPath(const std::string& directoryPath, const std::string& childName, bool isDirectory);
// Every byte outside letters, digits and "-._~" as "%XX" (the "/" too), and back.
std::string UrlEncodePathText(const std::string& value);
std::string UrlDecodePathText(const std::string& value);
// The paths that unfinished tasks of the list will write, so a new "keep
// both" never picks one of them.
std::set<std::string> ReservedTaskTargets(const TTaskEntryArray& tasks);

// Settles the targets of a copy or move of entries into target. Throws
// EError("Keep Both is not available for this remote target yet.") for a
// keep-both answer on a target that is not a local folder, and what a failing
// target listing throws. The text form parses its target first.
// An archive target asks nothing: each item's choice records whether its
// entry was there when planned (replaced) or not (the copy then refuses an
// entry that appeared since); a name the archive cannot hold, or a target
// leading out of the archive, throws EError before anything is queued.
TFileOperationPlan PlanCopyOrMove(bool move, const TFileEntryArray& entries, const TLocation& target,
                                  IFileOperationPrompter& prompter, const std::set<std::string>& reserved);
TFileOperationPlan PlanCopyOrMove(bool move, const TFileEntryArray& entries, const std::string& target,
                                  IFileOperationPrompter& prompter, const std::set<std::string>& reserved);

}  // namespace tarvon::t3

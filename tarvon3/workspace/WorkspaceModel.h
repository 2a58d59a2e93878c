#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/ItemIdentity.h"

// The value records every part of Tarvon3 passes around, and the workspace
// root that owns them. Records are copied by value; the workspace and what it
// holds are read and changed on the main thread only (a task worker gets
// copies of the fields it needs).
namespace tarvon::t3 {

using TStringArray = std::vector<std::string>;
// A colour in the form 0x00BBGGRR, the form the workspace file stores.
using TGraphicsColor = std::uint32_t;

// Enumerations persist as their ordinal; the values below are that ordinal.
// A stored number outside the range is taken over as it is (no writer makes one).
enum class TPaneKind : int { pkDirectory = 0, pkArchive = 1, pkRemote = 2, pkDatabase = 3, pkTasks = 4 };
enum class TItemKind : int { ikFolder = 0, ikFile = 1, ikLink = 2 };
enum class TLocationProtocol : int {
  lpFile = 0,
  lpArchive = 1,
  lpFTP = 2,
  lpSFTP = 3,
  lpGoogleDrive = 4,
  lpS3Compatible = 5,
  lpDatabase = 6,
  lpTaskQueue = 7,
  lpSearchResults = 8
};
enum class TPaneViewMode : int { pvmDetails = 0, pvmSplit = 1 };
enum class TSplitDirection : int { sdHorizontal = 0, sdVertical = 1 };
enum class TLayoutNodeKind : int { lnPane = 0, lnSplit = 1 };
enum class TTaskKind : int {
  tkCopy = 0,
  tkMove = 1,
  tkDelete = 2,
  tkSync = 3,
  tkConvert = 4,
  tkDownload = 5,
  tkArchive = 6,
  tkCustom = 7
};
enum class TTaskStatus : int {
  tsQueued = 0,
  tsRunning = 1,
  tsPaused = 2,
  tsCompleted = 3,
  tsFailed = 4,
  tsCancelled = 5
};

// "Queued", "Running", "Paused", "Completed", "Failed", "Cancelled"; "Unknown"
// for any other ordinal.
std::string TaskStatusToString(TTaskStatus status);
// What the person chose, when the task was planned, for an item of a copy or
// move: its target was free (no conflict), or held an item that the person
// chose to overwrite, or to keep beside a copy under a new name. Only an
// overwrite lets the task replace what it finds at the item's target.
enum class TConflictChoice : int { ccNoConflict = 0, ccOverwrite = 1, ccKeepBoth = 2 };
using TConflictChoiceArray = std::vector<TConflictChoice>;

// One entry of a location listing.
struct TFileEntry {
  std::string Id;        // local entries: the full path; special ones a tagged text ("drive:/", "virtual:db:/root")
  std::string Name;
  std::string FullPath;  // local path or virtual path of its scheme
  TItemKind Kind = TItemKind::ikFile;
  std::int64_t SizeBytes = -1;  // -1 where the location gives no size
  std::string SizeText;
  std::string ModifiedAt;       // local listings: "yyyy-mm-dd hh:nn"
  // Nanoseconds since the epoch where the location knows the time exactly
  // (local listings); the display text above is cut to the minute.
  std::optional<std::int64_t> ModifiedTimeNs;
  bool IsParentLink = false;
  bool IsDriveLink = false;
  bool CanEnter = false;
  TStringArray Flags;           // e.g. "zip" on an archive listed as an enterable folder
};
using TFileEntryArray = std::vector<TFileEntry>;

struct TFileLocation {
  TLocationProtocol Protocol = TLocationProtocol::lpFile;
  std::string LabelText;
  std::string Path;
  TPaneKind Kind = TPaneKind::pkDirectory;
};

// The content side of a pane.
struct TPaneSource {
  std::string Id;
  std::string Title;
  TGraphicsColor AccentColor = 0;
  TFileLocation Location;
  TFileEntryArray Entries;
  TStringArray QuickActions;
};
using TPaneSourceArray = std::vector<TPaneSource>;

// The view side of a pane; Id is also the name the dock host knows the pane by.
struct TPaneState {
  std::string Id;
  std::string SourceId;
  std::string SelectedEntryId;
  TStringArray SelectedEntryIds;
  TPaneViewMode ViewMode = TPaneViewMode::pvmDetails;
  std::int64_t VisitOrdinal = 0;  // workspace visit counter at the last focus; 0 = never
};
using TPaneStateArray = std::vector<TPaneState>;

// What the target of one sync item looked like when the plan was made. The
// task copies the item only while the target still looks so: a missing
// target must still be missing, an existing one must still have the
// previewed size and time.
struct TSyncTargetCheck {
  bool Existed = false;
  std::int64_t SizeBytes = -1;
  std::string SizeText;
  std::string ModifiedAt;
  std::optional<std::int64_t> ModifiedTimeNs;
  // A file on an FTP or SFTP server to be overwritten: its time to the
  // second as the preview looked at it, where the server tells it ("" else:
  // the listed time, to the minute, is all that is compared).
  std::string ExactTime;
};
using TSyncTargetCheckArray = std::vector<TSyncTargetCheck>;

// One background task.
struct TTaskEntry {
  std::string Id;
  std::string Title;
  TTaskKind Kind = TTaskKind::tkCopy;
  TTaskStatus Status = TTaskStatus::tsQueued;
  std::string SourcePath;
  std::string TargetPath;
  std::int32_t ProgressPercent = 0;
  std::string DetailText;
  TStringArray ItemPaths;
  TStringArray ResolvedTargetPaths;  // per-item targets settled before queueing; empty when the worker derives them
  std::string CommandExecutable;
  TStringArray CommandArguments;
  std::int32_t TotalItems = 0;
  std::int32_t CompletedItems = 0;
  std::int32_t RetryCount = 0;
  std::string LastError;
  std::uint64_t FinishedAtTick = 0;  // monotonic milliseconds at the finish; 0 while unfinished; never stored
  // How long the row has stood finished in view of the person (the Task
  // Manager shown, the window theirs), in milliseconds; never stored.
  std::uint64_t FinishedInViewMs = 0;
  std::string ExpectedOutputPath;
  // Came back from the stored list of a run that ended without finishing it,
  // so its first unfinished items may have been done after the list was
  // last stored; never stored.
  bool Recovered = false;
  // Came back as running or paused: a run of it was stopped under way (a
  // kill, a power loss), and the row says so until it ends and after; never
  // stored.
  bool Interrupted = false;
  TSyncTargetCheckArray SyncTargetChecks;  // sync tasks: one per item, or empty (nothing checked)
  // Sync tasks to a local folder: the device and inode of the target folder
  // (TargetPath) when the preview looked at it; the run writes only into
  // that very folder. Never stored: a task recovered after a restart opens
  // the target folder by its path.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> SyncTargetIdentity;
  // Copies and moves: one per item, or empty (no item may replace anything).
  // Packs: one for the archive they write (TargetPath), or empty.
  TConflictChoiceArray ConflictChoices;
  // Beside ConflictChoices (one per choice, or empty): for each ccOverwrite,
  // the item that stood at its target when the person chose to overwrite it
  // (a pack's: the file a link there led to); Type None for the other
  // choices. Where the task's writer keeps to it (packs), an overwrite
  // replaces only that very item: one that changed since is left as it is
  // and the item fails (EOverwriteTargetChanged); a choice without its
  // identity (a list stored before they were kept) replaces nothing.
  std::vector<TItemIdentity> OverwriteTargets;
  // Copies and moves: when the person chose, taken before the plan first
  // looked at the target (base/FileTimes.h ChangeMomentNow). A folder the
  // person chose to overwrite is merged into, and a file or link found in it
  // is replaced only while it is as it was then: one written, replaced or
  // made since is another program's, left as it is and named. Stored with
  // the task, so a run after a restart compares with the same moment; 0 (a
  // list stored before it was kept) replaces nothing inside such a folder.
  std::int64_t ChosenAtNs = 0;
  // The temporary files that a run of the task can leave when it is killed
  // were looked for and removed since it last ran (a task that never ran has
  // none), so a start of the program need not look for them again.
  bool LeftoversCleared = false;
  // A finished task whose row tells what its run left out (links, special
  // files): the purge leaves it for the person to dismiss, or nothing would
  // tell later that the copy is not whole.
  bool KeepUntilDismissed = false;
};
using TTaskEntryArray = std::vector<TTaskEntry>;

struct TBookmarkEntry {
  std::string Name;
  std::string Path;
  bool operator==(const TBookmarkEntry&) const = default;
};
using TBookmarkEntryArray = std::vector<TBookmarkEntry>;

// A node of the layout tree. Invariant: Ratios has one element per child.
class TLayoutNode {
public:
  static std::unique_ptr<TLayoutNode> CreatePane(const std::string& id, const std::string& paneId);
  static std::unique_ptr<TLayoutNode> CreateSplit(const std::string& id, TSplitDirection direction);
  // Appends the child and stores its share (percent) at the same index.
  void AddChild(std::unique_ptr<TLayoutNode> child, std::int32_t ratio);

  const std::vector<std::unique_ptr<TLayoutNode>>& Children() const { return FChildren; }

  std::string Id;
  TLayoutNodeKind Kind = TLayoutNodeKind::lnPane;
  std::string PaneId;  // empty for a split
  TSplitDirection Direction = TSplitDirection::sdHorizontal;
  std::vector<std::int32_t> Ratios;

private:
  std::vector<std::unique_ptr<TLayoutNode>> FChildren;
};

// The workspace root. Owns its layout tree; the arrays are values.
class TWorkspaceState {
public:
  // Index of the first pane, source or task whose Id equals the text without
  // regard to ASCII case, in array order; -1 when none does.
  int FindPane(const std::string& paneId) const;
  int FindSource(const std::string& sourceId) const;
  int FindTask(const std::string& taskId) const;

  std::string ActivePaneId;
  std::int32_t MaxParallelTasks = 0;
  std::int64_t VisitCounter = 0;
  TPaneStateArray Panes;
  TPaneSourceArray Sources;
  TTaskEntryArray Tasks;
  TBookmarkEntryArray Bookmarks;
  std::unique_ptr<TLayoutNode> Layout;  // may be absent
};

// The elements with the separator between neighbours; none gives "".
std::string JoinStrings(const TStringArray& items, const std::string& separator);

// Channel-wise blend of two colours: (100 - p) * base + p * accent, divided by
// 100 with the remainder dropped. p <= 0 gives the base; p > 100 counts as 100.
TGraphicsColor BlendPaneColor(TGraphicsColor baseColor, TGraphicsColor accentColor, int accentPercent);

}  // namespace tarvon::t3

// The main window's saved parts: at start-up each Load step reads one part of
// the workspace file into the workspace and the panes, and each Save step
// writes it back. A step that fails names itself in the status bar and leaves
// the other steps to run.
#include "tarvon3/MainForm.h"

#include "base/FileIo.h"
#include "base/Strings.h"
#include "tarvon3/MainFormCommon.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/tasks/PendingTasks.h"
#include "tarvon3/workspace/WindowPlacement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

namespace tarvon::t3 {

namespace {
// Handed to ReportSaveFailure by each step below that saves pane state, so the person reads the
// same consequence whichever of them fails. Bookmarks and window placement do not use it.
const char* const kPaneStateLost =
    "The panes' places, colours, orders, histories and output in this window are not kept for its next start.";
}  // namespace


namespace {
// A pane keeps its last 50 commands.
constexpr std::size_t kMostStoredCommands = 50;
// On Linux "/" stands where the system drive stands elsewhere.
std::string DefaultPanePath() { return "/"; }

// Recognises the two kinds of path that LoadPaneLocations accepts without asking the disk.
// "::drives" must be the whole path, while "::zip::" may stand anywhere in it, as in
// "/home/a.zip::zip::docs".
bool IsArchiveOrDriveListPath(const std::string& path) {
  return EqualsIgnoreCase(path, "::drives") || ContainsIgnoreCase(path, "::zip::");
}

// Where a pane comes back that was last on a location a start does not open
// (a server, a store, a database): the latest local folder of its stored
// path history before that location, so the person is back where they
// worked; "/" when it holds none that still exists.
std::string LastLocalFolderOf(const std::vector<TTarvonPaneHistory>& histories, const std::string& paneId) {
  // Ids are compared trimmed and without regard to case. The first history with the pane's id is
  // the one read; the break below ends the search even if it held no usable folder.
  for (const TTarvonPaneHistory& history : histories) {
    if (!EqualsIgnoreCase(Trim(history.PaneId), Trim(paneId))) continue;
    const auto last = static_cast<std::int32_t>(history.Paths.size()) - 1;
    // The walk goes backwards from the current entry, so folders ahead of it are not considered.
    // With /a, a server and /b stored and index 1, it tries the server, then /a, and never /b. An
    // index below 0 or past the end starts at the last entry, and an empty history gives -1, so
    // the loop does not run.
    for (std::int32_t i = history.CurrentIndex < 0 || history.CurrentIndex > last ? last : history.CurrentIndex; i >= 0;
         --i) {
      const std::string path = Trim(history.Paths[static_cast<std::size_t>(i)]);
      if (TLocation::Parse(path).IsLocal() && DirectoryExists(path)) return path;
    }
    break;
  }
  return DefaultPanePath();
}

// Right and bottom are exclusive edges, built from the width and height because QRect::right() and
// bottom() are one less. A rectangle at 100 with width 800 gets a right edge of 900, where
// QRect::right() would say 899.
TRect ToRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

std::vector<TMonitor> CurrentMonitors() {
  std::vector<TMonitor> monitors;
  // The primary screen first: it is where a window without a place goes.
  QList<QScreen*> screens = QGuiApplication::screens();
  // Removed before it is put in front, so the primary screen appears once. The pointer is null
  // when no screen is connected.
  if (QScreen* primary = QGuiApplication::primaryScreen()) {
    screens.removeAll(primary);
    screens.prepend(primary);
  }
  // Both the full area and the area left free by panels and taskbars are handed on for each
  // screen.
  for (QScreen* screen : screens) monitors.push_back({ToRect(screen->geometry()), ToRect(screen->availableGeometry())});
  return monitors;
}
}  // namespace

// Bookmarks and tasks ----------------------------------------------------------

void TMainForm::LoadWorkspaceBookmarks() {
  try {
    FWorkspace->Bookmarks = TTarvonWorkspaceStorage::LoadBookmarks();
  } catch (const std::exception& e) {
    // A failed load leaves the list empty, and the base below is then empty too.
    FWorkspace->Bookmarks.clear();
    SetStatusText(std::string("Bookmark load failed: ") + e.what());
  }
  // Set after success and failure alike, so that list and base agree. SaveWorkspaceBookmarks then
  // sees no change, and a failed load does not lead to an empty list being saved over the stored
  // one.
  FBookmarksBase = FWorkspace->Bookmarks;
}

// Runs save in up to two ways. While asking, it is called with refuse set and is expected to throw
// EEditConflict when another window changed the same things; Yes accepts those conflicts and tries
// again, No ends the loop. The last call does not refuse, and leaves the conflicts it met in the
// list. The result is true when nothing of another window had to stay.
bool TMainForm::SaveMindingOtherWindows(const std::string& part, bool ask,
                                        const std::function<void(TEditConflicts&, bool refuse)>& save) {
  TEditConflicts conflicts;
  while (ask) {
    // Only EEditConflict is handled here. Any other exception leaves the function and is the
    // caller's to report.
    try {
      save(conflicts, true);
      return true;
    } catch (const EEditConflict& e) {
      if (!FPrompter->Confirm(part, std::string(e.what()) +
                                        "\n\nReplace them with yours? No keeps theirs; your other changes are saved "
                                        "either way."))
        break;
      // The conflicts come from the exception and are marked as accepted before the next round.
      // The loop runs again rather than saving blindly, because another window may have changed
      // something more while the question was open; that is asked about anew.
      conflicts = e.Conflicts;
      conflicts.AcceptFound();
    }
  }
  // Emptied so that the status text below names what this last save finds, not what an earlier
  // round found.
  conflicts.Found.clear();
  save(conflicts, false);
  if (!conflicts.Any()) return true;
  std::vector<std::string> lines;
  for (const TEditConflict& conflict : conflicts.Found) lines.push_back(conflict.Text);
  SetStatusText(part + " saved. Another Tarvon window changed these meanwhile, and theirs stay: " + Join(lines, "; "));
  return false;
}

// True means the save did not fail, and also that there was nothing to save. Whether another
// window's changes stayed is told through keptTheirs alone, so a caller with a success message has
// to look at both.
bool TMainForm::SaveWorkspaceBookmarks(bool ask, bool* keptTheirs) {
  if (keptTheirs) *keptTheirs = false;
  // Other windows on the workspace change bookmarks too: only what this one
  // changed since it last read or wrote them goes onto the stored list,
  // which the window then holds. Nothing changed is nothing to save (nor to
  // fail, at a close over a workspace that cannot be read).
  if (FWorkspace->Bookmarks == FBookmarksBase) return true;
  try {
    // The merged list replaces the window's list only when SaveBookmarkChanges returns. When it
    // throws over a conflict the assignment does not happen, and the person's edits are still
    // there for the next round.
    const bool all = SaveMindingOtherWindows("Bookmarks", ask, [this](TEditConflicts& conflicts, bool refuse) {
      FWorkspace->Bookmarks =
          TTarvonWorkspaceStorage::SaveBookmarkChanges(FBookmarksBase, FWorkspace->Bookmarks, &conflicts, refuse);
    });
    if (keptTheirs) *keptTheirs = !all;
    // From here on changes are counted against the merged list; with the old base the next save
    // would take the same edits for new ones.
    FBookmarksBase = FWorkspace->Bookmarks;
    return true;
  } catch (const std::exception& e) {
    // The base stays, so the next save tries the same changes again.
    ReportSaveFailure(std::string("Bookmark save failed: ") + e.what());
    return false;
  }
}

// Loading over unsaved changes would lose them, so in that case the list is saved instead, which
// also merges in what is stored.
void TMainForm::RefreshWorkspaceBookmarks() {
  if (FWorkspace->Bookmarks != FBookmarksBase) {
    SaveWorkspaceBookmarks();
    return;
  }
  try {
    // The assignment happens only after a successful load. On failure the window keeps the list it
    // has, unlike at start-up, where the list is cleared.
    FWorkspace->Bookmarks = TTarvonWorkspaceStorage::LoadBookmarks();
    FBookmarksBase = FWorkspace->Bookmarks;
  } catch (const std::exception& e) {
    SetStatusText(std::string("Bookmark load failed: ") + e.what());
  }
}

void TMainForm::LoadPendingTasks() {
  // A window that does not own the workspace leaves its task list as it is and reads nothing.
  if (!OwnsWorkspace()) return;
  try {
    // LoadTasks adds its own remarks to FStartupNotes, and the line on resumed tasks is then put
    // in front of them.
    FWorkspace->Tasks = RecoverLoadedTasks(TTarvonWorkspaceStorage::LoadTasks(&FStartupNotes));
    // What the start goes on with is told where the person looks first.
    if (const std::string resumed = ResumedTasksText(FWorkspace->Tasks); !resumed.empty())
      FStartupNotes.insert(FStartupNotes.begin(), resumed);
  } catch (const std::exception& e) {
    // The failure goes to the start-up notes rather than the status bar, and the window starts
    // with no tasks instead of a partly filled list.
    FWorkspace->Tasks.clear();
    FStartupNotes.push_back(std::string("Task load failed: ") + e.what());
  }
}

void TMainForm::PersistPendingTasksIfChanged() {
  // There may be no store, and then nothing is written.
  if (FTaskStore) FTaskStore->StoreIfChanged();
}

// Pane locations and colours ---------------------------------------------------

void TMainForm::LoadPaneLocations() {
  // Locations and histories are read in separate steps, so a failure of one leaves the other
  // usable. Without locations, the panes handled below are sent to "/".
  std::vector<TTarvonPaneLocation> locations;
  try {
    locations = TTarvonWorkspaceStorage::LoadPaneLocations();
  } catch (const std::exception& e) {
    SetStatusText(std::string("Pane-location load failed: ") + e.what());
  }
  std::vector<TTarvonPaneHistory> histories;
  try {
    // Read from storage and not from the pane controls, so this step does not depend on
    // LoadPaneHistories having run.
    histories = TTarvonWorkspaceStorage::LoadPaneHistories();
  } catch (const std::exception&) {
    // The history's own step says so; the pane comes back on "/".
  }
  for (const TPaneState& pane : FWorkspace->Panes) {
    if (!TakesPartInPaneSteps(pane)) continue;
    // FindSource's result is used directly as an index, so a pane that takes part must have its
    // source in the workspace.
    TPaneSource& source = FWorkspace->Sources[FWorkspace->FindSource(pane.SourceId)];
    // A pane showing search results is left alone, which matches SavePaneLocations, where such a
    // pane is not stored.
    if (source.Location.Protocol == TLocationProtocol::lpSearchResults) continue;
    std::string path = DefaultPanePath();
    for (const TTarvonPaneLocation& location : locations)
      if (EqualsIgnoreCase(location.PaneId, pane.Id)) {
        path = location.Path;
        break;
      }
    // A remote path has to get past this line unchanged so that the next test can still see it. A
    // local path that is neither an existing folder nor an existing file becomes "/": a deleted
    // /old does, while "::drives" stays.
    if (!IsArchiveOrDriveListPath(path) && !TLocation::Parse(path).IsRemote() && !DirectoryExists(path) && !FileExists(path))
      path = DefaultPanePath();
    if (TLocation::Parse(path).IsRemote()) {
      // The pane goes to a local folder instead, so start-up does not wait for a server.
      path = LastLocalFolderOf(histories, pane.Id);
      SetStatusText(
          "Skipped remote pane restore during startup to avoid blocking. Reopen remote or database locations after "
          "launch.");
    }
    // A pane with a control opens the path and its source is then read back from it. Without a
    // control the path is just noted in the source.
    if (TPaneDockForm* control = FindPaneControl(pane.Id)) {
      control->OpenPath(path);
      SyncSourceFromControl(pane.Id);
    } else {
      source.Location.Path = path;
    }
  }
}

void TMainForm::SavePaneLocations() {
  try {
    std::vector<TTarvonPaneLocation> locations;
    for (const TPaneState& pane : FWorkspace->Panes) {
      if (!TakesPartInPaneSteps(pane)) continue;
      // The source may lag behind what the control shows, so it is brought up to date before its
      // path is read.
      SyncSourceFromControl(pane.Id);
      const TPaneSource& source = FWorkspace->Sources[FWorkspace->FindSource(pane.SourceId)];
      if (source.Location.Protocol == TLocationProtocol::lpSearchResults) continue;
      const std::string& path = source.Location.Path;
      // An empty path is stored as "/", the same place LoadPaneLocations falls back to.
      locations.push_back({pane.Id, path.empty() ? DefaultPanePath() : path});
    }
    // The list is written in one call after the loop, so an exception while gathering it leaves
    // the stored locations untouched.
    TTarvonWorkspaceStorage::SavePaneLocations(locations);
  } catch (const std::exception& e) {
    ReportSaveFailure(std::string("Pane-location save failed: ") + e.what(), kPaneStateLost);
  }
}

void TMainForm::LoadPaneColorStates() {
  // Stays empty when the load fails, and the panes then keep the colours they have.
  std::vector<TTarvonPaneColorState> states;
  try {
    states = TTarvonWorkspaceStorage::LoadPaneColorStates();
  } catch (const std::exception& e) {
    SetStatusText(std::string("Pane color-state load failed: ") + e.what());
  }
  for (const TPaneState& pane : FWorkspace->Panes) {
    if (!TakesPartInPaneSteps(pane)) continue;
    for (const TTarvonPaneColorState& state : states) {
      if (!EqualsIgnoreCase(Trim(state.PaneId), Trim(pane.Id))) continue;
      TPaneSource& source = FWorkspace->Sources[FWorkspace->FindSource(pane.SourceId)];
      // The colour is set in the source before RefreshPane, which is handed that source to draw
      // from.
      source.AccentColor = static_cast<TGraphicsColor>(state.AccentColor);
      if (TPaneDockForm* control = FindPaneControl(pane.Id)) control->RefreshPane(pane, source);
      break;
    }
  }
}

void TMainForm::SavePaneColorStates() {
  try {
    std::vector<TTarvonPaneColorState> states;
    for (const TPaneState& pane : FWorkspace->Panes) {
      if (!TakesPartInPaneSteps(pane)) continue;
      const TPaneSource& source = FWorkspace->Sources[FWorkspace->FindSource(pane.SourceId)];
      // Stored as a plain 32-bit number, which LoadPaneColorStates casts back to a colour.
      states.push_back({pane.Id, static_cast<std::int32_t>(source.AccentColor)});
    }
    TTarvonWorkspaceStorage::SavePaneColorStates(states);
  } catch (const std::exception& e) {
    ReportSaveFailure(std::string("Pane color-state save failed: ") + e.what(), kPaneStateLost);
  }
}

// Window placement -----------------------------------------------------------

void TMainForm::LoadWindowPlacement() {
  try {
    TTarvonWindowPlacement placement = TTarvonWorkspaceStorage::LoadWindowPlacement();
    // With no stored placement the window keeps the geometry it already has.
    if (!placement.HasValue) return;
    // The stored bounds are fitted to the screens present now, which may differ from those at the
    // last save.
    const TRect r = FitWindowPlacementToVisibleScreens(placement.Bounds, CurrentMonitors(),
                                                       {0, 0, kInitialWidth, kInitialHeight});
    setGeometry(r.Left, r.Top, r.Width(), r.Height());
  } catch (const std::exception& e) {
    SetStatusText(std::string("Window placement load failed: ") + e.what());
  }
}

void TMainForm::EnsureVisibleOnCurrentScreens() {
  const std::vector<TMonitor> monitors = CurrentMonitors();
  // The main window is checked whether visible or not, other top-level windows only when visible.
  // The loop leaves out this, which is among the top-level widgets too and would otherwise be
  // handled twice.
  QList<QWidget*> windows{this};
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window != this && window->isVisible()) windows.push_back(window);
  for (QWidget* window : windows) {
    // A maximised or full-screen window is placed by its screen already.
    if (window->isMaximized() || window->isFullScreen()) continue;
    const TRect now = ToRect(window->geometry());
    const TRect fitted = FitWindowPlacementToVisibleScreens(now, monitors, {0, 0, kInitialWidth, kInitialHeight});
    // A window that already fits is not touched, so it gets no needless move or resize.
    if (fitted != now) window->setGeometry(fitted.Left, fitted.Top, fitted.Width(), fitted.Height());
  }
}

void TMainForm::SaveWindowPlacement() {
  try {
    // For a maximised or full-screen window the geometry it returns to is stored. Its current
    // geometry would come back as an ordinary window filling the screen.
    const QRect r = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
    TTarvonWorkspaceStorage::SaveWindowPlacement(ToRect(r));
  } catch (const std::exception& e) {
    ReportSaveFailure(std::string("Window placement save failed: ") + e.what(), "The window's size and place are not kept for its next start.");
  }
}

// Saved pane state ---------------------------------------------------------------------

void TMainForm::LoadSavedDynamicPanes() {
  try {
    // New panes are chained from here: each one is created next to the anchor and then becomes the
    // anchor. With d1 and d2 stored, d1 goes beside the right pane, or the left one if there is no
    // right pane, and d2 goes beside d1.
    std::string anchor = FWorkspace->FindPane(kRightPaneId) >= 0 ? kRightPaneId : kLeftPaneId;
    for (const TTarvonSavedPane& saved : TTarvonWorkspaceStorage::LoadSavedPanes()) {
      if (Trim(saved.PaneId).empty()) continue;
      // A pane that already exists is not created again, but the panes stored after it are still
      // placed next to it.
      if (FWorkspace->FindPane(saved.PaneId) >= 0) {
        anchor = saved.PaneId;
        continue;
      }
      const std::string created = CreateDynamicPaneAdjacent(anchor, saved.PaneId, saved.SourceId, saved.Title);
      // If creation gave nothing, the anchor stays on the last pane that does exist.
      if (!created.empty()) anchor = created;
    }
  } catch (const std::exception& e) {
    SetStatusText(std::string("Saved pane load failed: ") + e.what());
  }
}

void TMainForm::SaveSavedDynamicPanes() {
  try {
    std::vector<TTarvonSavedPane> panes;
    for (const TPaneState& pane : FWorkspace->Panes) {
      const int source = FWorkspace->FindSource(pane.SourceId);
      // Only panes whose id starts with "pane_dynamic_" are stored, since these are the ones that
      // must be created again. One without a source is left out, as its title is read from there.
      if (StartsWithIgnoreCase(pane.Id, "pane_dynamic_") && source >= 0)
        panes.push_back({pane.Id, pane.SourceId, FWorkspace->Sources[static_cast<std::size_t>(source)].Title});
    }
    TTarvonWorkspaceStorage::SaveSavedPanes(panes);
  } catch (const std::exception& e) {
    ReportSaveFailure(std::string("Saved pane save failed: ") + e.what(), kPaneStateLost);
  }
}

void TMainForm::LoadPaneSortStates() {
  try {
    const std::vector<TTarvonPaneSortState> states = TTarvonWorkspaceStorage::LoadPaneSortStates();
    for (const TPaneState& pane : FWorkspace->Panes)
      for (const TTarvonPaneSortState& state : states)
        if (EqualsIgnoreCase(Trim(state.PaneId), Trim(pane.Id))) {
          // A pane without a control is passed over, and the first stored state with its id is the
          // one applied.
          if (TPaneDockForm* control = FindPaneControl(pane.Id)) control->SetSortState(state.SortColumn, state.SortDescending);
          break;
        }
  } catch (const std::exception& e) {
    SetStatusText(std::string("Pane sort-state load failed: ") + e.what());
  }
}

void TMainForm::SavePaneSortStates() {
  try {
    std::vector<TTarvonPaneSortState> states;
    // Unlike the location and colour steps, this one takes each pane that has a control, without
    // asking TakesPartInPaneSteps.
    for (const TPaneState& pane : FWorkspace->Panes)
      if (TPaneDockForm* control = FindPaneControl(pane.Id)) {
        TTarvonPaneSortState state;
        state.PaneId = pane.Id;
        int column = 0;
        control->GetSortState(column, state.SortDescending);
        state.SortColumn = column;
        states.push_back(state);
      }
    TTarvonWorkspaceStorage::SavePaneSortStates(states);
  } catch (const std::exception& e) {
    ReportSaveFailure(std::string("Pane sort-state save failed: ") + e.what(), kPaneStateLost);
  }
}

void TMainForm::LoadPaneHistories() {
  try {
    const std::vector<TTarvonPaneHistory> histories = TTarvonWorkspaceStorage::LoadPaneHistories();
    for (const TPaneState& pane : FWorkspace->Panes)
      for (const TTarvonPaneHistory& history : histories)
        if (EqualsIgnoreCase(Trim(history.PaneId), Trim(pane.Id))) {
          // Paths and index are set together, because the index has meaning only within this list.
          if (TPaneDockForm* control = FindPaneControl(pane.Id)) control->SetPathHistory(history.Paths, history.CurrentIndex);
          break;
        }
  } catch (const std::exception& e) {
    SetStatusText(std::string("Pane-history load failed: ") + e.what());
  }
}

void TMainForm::SavePaneHistories() {
  try {
    std::vector<TTarvonPaneHistory> histories;
    for (const TPaneState& pane : FWorkspace->Panes) {
      TPaneDockForm* control = FindPaneControl(pane.Id);
      if (!control) continue;
      int index = -1;
      TStringArray paths = control->GetPathHistory(index);
      // A pane with no history is left out of the stored list.
      if (paths.empty()) continue;
      // The paths are moved from here and must not be read afterwards. The stored index is also
      // where LastLocalFolderOf begins its search at the next start.
      histories.push_back(TrimPaneHistory(pane.Id, std::move(paths), index));
    }
    TTarvonWorkspaceStorage::SavePaneHistories(histories);
  } catch (const std::exception& e) {
    ReportSaveFailure(std::string("Pane-history save failed: ") + e.what(), kPaneStateLost);
  }
}

void TMainForm::LoadPaneCommandHistories() {
  try {
    const std::vector<TTarvonPaneCommandHistory> histories = TTarvonWorkspaceStorage::LoadPaneCommandHistories();
    // Cleared after the load has succeeded, so a load that throws leaves the old base in place.
    FCommandHistoriesBase.clear();
    for (const TPaneState& pane : FWorkspace->Panes)
      for (const TTarvonPaneCommandHistory& history : histories)
        if (EqualsIgnoreCase(Trim(history.PaneId), Trim(pane.Id))) {
          if (TPaneDockForm* control = FindPaneControl(pane.Id)) {
            control->SetCommandHistory(history.Commands);
            // The base takes what the control gives back, not what was read. Should the control
            // alter the list, the difference does not look like commands run in this window.
            FCommandHistoriesBase.push_back({pane.Id, control->CommandHistory()});
          }
          break;
        }
  } catch (const std::exception& e) {
    SetStatusText(std::string("Pane command-history load failed: ") + e.what());
  }
}

void TMainForm::SavePaneCommandHistories() {
  try {
    std::vector<TTarvonPaneCommandHistory> histories;
    for (const TPaneState& pane : FWorkspace->Panes)
      if (TPaneDockForm* control = FindPaneControl(pane.Id); control && !control->CommandHistory().empty()) {
        TStringArray commands = control->CommandHistory();
        // Cuts at the end of the list: of 60 commands the first 50 stay.
        if (commands.size() > kMostStoredCommands) commands.resize(kMostStoredCommands);
        histories.push_back({pane.Id, std::move(commands)});
      }
    // Other windows run commands in panes of the same names: only what this
    // one ran since goes onto the stored histories.
    TTarvonWorkspaceStorage::SavePaneCommandHistoryChanges(FCommandHistoriesBase, histories, kMostStoredCommands);
    // Moved only after the save has returned. If it throws, the old base stays and the next save
    // offers the same changes again.
    FCommandHistoriesBase = std::move(histories);
  } catch (const std::exception& e) {
    ReportSaveFailure(std::string("Pane command-history save failed: ") + e.what(), kPaneStateLost);
  }
}

void TMainForm::LoadPaneOutputLogs() {
  try {
    const std::vector<TTarvonPaneOutputLog> logs = TTarvonWorkspaceStorage::LoadPaneOutputLogs();
    FOutputLogsBase.clear();
    for (const TPaneState& pane : FWorkspace->Panes)
      for (const TTarvonPaneOutputLog& log : logs)
        if (EqualsIgnoreCase(Trim(log.PaneId), Trim(pane.Id))) {
          if (TPaneDockForm* control = FindPaneControl(pane.Id)) {
            control->SetOutputLogLines(log.Lines);
            // Read back from the control for the same reason as the command histories: the next
            // save compares against what the control holds.
            FOutputLogsBase.push_back({pane.Id, control->OutputLogLines()});
          }
          break;
        }
  } catch (const std::exception& e) {
    SetStatusText(std::string("Pane output-log load failed: ") + e.what());
  }
}

void TMainForm::SavePaneOutputLogs() {
  try {
    std::vector<TTarvonPaneOutputLog> logs;
    for (const TPaneState& pane : FWorkspace->Panes)
      if (TPaneDockForm* control = FindPaneControl(pane.Id); control && !control->OutputLogLines().empty())
        logs.push_back({pane.Id, control->OutputLogLines()});
    // A limit of zero or less is passed as 0. Cast directly, a negative number would turn into a
    // huge unsigned one.
    const int limit = FAppSettings.ShellOutputLineLimit;
    TTarvonWorkspaceStorage::SavePaneOutputLogChanges(FOutputLogsBase, logs,
                                                      limit > 0 ? static_cast<std::size_t>(limit) : 0);
    // The base follows a successful save only, so lines from a failed one still count as new next
    // time.
    FOutputLogsBase = std::move(logs);
  } catch (const std::exception& e) {
    ReportSaveFailure(std::string("Pane output-log save failed: ") + e.what(), kPaneStateLost);
  }
}

}  // namespace tarvon::t3

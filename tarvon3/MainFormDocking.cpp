// The main window's panes as docks: the dock host, a pane's dock, the
// two-pane arrangement, dynamic panes (created beside another and closed),
// focus, cycling, swapping, the neighbouring pane and a pane's colour.
#include "tarvon3/MainForm.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "tarvon3/MainFormCommon.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/tasks/TaskManagerForm.h"

#include <QDockWidget>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tarvon::t3 {

namespace {
// Keeps three records in step for the window's panes: the workspace's pane states, its sources,
// and the map from pane id to dock. A pane state names its source by id, and its control is built
// from both when first needed. Location and selection change inside the control, so
// SyncSourceFromControl copies them back before the workspace's record is relied on. Focus events
// number the visits, and the choice of a fallback pane or of the other pane to work with rests on
// those numbers. The dock host has to exist before a pane's control is created, since docks are
// parented to it and placed in it.
constexpr TGraphicsColor kNewPaneColor = 0x00F3F6FB;
// The named colours of the Pane Color menu, written as the web writes them
// (#RRGGBB) and kept as every colour here is kept, 0x00BBGGRR: Mint, Sky,
// Peach, Lavender, Powder, Sage.
constexpr TGraphicsColor FromRgb(std::uint32_t rgb) {
  // Swaps the outer two bytes and leaves green where it is: 0x67D5B5 becomes 0x00B5D567. Bits
  // above the lowest 24 are dropped.
  return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}
// AccentColorByIndex picks by position, so moving an entry changes what an index means. A longer
// table also needs the limit of 5 there raised.
constexpr TGraphicsColor kAccentPalette[] = {FromRgb(0x67D5B5), FromRgb(0x6ECFFF), FromRgb(0xFFB88D),
                                             FromRgb(0xB08FF2), FromRgb(0x87E0FF), FromRgb(0xA3D98C)};

// A negative index gives the colour of a new pane; an index past the table is held at the last
// entry, so 9 gives the same colour as 5.
TGraphicsColor AccentColorByIndex(std::int32_t index) {
  if (index < 0) return kNewPaneColor;
  return kAccentPalette[std::min<std::int32_t>(index, 5)];
}

// Reads the running number out of a generated id: "pane_dynamic_12" gives 12. An id with another
// prefix, without digits or with a number too large for int gives 0, which changes nothing in the
// std::max calls that use it.
int NumberAfterPrefix(const std::string& id, const char* prefix) {
  if (!StartsWithIgnoreCase(id, prefix)) return 0;
  try {
    return std::stoi(id.substr(std::strlen(prefix)));
  } catch (...) {
    return 0;
  }
}
}  // namespace

// Panes ------------------------------------------------------------------------

bool TMainForm::TakesPartInPaneSteps(const TPaneState& pane) const {
  // A pane whose source cannot be found is left out just as the task queue is, so callers need no
  // check of their own for it.
  const int source = FWorkspace->FindSource(pane.SourceId);
  return source >= 0 && FWorkspace->Sources[source].Location.Protocol != TLocationProtocol::lpTaskQueue;
}

void TMainForm::CreateDockHost() {
  FWorkspaceHost = new QMainWindow(this);
  FWorkspaceHost->setObjectName("WorkspaceHost");
  // A QMainWindow counts as a top-level window even when it has a parent. Resetting the flags
  // makes it an ordinary child, so that it can sit inside this window as the central widget.
  FWorkspaceHost->setWindowFlags(Qt::Widget);
  FWorkspaceHost->setDockNestingEnabled(true);
  // This call replaces the whole set of options, so nesting has to be named again here or the line
  // above would be undone.
  FWorkspaceHost->setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks |
                                 QMainWindow::AllowTabbedDocks);
  setCentralWidget(FWorkspaceHost);
}

// Walks the map instead of looking the key up, so that ids match without regard to case. The
// result is null for an unknown id and for a dock whose widget is not a TPaneDockForm, so callers
// have to test it.
TPaneDockForm* TMainForm::FindPaneControl(const std::string& paneId) const {
  for (const auto& [id, dock] : FPaneDocks)
    if (EqualsIgnoreCase(id, paneId)) return qobject_cast<TPaneDockForm*>(dock->widget());
  return nullptr;
}

// Returns the pane's control, building it on the first call. An id without a pane, or a pane
// without a source, throws; a task-queue pane gives null. A new dock is registered but not yet
// placed in an area of the host: that is left to the caller.
TPaneDockForm* TMainForm::EnsurePaneControlCreated(const std::string& paneId) {
  if (TPaneDockForm* existing = FindPaneControl(paneId)) return existing;
  const int paneIndex = FWorkspace->FindPane(paneId);
  if (paneIndex < 0) throw EError("Pane not found: " + paneId);
  const TPaneState& pane = FWorkspace->Panes[paneIndex];
  const int sourceIndex = FWorkspace->FindSource(pane.SourceId);
  if (sourceIndex < 0) throw EError("Source not found for pane " + pane.Id);
  const TPaneSource& source = FWorkspace->Sources[sourceIndex];
  if (source.Location.Kind == TPaneKind::pkTasks) return nullptr;  // the task manager comes with the task queue

  auto* dock = new QDockWidget(FWorkspaceHost);
  // The object name carries the pane id, and BuildCycleGroupPaneIdList relies on it to get from a
  // tab back to its pane.
  dock->setObjectName(Q(pane.Id));
  dock->setWindowTitle(Q(source.Title));
  // Closable is left out on purpose here: the fixed panes stay, and only dynamic panes get it
  // below.
  dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
  // The pane opens its location itself (listing it when first shown).
  auto* control = new TPaneDockForm(pane, source, dock);
  control->ConfigureAppSettings(FAppSettings);
  control->OnPersistAppSettings = [this](const std::string& id, const TTarvonAppSettings& settings) {
    Guarded([&] { HandlePanePersistAppSettings(id, settings); });
  };
  WirePaneEvents(control);
  // The id prefix alone decides whether a pane can be closed, and ClosePane tests the same prefix.
  // The event filter set here is taken off again there.
  if (StartsWithIgnoreCase(pane.Id, "pane_dynamic_")) {
    dock->setFeatures(dock->features() | QDockWidget::DockWidgetClosable);
    dock->installEventFilter(this);
    control->SetClosable(true);
  }
  dock->setWidget(control);
  // The pane's own header stands in for Qt's title bar. Qt then draws no close button of its own,
  // so the control is told separately that it is closable.
  dock->setTitleBarWidget(control->HeaderWidget());
  // FindPaneControl sees the pane only from here on. An exception thrown earlier therefore leaves
  // no half-built entry in the map.
  FPaneDocks[pane.Id] = dock;
  return control;
}

void TMainForm::ApplyDockPresetLayout(const std::string&) {
  // Only the two-pane arrangement is offered; every preset id lands on it.
  TPaneDockForm* left = EnsurePaneControlCreated(kLeftPaneId);
  TPaneDockForm* right = EnsurePaneControlCreated(kRightPaneId);
  if (!left || !right) return;
  QDockWidget* leftDock = FPaneDocks[kLeftPaneId];
  QDockWidget* rightDock = FPaneDocks[kRightPaneId];
  FWorkspaceHost->addDockWidget(Qt::LeftDockWidgetArea, leftDock);
  // The left dock has to be in the layout already, because the split divides the space it holds
  // and gives the right part to the second dock.
  FWorkspaceHost->splitDockWidget(leftDock, rightDock, Qt::Horizontal);
  leftDock->show();
  rightDock->show();
  UpdateDefaultStatusBarText();
}

// Evens out the two fixed panes once they have real sizes. Each pass either finishes or queues
// another, up to attempt 5, so a start at 0 makes at most six passes and a pane that stays hidden
// cannot keep it going.
void TMainForm::NormalizeInitialTwoPaneWidths(int attempt) {
  QDockWidget* left = FPaneDocks.count(kLeftPaneId) ? FPaneDocks[kLeftPaneId] : nullptr;
  QDockWidget* right = FPaneDocks.count(kRightPaneId) ? FPaneDocks[kRightPaneId] : nullptr;
  const bool ready = left && right && left->isVisible() && right->isVisible() && left->width() > 0 && right->width() > 0;
  if (ready) {
    // Widths of 700 and 536 give 618 each. An odd sum loses one pixel, and the tolerance of 2
    // below accepts such a remainder.
    const int half = (left->width() + right->width()) / 2;
    FWorkspaceHost->resizeDocks({left, right}, {half, half}, Qt::Horizontal);
    if (std::abs(left->width() - right->width()) <= 2) return;
  }
  // A zero timer lets the event loop work through pending layout before the widths are measured
  // again. With the window as context, the call is dropped if the window is destroyed first.
  if (attempt < 5)
    QTimer::singleShot(0, this, [this, attempt] { Guarded([this, attempt] { NormalizeInitialTwoPaneWidths(attempt + 1); }); });
}

void TMainForm::FocusPaneControl(const std::string& paneId) {
  TPaneDockForm* control = FindPaneControl(paneId);
  if (!control) return;
  QDockWidget* dock = qobject_cast<QDockWidget*>(control->parentWidget());
  if (dock) {
    dock->show();
    // Raising brings the dock to the front when it shares its place with others as tabs; show
    // alone would not choose its tab.
    dock->raise();
  }
  control->FocusFileBrowser();
  // Stores the control's own spelling of the id, not the caller's. The visit number is not raised
  // here; HandlePaneFocused does that.
  FWorkspace->ActivePaneId = control->PaneId();
}

void TMainForm::HandlePaneFocused(const std::string& paneId) {
  FWorkspace->ActivePaneId = paneId;
  const int index = FWorkspace->FindPane(paneId);
  if (index < 0) return;
  // The counter only grows, so the pane with the highest ordinal is the one visited last. With the
  // counter at 7, the pane focused now gets 8.
  ++FWorkspace->VisitCounter;
  FWorkspace->Panes[index].VisitOrdinal = FWorkspace->VisitCounter;
}

// Copies what the control shows into the workspace: location and the rest of the source, then the
// selection. It does nothing when the control, the pane or the source is missing, so it may be
// called with an unchecked id.
void TMainForm::SyncSourceFromControl(const std::string& paneId) {
  TPaneDockForm* control = FindPaneControl(paneId);
  const int paneIndex = FWorkspace->FindPane(paneId);
  if (!control || paneIndex < 0) return;
  TPaneState& pane = FWorkspace->Panes[paneIndex];
  const int sourceIndex = FWorkspace->FindSource(pane.SourceId);
  if (sourceIndex < 0) return;
  TPaneSource snapshot = control->GetSourceSnapshot();
  // The pane finds its source by this id. The snapshot replaces the whole record, so the
  // workspace's id is put back first to keep that link.
  snapshot.Id = FWorkspace->Sources[sourceIndex].Id;
  FWorkspace->Sources[sourceIndex] = std::move(snapshot);
  pane.SelectedEntryId = control->SelectedEntryId();
  pane.SelectedEntryIds = control->SelectedEntryIds();
}

// Chooses the pane that outside requests act on: the active pane if it has a control, else the
// visible pane visited last, else the left pane. An active task queue has no TPaneDockForm and so
// falls through to the second step. The result is empty when even the left pane has no control.
std::string TMainForm::PreferredFilePaneId() const {
  if (FindPaneControl(FWorkspace->ActivePaneId)) return FWorkspace->ActivePaneId;
  const TPaneState* best = nullptr;
  for (const TPaneState& pane : FWorkspace->Panes) {
    TPaneDockForm* control = FindPaneControl(pane.Id);
    // The comparison is strict, so among panes with equal ordinals, such as ones not visited yet,
    // the first in workspace order wins.
    if (control && control->isVisible() && (!best || pane.VisitOrdinal > best->VisitOrdinal)) best = &pane;
  }
  if (best) return best->Id;
  return FindPaneControl(kLeftPaneId) ? kLeftPaneId : "";
}

// Dynamic panes, focus and swapping ---------------------------------------------------

std::string TMainForm::CreatePaneToRightOf(const std::string& originPaneId) {
  // Both counters move on before the attempt and are not set back if it fails, so a number is not
  // handed out twice. From 3, the next pane is "pane_dynamic_4" with the title "Pane 4".
  ++FPaneCounter;
  ++FSourceCounter;
  return CreateDynamicPaneAdjacent(originPaneId, "pane_dynamic_" + std::to_string(FPaneCounter),
                                   "source_dynamic_" + std::to_string(FSourceCounter),
                                   "Pane " + std::to_string(FPaneCounter));
}

// Adds a pane that starts at the origin's location and docks it beside the origin. It returns an
// empty string, with nothing added, if the origin or its source is missing or either new id is
// taken. Otherwise it returns the new id, even when the copied source is a task queue and no
// control is made.
std::string TMainForm::CreateDynamicPaneAdjacent(const std::string& originPaneId, const std::string& paneId,
                                                 const std::string& sourceId, const std::string& title) {
  // Brings the origin's record up to date first, as the new source is copied from it and would
  // otherwise start from an older location.
  SyncSourceFromControl(originPaneId);
  const int origin = FWorkspace->FindPane(originPaneId);
  if (origin < 0) return "";
  const int originSource = FWorkspace->FindSource(FWorkspace->Panes[static_cast<std::size_t>(origin)].SourceId);
  if (originSource < 0 || FWorkspace->FindPane(paneId) >= 0 || FWorkspace->FindSource(sourceId) >= 0) return "";
  // Ids may come from a caller with numbers of their own. Given "pane_dynamic_9" while the counter
  // is 2, the counter rises to 9 and the next generated pane is 10.
  FPaneCounter = std::max(FPaneCounter, NumberAfterPrefix(paneId, "pane_dynamic_"));
  FSourceCounter = std::max(FSourceCounter, NumberAfterPrefix(sourceId, "source_dynamic_"));
  TPaneState pane;
  pane.Id = paneId;
  pane.SourceId = sourceId;
  pane.ViewMode = TPaneViewMode::pvmDetails;
  // A copy, not a reference: the push_back below may move the vector's elements.
  TPaneSource source = FWorkspace->Sources[static_cast<std::size_t>(originSource)];
  source.Id = sourceId;
  source.Title = Trim(title).empty() ? "Pane" : title;
  source.AccentColor = kNewPaneColor;
  source.Location.LabelText = "Filesystem Pane";
  source.Entries.clear();
  FWorkspace->Panes.push_back(pane);
  FWorkspace->Sources.push_back(source);
  TPaneDockForm* control = EnsurePaneControlCreated(paneId);
  if (!control) return paneId;
  QDockWidget* dock = FPaneDocks[paneId];
  // The origin is reached by index again because push_back may have moved the panes. The index
  // still holds, since the new pane went to the end.
  auto originDock = FPaneDocks.find(FWorkspace->Panes[static_cast<std::size_t>(origin)].Id);
  if (originDock != FPaneDocks.end()) {
    // The dock first joins the origin's area, then the split puts it directly beside the origin.
    FWorkspaceHost->addDockWidget(FWorkspaceHost->dockWidgetArea(originDock->second), dock);
    FWorkspaceHost->splitDockWidget(originDock->second, dock, Qt::Horizontal);
  } else {
    FWorkspaceHost->addDockWidget(Qt::RightDockWidgetArea, dock);
  }
  dock->show();
  dock->raise();
  return paneId;
}

// Removes a dynamic pane from the workspace, the dock map and the folder stamps, then saves. Ids
// without the dynamic prefix, the fixed panes among them, are ignored.
void TMainForm::ClosePane(const std::string& paneId) {
  if (!StartsWithIgnoreCase(Trim(paneId), "pane_dynamic_")) return;
  const int index = FWorkspace->FindPane(paneId);
  if (index < 0) return;
  // Copied before the erase, which destroys the pane that holds it.
  const std::string sourceId = FWorkspace->Panes[static_cast<std::size_t>(index)].SourceId;
  FWorkspace->Panes.erase(FWorkspace->Panes.begin() + index);
  bool sourceUsed = false;
  // Panes may share a source, so it goes only when no remaining pane names it.
  for (const TPaneState& pane : FWorkspace->Panes) sourceUsed = sourceUsed || EqualsIgnoreCase(pane.SourceId, sourceId);
  if (!sourceUsed) {
    const int source = FWorkspace->FindSource(sourceId);
    if (source >= 0) FWorkspace->Sources.erase(FWorkspace->Sources.begin() + source);
  }
  for (auto it = FPaneDocks.begin(); it != FPaneDocks.end(); ++it)
    if (EqualsIgnoreCase(it->first, paneId)) {
      it->second->removeEventFilter(this);
      it->second->hide();
      // Deletion waits for the event loop, so a close asked for from within the pane does not
      // destroy a widget whose code is still running.
      it->second->deleteLater();
      FPaneDocks.erase(it);
      // The erase has made the iterator invalid, so the loop has to end here.
      break;
    }
  FFolderStamps.erase(paneId);
  if (EqualsIgnoreCase(FWorkspace->ActivePaneId, paneId)) {
    // The dock has already left the map, so PreferredFilePaneId cannot choose the closed pane
    // although ActivePaneId still names it.
    const std::string next = PreferredFilePaneId();
    FWorkspace->ActivePaneId = next.empty() ? kLeftPaneId : next;
  }
  // The saves come last, when the pane, its dock and perhaps its source are gone and the active
  // pane is settled.
  SaveSavedDynamicPanes();
  SavePaneLocations();
  SavePaneColorStates();
  SavePaneSortStates();
  SavePaneCommandHistories();
  SavePaneOutputLogs();
  SavePaneHistories();
}

std::vector<std::string> TMainForm::BuildVisiblePaneIdList() const {
  std::vector<std::string> ids;
  for (const TPaneState& pane : FWorkspace->Panes) {
    QWidget* form = FindPaneControl(pane.Id);
    // The task manager is not a TPaneDockForm, so FindPaneControl does not return it and it has to
    // be matched by id.
    if (!form && EqualsIgnoreCase(pane.Id, "pane_tasks")) form = FTaskManager;
    if (form && form->isVisible()) ids.push_back(pane.Id);
  }
  return ids;
}

// Gives the panes that a cycle runs through: the tabs stacked with this pane, or the visible panes
// when it is not tabbed.
std::vector<std::string> TMainForm::BuildCycleGroupPaneIdList(const std::string& paneId) const {
  QDockWidget* dock = nullptr;
  for (const auto& [id, d] : FPaneDocks)
    if (EqualsIgnoreCase(id, paneId)) dock = d;
  if (!dock && EqualsIgnoreCase(paneId, "pane_tasks")) dock = FTaskDock;
  if (dock) {
    QList<QDockWidget*> tabs = FWorkspaceHost->tabifiedDockWidgets(dock);
    if (!tabs.isEmpty()) {
      // Qt's list names only the other tabs, so the dock itself is added.
      tabs.prepend(dock);
      std::vector<std::string> group;
      // Pages in the workspace's pane order.
      for (const TPaneState& pane : FWorkspace->Panes)
        for (QDockWidget* tab : tabs)
          if (EqualsIgnoreCase(tab->objectName().toStdString(), pane.Id)) group.push_back(pane.Id);
      if (!group.empty()) return group;
    }
  }
  return BuildVisiblePaneIdList();
}

void TMainForm::HandlePaneRequestFocusCycle(const std::string& paneId, bool acrossGroups) {
  const std::vector<std::string> visible = BuildVisiblePaneIdList();
  auto indexIn = [](const std::vector<std::string>& list, const std::string& id) {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (EqualsIgnoreCase(list[i], id)) return static_cast<int>(i);
    return -1;
  };
  const int inVisible = indexIn(visible, paneId);
  // Past this test both lists have at least one entry, so the remainders below never divide by
  // zero.
  if (visible.empty() || inVisible < 0) return;
  const std::vector<std::string> group = BuildCycleGroupPaneIdList(paneId);
  const int inGroup = std::max(indexIn(group, paneId), 0);
  std::string next;
  // Even a cycle across groups first goes through the remaining tabs and leaves only from the last
  // one. With panes 1 to 4 visible and 2 and 3 tabbed together, 2 leads to 3 and 3 leads to 4;
  // without acrossGroups, 3 leads back to 2.
  if (!acrossGroups || inGroup + 1 < static_cast<int>(group.size())) {
    next = group[static_cast<std::size_t>((inGroup + 1) % static_cast<int>(group.size()))];
  } else {
    auto outside = [&](const std::string& id) { return indexIn(group, id) < 0; };
    // Looks for a pane outside the group after the current one; the next loop wraps round to the
    // start of the list.
    for (std::size_t i = static_cast<std::size_t>(inVisible) + 1; i < visible.size() && next.empty(); ++i)
      if (outside(visible[i])) next = visible[i];
    for (std::size_t i = 0; i < visible.size() && next.empty(); ++i)
      if (outside(visible[i])) next = visible[i];
    // Reached when the group holds all visible panes, as it does for an untabbed pane: the step is
    // then to the next visible one, and from the last to the first.
    if (next.empty()) next = visible[static_cast<std::size_t>(inVisible + 1) % visible.size()];
  }
  if (EqualsIgnoreCase(next, "pane_tasks") && FTaskManager) {
    FTaskDock->show();
    FTaskDock->raise();
    FTaskManager->FocusPrimaryControl();
    FWorkspace->ActivePaneId = "pane_tasks";
    return;
  }
  FocusPaneControl(next);
}

// Finds the partner for a swap or a compare. Hidden panes and the task queue are passed over. A
// pane not visited yet can still be chosen if no other has a higher ordinal: of 5, 9 and 2, the 9
// wins.
std::string TMainForm::FindMostRecentlyVisitedOtherFilePaneId(const std::string& paneId) const {
  const TPaneState* best = nullptr;
  for (const TPaneState& pane : FWorkspace->Panes) {
    if (EqualsIgnoreCase(pane.Id, paneId) || !TakesPartInPaneSteps(pane)) continue;
    TPaneDockForm* control = FindPaneControl(pane.Id);
    if (!control || !control->isVisible()) continue;
    if (!best || pane.VisitOrdinal > best->VisitOrdinal) best = &pane;
  }
  return best ? best->Id : "";
}

void TMainForm::HandlePaneRequestSwapWithPreviousPane(const std::string& paneId) {
  const std::string other = FindMostRecentlyVisitedOtherFilePaneId(paneId);
  if (other.empty()) return;
  SyncSourceFromControl(paneId);
  SyncSourceFromControl(other);
  TPaneDockForm* a = FindPaneControl(paneId);
  TPaneDockForm* b = FindPaneControl(other);
  if (!a || !b) return;
  const std::string pathA = Trim(a->CurrentPath()), pathB = Trim(b->CurrentPath());
  if (pathA.empty() || pathB.empty()) return;
  int indexA = -1, indexB = -1;
  // Paths and histories of both panes are read before either one opens anything, since opening
  // changes what a pane would report.
  const TStringArray historyA = a->GetPathHistory(indexA), historyB = b->GetPathHistory(indexB);
  a->OpenPath(pathB);
  b->OpenPath(pathA);
  // Set after OpenPath, so that the other pane's history and position replace whatever the opening
  // left behind.
  a->SetPathHistory(historyB, indexB);
  b->SetPathHistory(historyA, indexA);
  SyncSourceFromControl(paneId);
  SyncSourceFromControl(other);
  // Focus follows the folder: what the user was looking at is now in the other pane.
  FocusPaneControl(other);
  SetStatusText("Swapped panes: " + paneId + " <-> " + other);
}

void TMainForm::HandlePaneRequestOpenInAdjacentPane(const std::string& paneId, const std::string& path, bool toRight) {
  TPaneDockForm* origin = FindPaneControl(paneId);
  if (!origin || !origin->isVisible()) return;
  // Screen coordinates put all panes on one scale, floating ones included.
  auto centre = [](QWidget* w) { return w->mapToGlobal(QPoint(w->width() / 2, 0)).x(); };
  const int from = centre(origin);
  std::string best;
  int bestDistance = 0;
  for (const TPaneState& pane : FWorkspace->Panes) {
    if (EqualsIgnoreCase(pane.Id, paneId) || !TakesPartInPaneSteps(pane)) continue;
    TPaneDockForm* control = FindPaneControl(pane.Id);
    if (!control || !control->isVisible()) continue;
    const int distance = toRight ? centre(control) - from : from - centre(control);
    // A pane on the wrong side, or exactly above or below, has a distance of 0 or less and is
    // dropped. To the right of 400, centres at 900 and 1500 give 500 and 1100, so the pane at 900
    // is taken.
    if (distance > 0 && (best.empty() || distance < bestDistance)) {
      best = pane.Id;
      bestDistance = distance;
    }
  }
  if (best.empty()) return;
  TPaneDockForm* target = FindPaneControl(best);
  // A ZIP file is a local file here: it is selected in its folder, as any file.
  const TLocation where = TLocation::Parse(path);
  const bool localFile = !where.HasArchiveMarker() && !where.IsRemote() && FileExists(path);
  if (!localFile) {
    target->OpenPath(path);
  } else {
    target->OpenPath(ParentDirectoryPath(path));
    target->SelectPathEntry(path);
  }
  SyncSourceFromControl(best);
  FocusPaneControl(best);
}

void TMainForm::HandlePaneRequestAccentColor(const std::string& paneId, std::int32_t colorIndex) {
  const int index = FWorkspace->FindPane(paneId);
  if (index < 0) return;
  const int source = FWorkspace->FindSource(FWorkspace->Panes[static_cast<std::size_t>(index)].SourceId);
  if (source < 0) return;
  // The colour belongs to the source, so panes that share a source share it too. It is stored and
  // saved even when the pane has no control to repaint.
  FWorkspace->Sources[static_cast<std::size_t>(source)].AccentColor = AccentColorByIndex(colorIndex);
  SavePaneColorStates();
  if (TPaneDockForm* control = FindPaneControl(paneId))
    control->RefreshPane(FWorkspace->Panes[static_cast<std::size_t>(index)], FWorkspace->Sources[static_cast<std::size_t>(source)]);
  SetStatusText("Pane color updated.");
}

}  // namespace tarvon::t3

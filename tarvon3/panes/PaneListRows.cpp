// The pane's list: sorting and filtering the entries into rows, the
// selection (kept as entry ids so it survives every relisting), the filter
// bar, and the statistics bar with the free space and folder sizes.
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/QtText.h"
#include "tarvon3/panes/PaneVersionsTab.h"

#include "base/FileIo.h"
#include "base/Strings.h"
#include "platform/Mounts.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/panes/FileListModel.h"
#include "tarvon3/panes/ListOrder.h"

#include <QApplication>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace tarvon::t3 {

namespace {


}  // namespace

// Rows -----------------------------------------------------------------------

void TPaneDockForm::SortEntries() {
  // A listing thread hands its entries over already in this order.
  if (std::exchange(FEntriesPresorted, false)) return;
  // Sorts FEntries in place, so the positions in FVisibleEntryIndexes are stale until
  // RebuildVisibleEntries runs. The presorted flag is used up by the exchange above: it spares one
  // sort, and the next PopulateList sorts again by the column then chosen.
  SortFileEntries(FEntries, ListSortColumnFromIndex(FSortColumn), FSortDescending,
                  FAppSettings.ListArchivesAsDirectories);
}

// Rows are positions in FEntries, not copies, so this must run after FEntries is replaced or
// reordered and before the model reads a row. The parent link passes whatever the filter is.
void TPaneDockForm::RebuildVisibleEntries() {
  const std::string pattern = NormalizeFilterPattern(FFilterPattern);
  FVisibleEntryIndexes.clear();
  FVisibleEntryIndexes.reserve(FEntries.size());
  FVisibleFileCount = 0;
  FVisibleTotalFileSize = 0;
  for (std::size_t i = 0; i < FEntries.size(); ++i) {
    const TFileEntry& entry = FEntries[i];
    if (!entry.IsParentLink && !MatchesFilterPattern(entry.Name, pattern)) continue;
    FVisibleEntryIndexes.push_back(static_cast<int>(i));
    // Folders and the parent link are shown as rows but stay out of the file count and the size
    // total.
    if (entry.IsParentLink || entry.Kind != TItemKind::ikFile) continue;
    ++FVisibleFileCount;
    const std::int64_t size = EntrySizeValue(entry);
    // An unknown size can be -1, which would make the total smaller.
    if (size > 0) FVisibleTotalFileSize += size;
  }
}

// Turns FEntries into what the list shows. The order matters: sorting settles the positions, the
// rebuild records them, the reset makes the view read them, and only then can ids be matched to
// rows again.
void TPaneDockForm::PopulateList() {
  // Whatever the Versions tab shows may no longer fit the new listing.
  if (FVersionTab) FVersionTab->MarkVersionHistoryDirty();
  UpdateChrome();
  SortEntries();
  RebuildVisibleEntries();
  FListView->header()->setSortIndicator(FSortColumn, FSortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
  // A selection signal raised during the reset must not reach SyncSelectedEntryIds, or the ids
  // that RestoreSelectedEntry needs next would be overwritten by an empty selection.
  FRestoringSelection = true;
  FListModel->Reset();
  FRestoringSelection = false;
  RestoreSelectedEntry();
  UpdateStatsBar();
}

// Reads the named entries from disk again and updates them in place, without listing the folder.
// Names that have no entry in FEntries are ignored, so new files do not appear through this
// method.
void TPaneDockForm::RefreshEntries(const std::set<std::string>& names) {
  if (names.empty() || FSource.Location.Protocol == TLocationProtocol::lpSearchResults) return;
  const std::string folder = CurrentPath();
  if (!TLocation::Parse(folder).IsLocal()) return;
  // FEntries is not filled yet, so the names wait. NotifyRemoteLoadCompleted replays them after a
  // threaded listing, and a listing on the main thread drops them because it has just read the
  // same facts.
  if (FRemoteLoadInFlight || FListingDeferred) {
    FPendingEntryRefreshes.insert(names.begin(), names.end());
    return;
  }
  bool changed = false, reorder = false;
  for (TFileEntry& entry : FEntries) {
    if (entry.IsParentLink || !names.count(entry.Name)) continue;
    TFileEntry fresh = LocalFileEntry(folder, entry.Name);
    // An entry whose facts are unchanged is skipped, so a report without effect leaves the rows
    // and selection alone.
    if (fresh.SizeBytes == entry.SizeBytes && fresh.ModifiedTimeNs == entry.ModifiedTimeNs &&
        fresh.Kind == entry.Kind && fresh.CanEnter == entry.CanEnter && fresh.Flags == entry.Flags)
      continue;
    // A change of kind, such as a file replaced by a folder of the same name, may move the row
    // whichever column is sorted.
    reorder = reorder || fresh.Kind != entry.Kind || fresh.CanEnter != entry.CanEnter;
    entry = std::move(fresh);
    changed = true;
  }
  if (!changed) return;
  // Sorted by size or time, the changed rows may move; by name they stay.
  const TListSortColumn column = ListSortColumnFromIndex(FSortColumn);
  if (reorder || column == TListSortColumn::lscSize || column == TListSortColumn::lscModified) {
    // The current row is looked up through the old positions, so it has to be remembered before
    // PopulateList sorts.
    RememberCurrentEntry();
    PopulateList();
    return;
  }
  // The rows keep their places here, but a changed size still alters the total that the statistics
  // bar shows.
  RebuildVisibleEntries();
  FListModel->RowsChanged();
  UpdateStatsBar();
}

// Gives -1 for an empty id and for an entry the filter hides. Ids are compared by their path key,
// so two spellings with the same key find the same row.
int TPaneDockForm::RowOfEntryId(const std::string& entryId) const {
  if (entryId.empty()) return -1;
  const std::string key = LocationPathKey(entryId);
  for (int row = 0; row < VisibleRowCount(); ++row)
    if (LocationPathKey(FListModel->EntryAt(row)->Id) == key) return row;
  return -1;
}

// Copies the view's selection into the pane's ids, replacing them all. An id whose row is not
// selected or not shown is lost here, so callers restore the selection first.
void TPaneDockForm::SyncSelectedEntryIds() {
  FPane.SelectedEntryIds.clear();
  QModelIndexList rows = FListView->selectionModel()->selectedRows();
  // selectedRows promises no order. Sorting from top to bottom makes the first id the topmost row,
  // which SelectAllEntries and ApplyPatternSelection take as the remembered entry.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& index : rows)
    if (const TFileEntry* entry = FListModel->EntryAt(index.row()); entry && !entry->IsParentLink)
      FPane.SelectedEntryIds.push_back(entry->Id);
  UpdateStatsBar();
}

void TPaneDockForm::HandleSelectionChanged() {
  if (FRestoringSelection || FSelectionTrackingSuspended) return;
  SyncSelectedEntryIds();
  const QModelIndex current = FListView->currentIndex();
  // The current row may be one that was just deselected. It is remembered only while selected,
  // otherwise the earlier remembered entry stands.
  if (const TFileEntry* entry = FListModel->EntryAt(current.row());
      entry && FListView->selectionModel()->isRowSelected(current.row(), QModelIndex())) {
    FRememberedEntryId = entry->Id;
    FPane.SelectedEntryId = entry->Id;
  }
}

void TPaneDockForm::RememberCurrentEntry() {
  // With no rows there is nothing to read, and syncing would wipe the ids. A second refresh while
  // a listing is still running therefore keeps the selection meant for its result.
  if (FVisibleEntryIndexes.empty()) return;
  SyncSelectedEntryIds();
  if (const TFileEntry* entry = FListModel->EntryAt(FListView->currentIndex().row())) {
    FRememberedEntryId = entry->Id;
    FPane.SelectedEntryId = entry->Id;
  }
}

// The selection lives as entry ids, so it survives every relisting: all rows
// whose ids are selected are selected again and the remembered entry gets
// the focus (the first row when it is gone).
void TPaneDockForm::RestoreSelectedEntry() {
  FRestoreScheduled = false;
  // The ids are left untouched when the list is empty, so they can still be applied once entries
  // arrive.
  if (VisibleRowCount() == 0) {
    FSelectionTrackingSuspended = false;
    return;
  }
  FRestoringSelection = true;
  try {
    QItemSelectionModel* model = FListView->selectionModel();
    QItemSelection selection;
    if (!FPane.SelectedEntryIds.empty()) {
      std::unordered_set<std::string> keys;
      // The keys go into a set so that each row needs one lookup rather than a search through all
      // selected ids.
      for (const std::string& id : FPane.SelectedEntryIds) keys.insert(LocationPathKey(id));
      int start = -1;
      // Neighbouring selected rows are joined into one range. The loop runs one step past the last
      // row to close a range that reaches the bottom: with 5 rows and rows 2 to 4 selected, step 5
      // adds the range 2 to 4.
      for (int row = 0; row <= VisibleRowCount(); ++row) {
        const bool selected = row < VisibleRowCount() && keys.count(LocationPathKey(FListModel->EntryAt(row)->Id)) > 0;
        if (selected && start < 0) start = row;
        if (!selected && start >= 0) {
          selection.select(FListModel->index(start, 0), FListModel->index(row - 1, TFileListModel::colCount - 1));
          start = -1;
        }
      }
    }
    int target = RowOfEntryId(FRememberedEntryId);
    if (target < 0 && FListView->currentIndex().isValid() && FListView->currentIndex().row() < VisibleRowCount())
      target = FListView->currentIndex().row();
    if (target < 0) target = 0;
    // The focused row joins the selection even if its id was not among the selected ones.
    selection.select(FListModel->index(target, 0), FListModel->index(target, TFileListModel::colCount - 1));
    model->select(selection, QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the focus without reducing the selection just made to a single row.
    model->setCurrentIndex(FListModel->index(target, 0), QItemSelectionModel::NoUpdate);
    FListView->scrollTo(FListModel->index(target, 0));
    const TFileEntry* entry = FListModel->EntryAt(target);
    FRememberedEntryId = entry->Id;
    FPane.SelectedEntryId = entry->Id;
  } catch (...) {
    // Both flags are cleared on failure too. Left set, they would make HandleSelectionChanged
    // ignore every later selection.
    FRestoringSelection = false;
    FSelectionTrackingSuspended = false;
    throw;
  }
  FRestoringSelection = false;
  FSelectionTrackingSuspended = false;
  // The handler ignored the changes made above, so the ids are brought in line with the view here.
  SyncSelectedEntryIds();
}

// Defers the restore until control is back in the event loop. Requests made before it runs share
// one timer, and the timer dies with the pane.
void TPaneDockForm::ScheduleRestoreSelectedEntry() {
  if (FRestoreScheduled) return;
  FRestoreScheduled = true;
  QTimer::singleShot(0, this, [this] { Guarded([this] { RestoreSelectedEntry(); }); });
}

void TPaneDockForm::SelectOnlyRow(int row) {
  if (row < 0 || row >= VisibleRowCount()) return;
  QItemSelectionModel* model = FListView->selectionModel();
  // FRestoringSelection stays unset here, so HandleSelectionChanged treats this like a selection
  // made by the user.
  model->setCurrentIndex(FListModel->index(row, 0),
                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  FListView->scrollTo(FListModel->index(row, 0));
}

void TPaneDockForm::SelectAllEntries() {
  QItemSelection selection;
  int first = -1;
  for (int row = 0; row < VisibleRowCount(); ++row) {
    if (FListModel->EntryAt(row)->IsParentLink) continue;
    if (first < 0) first = row;
  }
  FRestoringSelection = true;
  if (first >= 0) {
    // One range from the first real entry to the bottom replaces the old selection. A list holding
    // just the parent link has no such entry and ends up with nothing selected.
    selection.select(FListModel->index(first, 0),
                     FListModel->index(VisibleRowCount() - 1, TFileListModel::colCount - 1));
    FListView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    FListView->selectionModel()->setCurrentIndex(FListModel->index(first, 0), QItemSelectionModel::NoUpdate);
  } else {
    FListView->selectionModel()->clearSelection();
  }
  FRestoringSelection = false;
  SyncSelectedEntryIds();
  FRememberedEntryId = FPane.SelectedEntryIds.empty() ? "" : FPane.SelectedEntryIds.front();
}

void TPaneDockForm::PromptPatternSelection(bool selectMatching) {
  std::string pattern = "*.*";
  // Cancelling the prompt leaves the selection as it was.
  if (!FPrompter->PromptForText(selectMatching ? "Select files" : "Deselect files", "Wildcard pattern", pattern)) return;
  ApplyPatternSelection(pattern, selectMatching);
}

void TPaneDockForm::ApplyPatternSelection(const std::string& pattern, bool selectMatching) {
  QItemSelection matching;
  for (int row = 0; row < VisibleRowCount(); ++row) {
    const TFileEntry* entry = FListModel->EntryAt(row);
    if (entry->IsParentLink || !MatchesFilterPattern(entry->Name, pattern)) continue;
    matching.select(FListModel->index(row, 0), FListModel->index(row, TFileListModel::colCount - 1));
  }
  FRestoringSelection = true;
  // Matches are added to or taken from the current selection, not put in its place. With rows 1
  // and 2 selected and a pattern matching 2 and 3, selecting gives 1 to 3 and deselecting leaves
  // 1.
  FListView->selectionModel()->select(matching, selectMatching ? QItemSelectionModel::Select
                                                               : QItemSelectionModel::Deselect);
  FRestoringSelection = false;
  SyncSelectedEntryIds();
  // When deselecting leaves nothing, the remembered entry is kept, so a relisting still returns
  // the focus to it.
  if (!FPane.SelectedEntryIds.empty()) {
    FRememberedEntryId = FPane.SelectedEntryIds.front();
    FPane.SelectedEntryId = FRememberedEntryId;
  }
}

void TPaneDockForm::ClearEntrySelection() {
  FRestoringSelection = true;
  FListView->selectionModel()->clearSelection();
  // The current index is cleared as well, because RememberCurrentEntry would otherwise bring the
  // old entry back at the next refresh.
  FListView->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  FRestoringSelection = false;
  FPane.SelectedEntryId.clear();
  FPane.SelectedEntryIds.clear();
  FRememberedEntryId.clear();
  UpdateStatsBar();
}

// Returns copies in row order, so they stay valid when the pane is relisted. A deferred listing is
// started first; a large folder then loads on its thread, and the result is empty until that
// finishes.
TFileEntryArray TPaneDockForm::GetSelectedEntries() {
  EnsureListed();
  TFileEntryArray selected;
  QModelIndexList rows = FListView->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& index : rows)
    if (const TFileEntry* entry = FListModel->EntryAt(index.row()); entry && !entry->IsParentLink)
      selected.push_back(*entry);
  if (selected.empty())
    if (const TFileEntry* entry = FListModel->EntryAt(FListView->currentIndex().row());
        entry && !entry->IsParentLink && FListView->selectionModel()->isRowSelected(FListView->currentIndex().row(), QModelIndex()))
      selected.push_back(*entry);
  return selected;
}

void TPaneDockForm::FocusFileBrowser() {
  RememberCurrentEntry();
  FPageControl->setCurrentWidget(FBrowserPanel);
  // Focus changes may move the selection, so tracking is suspended after the ids were saved. The
  // scheduled RestoreSelectedEntry lifts the suspension, so the two belong together.
  FSelectionTrackingSuspended = true;
  if (FListView->focusPolicy() != Qt::NoFocus) FListView->setFocus();
  else setFocus();
  ScheduleRestoreSelectedEntry();
}

// Filter bar -------------------------------------------------------------------

void TPaneDockForm::ShowFilterBar() {
  FPageControl->setCurrentWidget(FBrowserPanel);
  FFilterPanel->show();
  FFilterEdit->setFocus();
  FFilterEdit->setCursorPosition(FFilterEdit->text().size());
}

void TPaneDockForm::HideFilterBar(bool clearPattern) {
  if (clearPattern) FFilterEdit->clear();
  FFilterPanel->hide();
  FListView->setFocus();
}

void TPaneDockForm::MoveFilterSelection(int delta) {
  if (VisibleRowCount() == 0) return;
  const QModelIndexList selected = FListView->selectionModel()->selectedRows();
  const int current = selected.isEmpty() ? 0 : FListView->currentIndex().row();
  // Steps stop at the ends: in a list of 10 rows, moving 5 down from row 7 gives 12, which is
  // clamped to row 9.
  SelectOnlyRow(std::clamp(current + delta, 0, VisibleRowCount() - 1));
}

// Statistics and folder size ----------------------------------------------------

QString TPaneDockForm::CurrentFreeSpaceText() {
  const TLocation where = TLocation::Parse(FSource.Location.Path).Normalized();
  if (where.IsDrives() || where.IsRemote() || where.IsSearchResults()) return "n/a";
  // An archive has the free space of the volume its file lies on, so /a/b.zip is asked about as
  // /a.
  std::string folder = where.IsArchive() ? where.ArchiveFile() : where.Text();
  if (FileExists(folder)) folder = ExtractFileDir(folder);
  if (!DirectoryExists(folder)) return "n/a";
  folder = ExpandFileName(folder);
  // UpdateStatsBar runs at every selection change, so the answer is kept per folder. Navigating or
  // refreshing empties the cache; a stored "n/a" also stays until then.
  if (folder == FFreeSpaceCachePath && !FFreeSpaceCacheText.empty()) return Q(FFreeSpaceCacheText);
  std::string text = "n/a";
  // A network volume is asked nothing on the main thread: a dead server would hang the window.
  if (!platform::IsNetworkDirectoryPath(folder))
    if (const auto free = platform::FreeSpaceBytes(folder)) text = FormatStatsSize(static_cast<std::int64_t>(*free));
  FFreeSpaceCachePath = folder;
  FFreeSpaceCacheText = text;
  return Q(text);
}

void TPaneDockForm::UpdateStatsBar() {
  // The counts mean nothing while entries are on their way, so the bar shows just the location
  // being loaded.
  if (FRemoteLoadInFlight) {
    const std::string& path = FSource.Location.Path;
    std::string text = "Loading: " + path;
    if (TLocation::Parse(path).IsLocal()) text = "Loading folder: " + path;
    else if (FSource.Location.Kind == TPaneKind::pkRemote) text = "Connecting: " + path;
    FStatusLabel->setText(Q(text));
    return;
  }
  int selectedCount = 0;
  std::int64_t selectedSize = 0;
  for (const QModelIndex& index : FListView->selectionModel()->selectedRows()) {
    const TFileEntry* entry = FListModel->EntryAt(index.row());
    if (!entry || entry->IsParentLink) continue;
    ++selectedCount;
    const std::int64_t size = EntrySizeValue(*entry);
    // A selected folder is counted but adds no bytes, even after ShowSelectedFolderSize has given
    // it a size.
    if (entry->Kind == TItemKind::ikFile && size > 0) selectedSize += size;
  }
  QString text = QString("Visible files: %1   Total size: %2   Free: %3   Selected: %4   Selected size: %5")
                     .arg(FVisibleFileCount)
                     .arg(Q(FormatStatsSize(FVisibleTotalFileSize)))
                     .arg(CurrentFreeSpaceText())
                     .arg(selectedCount)
                     .arg(Q(FormatStatsSize(selectedSize)));
  // The server listed names that would lead elsewhere (or that a line break
  // split); the person learns the folder holds more than is shown.
  if (FNamesLeftOut > 0) text += QString("   Unsafe names left out: %1").arg(FNamesLeftOut);
  FStatusLabel->setText(text);
}

void TPaneDockForm::ShowSelectedFolderSize() {
  const TFileEntryArray selected = GetSelectedEntries();
  if (selected.size() != 1) return;
  const TFileEntry& folder = selected.front();
  if (folder.IsParentLink || folder.IsDriveLink || folder.Kind != TItemKind::ikFolder) return;
  // A remote folder or one inside an archive is not measured and keeps -1 with "n/a"; a
  // measurement that fails shows "unavailable".
  std::int64_t size = -1;
  std::string text = "n/a";
  const TLocation where = TLocation::Parse(folder.FullPath);
  if (!where.IsRemote() && !where.HasArchiveMarker()) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    size = CalculateFolderSize(folder.FullPath);
    QApplication::restoreOverrideCursor();
    text = size < 0 ? "unavailable" : FormatStatsSize(size);
  }
  // The selected entry is a copy, so the result is written to the matching entry in FEntries,
  // where it lasts until the next listing.
  for (TFileEntry& entry : FEntries)
    if (SameLocationPath(entry.Id, folder.Id)) {
      entry.SizeBytes = size;
      entry.SizeText = text;
      break;
    }
  // In a list sorted by size the new value can move the row, so the selection is saved before
  // sorting.
  RememberCurrentEntry();
  PopulateList();
}

}  // namespace tarvon::t3

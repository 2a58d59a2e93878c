// The pane's navigation: moving to a location (with the path history and the
// typed path of the header), and listing the location, on this thread or, for
// slow locations, on a listing thread whose result comes back as a queued call.
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/QtText.h"
#include "tarvon3/panes/PaneVersionsTab.h"

#include "base/AddressPasswords.h"
#include "base/AppDirs.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "platform/Mounts.h"
#include "tarvon3/dialogs/PathHistoryDialog.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/panes/BreadcrumbBar.h"
#include "tarvon3/panes/ListOrder.h"

#include <QLineEdit>
#include <QThread>
#include <QTreeView>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarvon::t3 {

// Lists one location off the main thread. It touches only its own fields
// while it runs; the pane reads them after the finished signal, on the main
// thread. The one hand-back that reports it also deletes it, whether or not a
// pane still listens: a separate deleteLater could run first and make the
// pane take its own report for a stale one.
class TPaneListingThread : public QThread {
public:
  // The entries come sorted as the pane sorted them when the listing began,
  // so a big folder is not sorted again on the main thread.
  struct TSortOrder {
    TListSortColumn Column = TListSortColumn::lscName;
    bool Descending = false;
    bool ArchivesAsDirectories = false;
    bool operator==(const TSortOrder&) const = default;
  };
  TPaneListingThread(TLocation path, const TSortOrder& order) : FPath(std::move(path)), FOrder(order) {
    setStackSize(4 * 1024 * 1024);
  }
  const TLocation& Path() const { return FPath; }
  const TSortOrder& Order() const { return FOrder; }
  // The listing itself, once the thread has finished: a big folder's entries
  // are handed over rather than copied on the main thread.
  TFileEntryArray TakeResult() { return std::move(FEntries); }
  std::size_t NamesLeftOut() const { return FNamesLeftOut; }
  const std::string& ErrorMessage() const { return FErrorMessage; }

protected:
  void run() override {
    try {
      FEntries = ListDirectoryEntries(FPath, &FNamesLeftOut);
      SortFileEntries(FEntries, FOrder.Column, FOrder.Descending, FOrder.ArchivesAsDirectories);
    } catch (const std::exception& e) {
      FErrorMessage = e.what();
      if (FErrorMessage.empty()) FErrorMessage = "The location could not be listed.";
    }
  }

private:
  TLocation FPath;
  TSortOrder FOrder;
  TFileEntryArray FEntries;
  std::size_t FNamesLeftOut = 0;
  std::string FErrorMessage;
};

namespace {


bool IsSlowLocation(const TLocation& path) {
  return path.IsRemote() || platform::IsNetworkDirectoryPath(path.Text());
}

// A local folder whose own directory file has grown to that size holds many
// thousands of entries: reading and stating them all takes long enough to
// stall the window.
bool IsLargeLocalFolder(const TLocation& path, std::int64_t bytes) {
  if (!path.IsLocal()) return false;
  struct stat info {};
  return ::stat(path.Text().c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_size >= bytes;
}

}  // namespace

// Navigation -----------------------------------------------------------------

TStringArray TPaneDockForm::GetPathHistory(int& currentIndex) const {
  currentIndex = FPathHistoryIndex;
  return FPathHistory;
}

void TPaneDockForm::SetPathHistory(const TStringArray& history, int currentIndex) {
  FPathHistory.clear();
  FPathHistoryIndex = -1;
  for (const std::string& item : history) {
    // A stored history holds paths the pane read: never trimmed.
    const std::string stored = WithoutAddressUserInfo(item);
    if (stored.empty()) continue;
    const TLocation path = TLocation::Parse(stored).Normalized();
    if (path.IsDrives() || path.IsSearchResults() || path.HasArchiveMarker() ||
        (path.IsLocal() && DirectoryExists(path.Text())))
      RecordCurrentPathInHistory(path.Text());
  }
  if (!FPathHistory.empty()) {
    const int last = static_cast<int>(FPathHistory.size()) - 1;
    FPathHistoryIndex = currentIndex >= 0 && currentIndex <= last ? currentIndex : last;
  } else {
    RecordCurrentPathInHistory(FSource.Location.Path);
  }
}


void TPaneDockForm::OpenPath(const std::string& path) {
  const std::string normalized = TLocation::Parse(path).Normalized().Text();
  if (normalized.empty() || !SameLocationPath(normalized, FSource.Location.Path)) NavigateToPathInternal(path, true);
  else RefreshCurrentLocation();
}

void TPaneDockForm::SelectPathEntry(const std::string& entryId) { SelectEntryById(entryId); }

void TPaneDockForm::NavigateToPath(const std::string& path) { NavigateToPathInternal(path, true); }

void TPaneDockForm::NavigateToPathInternal(const std::string& path, bool recordHistory) {
  // A path given here is one the program read (a listing's entry, a crumb, a
  // stored location) or one the path box trimmed already: a blank ending a
  // folder's name is part of it. A password typed into an address is never
  // shown, stored or kept in the history: the connection entries hold the
  // credentials, sealed.
  std::string target = WithoutAddressUserInfo(path);
  if (target.empty()) {
    char* cwd = ::getcwd(nullptr, 0);
    target = cwd ? cwd : "/";
    std::free(cwd);
  }
  const TLocation where = TLocation::Parse(target).Normalized();
  const std::string& normalized = where.Text();
  if (where.IsLocal() && !DirectoryExists(normalized)) {
    ShowError("Path not found",
              "Cannot open \"" + TextWithAddressUserInfoHidden(target) +
                  "\" because it is not an existing directory or ZIP archive.");
    UpdateChrome();
    return;
  }
  if (where.IsRemote() && !LocationSchemeFor(*where.Scheme())->IsWellFormed(normalized)) {
    ShowError("Remote connection", "The selected remote path is invalid.");
    UpdateChrome();
    return;
  }

  TFileLocation next = FSource.Location;
  if (where.Is(TLocationSchemeKind::lskGoogleDrive)) next.Protocol = TLocationProtocol::lpGoogleDrive, next.Kind = TPaneKind::pkRemote;
  else if (where.IsSearchResults()) {
    next.Protocol = TLocationProtocol::lpSearchResults;
    next.Kind = TPaneKind::pkDirectory;
    if (Trim(next.LabelText).empty()) next.LabelText = "File Search Results";
  } else if (where.Is(TLocationSchemeKind::lskS3)) next.Protocol = TLocationProtocol::lpS3Compatible, next.Kind = TPaneKind::pkRemote;
  else if (where.Is(TLocationSchemeKind::lskTransfer)) {
    next.Protocol = StartsWithIgnoreCase(normalized, "sftp:/") ? TLocationProtocol::lpSFTP : TLocationProtocol::lpFTP;
    next.Kind = TPaneKind::pkRemote;
  } else if (where.IsRemote()) next.Protocol = TLocationProtocol::lpDatabase, next.Kind = TPaneKind::pkDatabase;
  else if (where.HasArchiveMarker()) next.Protocol = TLocationProtocol::lpArchive, next.Kind = TPaneKind::pkArchive;
  else next.Protocol = TLocationProtocol::lpFile, next.Kind = TPaneKind::pkDirectory;
  next.Path = normalized;

  const bool background = next.Kind == TPaneKind::pkRemote || next.Kind == TPaneKind::pkDatabase ||
                          IsSlowLocation(where) || IsLargeLocalFolder(where, LargeFolderBytes);
  // A listing on this thread runs before anything changes: when it fails (a
  // damaged archive, an unreadable folder) the location, history and entries
  // stay as they were.
  std::optional<TFileEntryArray> listed;
  std::size_t leftOut = 0;
  if (next.Protocol != TLocationProtocol::lpSearchResults && !background && FEverShown)
    listed = ListLocation(where, &leftOut);

  FSource.Location = next;
  FPendingEntryRefreshes.clear();  // they named entries of the folder left
  if (recordHistory) RecordCurrentPathInHistory(normalized);
  FFreeSpaceCachePath.clear();
  FFreeSpaceCacheText.clear();

  FNamesLeftOut = leftOut;
  if (next.Protocol == TLocationProtocol::lpSearchResults) {
    PopulateList();
    return;
  }
  // A new location starts without a selection; one asked for meanwhile (up
  // selects the folder it came from) survives a listing on the thread.
  FPane.SelectedEntryId.clear();
  FPane.SelectedEntryIds.clear();
  FRememberedEntryId.clear();
  if (background) {
    BeginRemoteLoad(where);
    return;
  }
  ListNow(where, std::move(listed));
}

void TPaneDockForm::RecordCurrentPathInHistory(const std::string& path) {
  if (Trim(path).empty()) return;
  if (FPathHistoryIndex >= 0 && FPathHistoryIndex < static_cast<int>(FPathHistory.size()) &&
      SameLocationPath(FPathHistory[static_cast<std::size_t>(FPathHistoryIndex)], path))
    return;
  FPathHistory.resize(static_cast<std::size_t>(FPathHistoryIndex + 1));
  FPathHistory.push_back(path);
  FPathHistoryIndex = static_cast<int>(FPathHistory.size()) - 1;
}

void TPaneDockForm::NavigateToHistoryIndex(int index) {
  if (index < 0 || index >= static_cast<int>(FPathHistory.size())) return;
  const std::string path = FPathHistory[static_cast<std::size_t>(index)];
  NavigateToPathInternal(path, false);
  // The position moves only when the location did (a folder may be gone).
  if (SameLocationPath(FSource.Location.Path, path)) FPathHistoryIndex = index;
}

void TPaneDockForm::ShowPathHistory(int delta) {
  if (FPathHistory.empty()) return;
  const int last = static_cast<int>(FPathHistory.size()) - 1;
  const int preferred = std::clamp(FPathHistoryIndex + delta, 0, last);
  int chosen = -1;
  const bool ok = ChooseHistoryEntry
                      ? ChooseHistoryEntry(FPathHistory, FPathHistoryIndex, preferred, chosen)
                      : ExecutePathHistoryDialog(this, FPathHistory, FPathHistoryIndex, preferred, chosen);
  if (ok) NavigateToHistoryIndex(chosen);
}

void TPaneDockForm::NavigateUpAndSelectCurrent() {
  const std::string current = FSource.Location.Path;
  if (FSource.Location.Protocol == TLocationProtocol::lpSearchResults) return;
  TLocation parent = TLocation::Parse(current).Parent();
  if (SameLocationPath(parent.Text(), current)) return;
  // The folder may have been deleted under the pane, and its parents with
  // it: up then goes to the nearest folder that still exists.
  while (StartsWith(parent.Text(), "/") && parent.IsLocal() && parent.Text() != "/" && !DirectoryExists(parent.Text()))
    parent = parent.Parent();
  const TLocation shown = TLocation::Parse(current).Normalized();
  // The archive's root is selected as the archive file in its folder.
  const std::string target = shown.IsArchive() && shown.InnerPath().empty() ? shown.ArchiveFile() : shown.Text();
  NavigateToPath(parent.Text());
  if (target.empty() || !SameLocationPath(FSource.Location.Path, parent.Text())) return;
  FRememberedEntryId = target;
  FPane.SelectedEntryId = target;
  FPane.SelectedEntryIds = {target};
  if (!FRemoteLoadInFlight) RestoreSelectedEntry();
}

void TPaneDockForm::ShowPathEditMode() {
  FPathEdit->setText(Q(FSource.Location.Path));
  FBreadcrumbPanel->hide();
  FPathEdit->show();
  FPathEdit->setFocus();
  FPathEdit->setCursorPosition(FPathEdit->text().size());
}

void TPaneDockForm::HidePathEditMode(bool applyChanges) {
  std::string text = Trim(FPathEdit->text().toStdString());
  // The box showed the current path as text. Where that path is not UTF-8
  // the text names no folder: the part that is still the shown path stands
  // for the path's own bytes.
  const std::string& current = FSource.Location.Path;
  const std::string shown = Q(current).toStdString();
  if (shown != current && StartsWith(text, shown)) text = current + text.substr(shown.size());
  FPathEdit->hide();
  FBreadcrumbPanel->show();
  // "~" is a person's shorthand; it is expanded only where a path is typed.
  if (text == "~" || StartsWith(text, "~/")) text = HomeDir() + text.substr(1);
  if (applyChanges && !text.empty()) {
    // A folder inside a ZIP file is typed as if the file were a folder.
    NavigateToPath(TypedPathThroughArchive(text));
    FListView->setFocus();
  } else {
    UpdateChrome();
  }
}

// Listing --------------------------------------------------------------------

void TPaneDockForm::ListNow(const TLocation& normalizedPath, std::optional<TFileEntryArray> listed) {
  // A location listed on the main thread ends a background listing's claim.
  FRemoteLoadThread = nullptr;
  SetListingInFlight(false);
  if (!FEverShown) {
    FListingDeferred = true;
    FEntries.clear();
    FNamesLeftOut = 0;
    UpdateChrome();
    return;
  }
  FListingDeferred = false;
  if (listed) {
    FEntries = std::move(*listed);
  } else {
    std::size_t leftOut = 0;
    FEntries = ListLocation(normalizedPath, &leftOut);
    FNamesLeftOut = leftOut;
  }
  FPendingEntryRefreshes.clear();  // the listing holds their facts already
  PopulateList();
}

void TPaneDockForm::AnnounceListing(const TLocation& normalizedPath) {
  if (OnListingFolder && normalizedPath.IsLocal()) OnListingFolder(FPane.Id, normalizedPath.Text());
}

TFileEntryArray TPaneDockForm::ListLocation(const TLocation& normalizedPath, std::size_t* namesLeftOut) {
  AnnounceListing(normalizedPath);
  return ListDirectoryEntries(normalizedPath, namesLeftOut);
}

void TPaneDockForm::EnsureListed() {
  if (!FListingDeferred) return;
  FListingDeferred = false;
  Guarded([this] {
    const TLocation shown = TLocation::Parse(FSource.Location.Path);
    if (IsLargeLocalFolder(shown, LargeFolderBytes)) {
      BeginRemoteLoad(shown);
      return;
    }
    std::size_t leftOut = 0;
    FEntries = ListLocation(shown, &leftOut);
    FNamesLeftOut = leftOut;
    FPendingEntryRefreshes.clear();
    PopulateList();
  });
}

void TPaneDockForm::ListAgainWhenShown() {
  if (isVisible()) RefreshCurrentLocation();
  else FListAgainWhenShown = true;
}

void TPaneDockForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FEverShown = true;
  if (std::exchange(FListAgainWhenShown, false) && !FListingDeferred) Guarded([this] { RefreshCurrentLocation(); });
  EnsureListed();
}

void TPaneDockForm::RefreshCurrentLocation() {
  if (FSource.Location.Protocol == TLocationProtocol::lpSearchResults) {
    PopulateList();
    return;
  }
  const TLocation where = TLocation::Parse(FSource.Location.Path).Normalized();
  const std::string& path = where.Text();
  if (path.empty()) return;
  if (where.IsLocal() && !DirectoryExists(path)) {
    NavigateToPathInternal(path, false);
    return;
  }
  RememberCurrentEntry();
  FSource.Location.Path = path;
  FFreeSpaceCachePath.clear();
  FFreeSpaceCacheText.clear();
  if (IsSlowLocation(where) || IsLargeLocalFolder(where, LargeFolderBytes)) BeginRemoteLoad(where);
  else ListNow(where);
}

void TPaneDockForm::SelectEntryById(const std::string& entryId) {
  FRememberedEntryId = entryId;
  FPane.SelectedEntryId = entryId;
  FPane.SelectedEntryIds = entryId.empty() ? TStringArray{} : TStringArray{entryId};
  if (FSource.Location.Protocol == TLocationProtocol::lpSearchResults) {
    PopulateList();
  } else {
    const TLocation where = TLocation::Parse(FSource.Location.Path).Normalized();
    const std::string& path = where.Text();
    if (path.empty()) return;
    if (!where.IsLocal() || DirectoryExists(path)) {
      FSource.Location.Path = path;
      FFreeSpaceCachePath.clear();
      FFreeSpaceCacheText.clear();
      if (platform::IsNetworkDirectoryPath(path) || IsLargeLocalFolder(where, LargeFolderBytes)) {
        BeginRemoteLoad(where);
      } else {
        FRemoteLoadThread = nullptr;
        SetListingInFlight(false);
        FListingDeferred = false;
        std::size_t leftOut = 0;
        FEntries = ListLocation(where, &leftOut);
        FNamesLeftOut = leftOut;
        FPendingEntryRefreshes.clear();
        PopulateList();
      }
    } else {
      NavigateToPathInternal(path, false);
    }
  }
  if (!entryId.empty()) ScheduleRestoreSelectedEntry();
}

void TPaneDockForm::BeginRemoteLoad(const TLocation& where) {
  const std::string& path = where.Text();
  AnnounceListing(where);
  FRemoteLoadThread = nullptr;  // an older listing is detached: its result is dropped
  SetListingInFlight(true);
  FListingDeferred = false;
  FEntries.clear();
  FNamesLeftOut = 0;
  PopulateList();
  const bool networkFolder = where.IsLocal();
  if (OnRequestRemoteConnect)
    OnRequestRemoteConnect(FPane.Id, path, true, (networkFolder ? "Loading " : "Connecting to ") + where.PlaceText(), "");
  auto* thread = new TPaneListingThread(
      where, {ListSortColumnFromIndex(FSortColumn), FSortDescending, FAppSettings.ListArchivesAsDirectories});
  FRemoteLoadThread = thread;
  QPointer<TPaneDockForm> self(this);
  connect(thread, &QThread::finished, thread, [self, thread] {
    if (self) self->Guarded([&] { self->NotifyRemoteLoadCompleted(thread); });
    thread->deleteLater();
  });
  thread->start();
}

// While a listing runs on its thread the list shows the busy pointer and the
// status line says what is being loaded.
void TPaneDockForm::SetListingInFlight(bool inFlight) {
  FRemoteLoadInFlight = inFlight;
  if (inFlight) FListView->viewport()->setCursor(Qt::BusyCursor);
  else FListView->viewport()->unsetCursor();
}

void TPaneDockForm::NotifyRemoteLoadCompleted(TPaneListingThread* thread) {
  if (thread != FRemoteLoadThread.data()) return;  // a newer listing replaced it
  FRemoteLoadThread = nullptr;
  SetListingInFlight(false);
  const std::string path = thread->Path().Text();
  if (!SameLocationPath(FSource.Location.Path, path)) {
    UpdateStatsBar();
    return;
  }
  const bool networkFolder = thread->Path().IsLocal();
  if (!thread->ErrorMessage().empty()) {
    UpdateStatsBar();
    if (OnRequestRemoteConnect)
      OnRequestRemoteConnect(FPane.Id, path, false, networkFolder ? "Folder load failed" : "Connection failed",
                             thread->ErrorMessage());
    ShowError("Remote connection", thread->ErrorMessage());
    return;
  }
  // The selection is the one of the moment: a new location cleared it when
  // the listing started, a refresh keeps what was selected.
  FEntries = thread->TakeResult();
  FNamesLeftOut = thread->NamesLeftOut();
  FEntriesPresorted = thread->Order() == TPaneListingThread::TSortOrder{ListSortColumnFromIndex(FSortColumn), FSortDescending,
                                                                         FAppSettings.ListArchivesAsDirectories};
  PopulateList();
  // A file changed while the thread read the folder may have been read before.
  if (!FPendingEntryRefreshes.empty()) RefreshEntries(std::exchange(FPendingEntryRefreshes, {}));
  if (OnRequestRemoteConnect)
    OnRequestRemoteConnect(FPane.Id, path, false,
                           (networkFolder ? "Loaded " : "Connected to ") + TLocation::Parse(path).PlaceText(), "");
}

void TPaneDockForm::ShowSearchResults(const std::string& label, const TStringArray& paths,
                                      const std::string& highlightPath) {
  FRemoteLoadThread = nullptr;
  SetListingInFlight(false);
  FListingDeferred = false;
  TFileLocation& location = FSource.Location;
  location.Protocol = TLocationProtocol::lpSearchResults;
  location.Kind = TPaneKind::pkDirectory;
  location.LabelText = Trim(label).empty() ? "File Search Results" : Trim(label);
  location.Path = kSearchResultsVirtualPath;
  FEntries.clear();
  FNamesLeftOut = 0;
  for (const std::string& item : paths) {
    const std::string& path = item;  // read from the index: exact, never trimmed
    const bool zipFile = TLocation::Parse(path).NamesZipFile();
    if (path.empty() || !(FileExists(path) || DirectoryExists(path) || zipFile)) continue;
    TFileEntry entry;
    entry.Id = entry.FullPath = path;
    const std::string name = ExtractFileName(StripTrailingSlash(path));
    entry.Name = name.empty() ? path : name;
    struct stat info {};
    const bool known = ::stat(path.c_str(), &info) == 0;
    if (DirectoryExists(path) || zipFile) {
      entry.Kind = TItemKind::ikFolder;
      entry.CanEnter = true;
      entry.SizeBytes = -1;
      entry.SizeText = "--";
    } else {
      entry.Kind = TItemKind::ikFile;
      entry.SizeBytes = known ? static_cast<std::int64_t>(info.st_size) : -1;
      entry.SizeText = FormatFileSizeForDisplay(entry.SizeBytes, FAppSettings.FileSizeDisplayMode);
    }
    if (known) entry.ModifiedAt = FormatModifiedTime(info.st_mtime);
    FEntries.push_back(entry);
  }
  FPane.SelectedEntryId.clear();
  FPane.SelectedEntryIds.clear();
  FRememberedEntryId.clear();
  PopulateList();
  if (!highlightPath.empty()) SelectEntryById(highlightPath);
}


}  // namespace tarvon::t3

// The main window's task glue: the file operations a pane asks for (copy,
// move, pack, database copies), dropped files and URLs, conversions and image
// resizing, each queued as a task; the task manager's dock and its requests;
// the download sign-ins the tasks ask for; a pane's background connection
// shown as a task entry.
#include "tarvon3/MainForm.h"

#include "base/AddressPasswords.h"
#include "base/AppDirs.h"
#include "base/FileIo.h"
#include "base/ItemIdentity.h"
#include "base/Strings.h"
#include "base/WindowCloseHold.h"
#include "tarvon3/MainFormCommon.h"
#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/database/TarvonDbPaneUi.h"
#include "tarvon3/dialogs/DownloadCredentialDialog.h"
#include "tarvon3/dialogs/FileOperationDialogs.h"
#include "tarvon3/integrations/TarvonCompanionTools.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/panes/FolderReplacement.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/remote/TarvonDownloadSupport.h"
#include "tarvon3/remote/TarvonFtpLocations.h"
#include "tarvon3/remote/TarvonGoogleDrive.h"
#include "tarvon3/remote/TarvonS3Locations.h"
#include "tarvon3/tasks/PendingTasks.h"
#include "tarvon3/tasks/TaskManagerForm.h"

#include <QApplication>
#include <QDockWidget>
#include <QMessageBox>
#include <QPointer>

#include <algorithm>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace tarvon::t3 {

namespace {
// Trims the text first, so " ~/Docs " becomes the home folder followed by "/Docs". Only "~" alone
// or before a slash is expanded: "~bob/x" comes back as it is.
std::string ExpandTypedPath(const std::string& path) {
  std::string text = Trim(path);
  if (text == "~" || StartsWith(text, "~/")) text = HomeDir() + text.substr(1);
  return text;
}

std::string UpperExtension(const std::string& extension) { return ToUpperAscii(extension); }
}  // namespace

// File operations ----------------------------------------------------------------

void TMainForm::SetFileOperationPrompter(IFileOperationPrompter* prompter) {
  // Null means the window's own prompter, so a caller that lent another one can hand control back
  // with null.
  FPrompter = prompter ? prompter : FOwnPrompter.get();
}

// Reached from HandlePaneRequestFileOperation once IsDatabaseCopy has matched. Unlike the file
// operations, the copy runs right here and not as a queued task, so there is nothing to persist
// and no task manager to show.
void TMainForm::CopyDatabaseSelection(const std::string& paneId, TPaneFileOperation operation,
                                      const TFileEntryArray& entries, const std::string& target) {
  bool tables = false;
  // One database place among the entries is enough for the wording about tables; with none, the
  // entries are taken as files to import. The flag chooses only the message, not the way the copy
  // runs.
  for (const TFileEntry& entry : entries) tables = tables || TLocation::Parse(entry.FullPath).IsDatabase();
  if (operation != TPaneFileOperation::pfoCopy) {
    if (tables)
      FPrompter->ShowInformation("Database table copy", "Database tables can be copied, but move and archive are not "
                                                        "implemented for tables yet.");
    else
      FPrompter->ShowInformation("Database import", "CSV and SQL files can be copied into a database, but move and "
                                                    "archive are not implemented for database imports yet.");
    return;
  }
  // The copy or import writes a person's table or database: the window's
  // close waits for it and for its outcome.
  const std::shared_ptr<void> hold = FCloseHold->Hold("the database copy");
  TQtDatabasePrompter prompter(this);
  const TDbOperationResult result = CopyDatabaseItems(entries, target, prompter);
  if (result.Done) {
    // Other panes that show the target are opened again on their own path to list the new content.
    // The pane that asked is left out, and both sides of the comparison must be in the same
    // normalized form to match.
    for (const auto& [id, dock] : FPaneDocks)
      if (auto* pane = qobject_cast<TPaneDockForm*>(dock->widget()); pane && !EqualsIgnoreCase(id, paneId) &&
                                                                        pane->CurrentPath() == NormalizeDirectoryPath(target))
        pane->OpenPath(pane->CurrentPath());
  }
  ShowDatabaseOperationResult(this, result, [this](const std::string& text) { SetStatusText(text); });
}

// Collects the places shown in the other panes as suggestions for the target question, the most
// recently visited first. The asking pane is left out, as are task panes, drive lists and remote
// places of a kind not named below.
TStringArray TMainForm::BuildTargetPathChoices(const std::string& originPaneId) {
  // The stored source locations may lag behind what the panes show, so each is brought up to date
  // before any is read.
  for (const TPaneState& pane : FWorkspace->Panes) SyncSourceFromControl(pane.Id);
  // These pointers lead into FWorkspace->Panes, so that list must not grow or shrink until the
  // choices are built.
  std::vector<const TPaneState*> candidates;
  for (const TPaneState& pane : FWorkspace->Panes) {
    if (EqualsIgnoreCase(pane.Id, originPaneId)) continue;
    const int source = FWorkspace->FindSource(pane.SourceId);
    if (source < 0) continue;
    const TFileLocation& location = FWorkspace->Sources[static_cast<std::size_t>(source)].Location;
    const TLocation shown = TLocation::Parse(location.Path);
    if (location.Kind == TPaneKind::pkTasks || shown.IsDrives()) continue;
    // Of the remote places only Google Drive, S3 and transfer locations are offered. Local and
    // other non-remote kinds pass this test untouched.
    if (location.Kind == TPaneKind::pkRemote && !shown.Is(TLocationSchemeKind::lskGoogleDrive) &&
        !shown.Is(TLocationSchemeKind::lskS3) && !shown.Is(TLocationSchemeKind::lskTransfer))
      continue;
    // Only panes that show something: a fixed pane never opened has no form.
    if (!FindPaneControl(pane.Id)) continue;
    candidates.push_back(&pane);
  }
  // A higher ordinal means a later visit and comes first; the stable sort keeps workspace order
  // among equals. Ordinals 3, 7, 7 come out as 7, 7, 3, with the two sevens in the order they had.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const TPaneState* a, const TPaneState* b) { return a->VisitOrdinal > b->VisitOrdinal; });
  TStringArray choices;
  for (const TPaneState* pane : candidates) {
    // FindSource needs no check for a negative index here: a pane became a candidate only after
    // its source was found, and the sources have not changed since.
    const TLocation shown =
        TLocation::Parse(FWorkspace->Sources[static_cast<std::size_t>(FWorkspace->FindSource(pane->SourceId))].Location.Path);
    // A place in an archive is offered as a person types it, through the
    // archive file as through a folder ("/d/a.zip/Docs", the archive file
    // alone at its root); chosen, it names that place again
    // (HandlePaneRequestFileOperation).
    choices.push_back(!shown.IsArchive()        ? shown.Text()
                      : shown.InnerPath().empty() ? shown.ArchiveFile()
                                                  : shown.ArchiveFile() + "/" + shown.InnerPath());
  }
  return choices;
}

// Entry point for a pane's copy, move and pack requests. It asks for the target, then sends the
// work one of three ways: to the database copy, to PackSelection, or through a conflict plan into
// the task queue. A missing pane counts as an empty selection.
void TMainForm::HandlePaneRequestFileOperation(const std::string& paneId, TPaneFileOperation operation) {
  TPaneDockForm* pane = FindPaneControl(paneId);
  const TFileEntryArray entries = pane ? pane->GetSelectedEntries() : TFileEntryArray{};
  if (entries.empty()) {
    FPrompter->ShowInformation("No selection", "Select one or more files or directories first.");
    return;
  }
  TStringArray names, paths;
  for (const TFileEntry& entry : entries) {
    names.push_back(entry.Name);
    paths.push_back(entry.FullPath);
  }
  const bool move = operation == TPaneFileOperation::pfoMove;
  const std::string caption = move ? "Move to" : operation == TPaneFileOperation::pfoArchive ? "Pack to" : "Copy to";
  std::string target;
  if (!FPrompter->PromptForTargetPath(caption, names, BuildTargetPathChoices(paneId), target)) return;
  // The home folder is filled in first, because the archive step needs the real path:
  // "~/a.zip/Docs" must have become a full path before it can be recognised as a place inside
  // a.zip.
  target = TypedPathThroughArchive(ExpandTypedPath(target));
  if (target.empty()) return;
  // A ZIP file named as a target is its archive: the items go inside it.
  if (const TLocation typed = TLocation::Parse(target); typed.NamesZipFile()) target = typed.Normalized().Text();
  // This test comes before the one for packing, so that a pack or move request involving a
  // database gets its explanation from CopyDatabaseSelection instead of ending in PackSelection.
  if (IsDatabaseCopy(paths, target)) return CopyDatabaseSelection(paneId, operation, entries, target);
  if (operation == TPaneFileOperation::pfoArchive) return PackSelection(paneId, entries, target);

  // All conflict questions are asked here, before anything is queued. Targets that waiting tasks
  // already hold are passed in too, since those files may not exist on disk yet.
  const TFileOperationPlan plan =
      PlanCopyOrMove(move, entries, target, *FPrompter, ReservedTaskTargets(FWorkspace->Tasks));
  if (plan.Cancelled || plan.Items.empty()) return;
  // Items the person skipped at a conflict are not part of the task.
  const std::string title =
      std::string(move ? "Move " : "Copy ") + std::to_string(plan.Items.size()) + " item(s)";
  // The choices made in the plan travel with the task, because it runs later and the folder may
  // have changed by then.
  FTaskQueue->EnqueueFileOperation(move ? TTaskKind::tkMove : TTaskKind::tkCopy, plan.Items, target, title,
                                   plan.ResolvedTargetPaths, plan.ConflictChoices, plan.OverwriteTargets,
                                   plan.ChosenAtNs);
  PersistPendingTasksIfChanged();
  ShowTaskManagerNearPane(paneId);
  RefreshTaskManagerPane();
  SetStatusText(title + " queued to " + TLocation::Parse(target).PlaceText());
}

// Asks for a ZIP name, settles a conflict with an existing or already queued archive, and queues a
// single archive task. Every refusal returns before the queue is touched.
void TMainForm::PackSelection(const std::string& paneId, const TFileEntryArray& entries, const std::string& target) {
  const TLocation where = TLocation::Parse(target).Normalized();
  const std::string& folder = where.Text();
  // Tested before the check for a local folder, so a target inside an archive gets its own
  // explanation and not the general one about choosing a directory.
  if (where.HasArchiveMarker()) {
    FPrompter->ShowInformation("Pack to ZIP", "Create ZIP in a normal directory target, not inside an archive view.");
    return;
  }
  if (!where.IsLocal() || !DirectoryExists(folder)) {
    FPrompter->ShowInformation("Pack to ZIP", "Choose an existing directory in the target pane.");
    return;
  }
  std::string suggested;
  // A single item lends its name without the extension, so "report.txt" suggests "report". Several
  // items take the name of the folder the pane shows.
  if (entries.size() == 1) {
    const std::string name = ExtractFileName(entries.front().FullPath);
    suggested = name.substr(0, name.size() - ExtractFileExt(name).size());
  } else if (TPaneDockForm* pane = FindPaneControl(paneId)) {
    suggested = ExtractFileName(pane->CurrentPath());
  }
  // Covers a blank suggestion from either way above, and a selection of several items whose pane
  // can no longer be found.
  if (Trim(suggested).empty()) suggested = "Archive";
  std::string name = suggested;
  if (!FPrompter->PromptForText("Pack to ZIP", "ZIP file name", name)) return;
  // The extension is taken off in any letter case because ".zip" is added again below: "Docs" and
  // "Docs.ZIP" both lead to "Docs.zip".
  if (EqualsIgnoreCase(ExtractFileExt(name), ".zip")) name = name.substr(0, name.size() - 4);
  name = Trim(name);
  if (name.empty()) {
    FPrompter->ShowInformation("Pack to ZIP", "Enter a ZIP file name first.");
    return;
  }
  // A name only: the archive is made in the target pane's folder, never
  // where a path typed into the name would put it.
  if (name.find('/') != std::string::npos || name == "." || name == "..") {
    FPrompter->ShowInformation(
        "Pack to ZIP", "\"" + SanitizeUtf8(name) + "\" cannot be the name of a ZIP file: " +
                           (name.find('/') != std::string::npos ? "a name cannot hold \"/\", which would place it in another folder."
                                                                : "it names a folder, not a file.") +
                           " Enter a name alone; the archive is made in " + folder + ".");
    return;
  }
  // The root folder already is a slash, so it is replaced by nothing: the name "a" gives "/a"
  // there and not "//a", and "/d/a" in the folder "/d".
  const std::string base = (folder == "/" ? "" : folder) + "/" + name;
  std::string zip = base + ".zip";
  const std::set<std::string> reserved = ReservedTaskTargets(FWorkspace->Tasks);
  // What the person chooses to overwrite is the file as the question found
  // it (the file a link there leads to): the pack replaces that one only,
  // never one another program wrote while the question was up.
  TItemIdentity overwrites;
  struct stat st {};
  // lstat looks at the entry itself, so a link counts as a conflict even when what it points to is
  // gone. A name that a queued task will write counts as well, though no such file is there yet.
  if (::lstat(zip.c_str(), &st) == 0 || reserved.count(zip)) {
    TItemIdentity shown;
    std::string unseen;
    try {
      // The identity is taken before the question appears, so that it describes what the person is
      // asked about. A failure is only noted at this point: it matters for an overwrite, while
      // keeping both needs no identity.
      shown = LocalItemIdentity(ArchiveFileOf(zip));
    } catch (const std::exception& e) {
      unseen = e.what();
    }
    bool applyToAll = false;
    // One archive means one question, so applyToAll is there only because the call asks for it and
    // its value is not read afterwards.
    const TConflictResolution answer = FPrompter->PromptForConflictResolution(
        "Pack to ZIP conflict", "A ZIP file named \"" + ExtractFileName(zip) + "\" already exists in the target folder.",
        true, false, applyToAll);
    // Skipping the only archive leaves nothing to do, so it ends the request just as cancelling
    // does.
    if (answer == TConflictResolution::crCancel || answer == TConflictResolution::crSkip) return;
    if (answer == TConflictResolution::crKeepBoth) {
      // The reserved names are passed along so the new name avoids both files on disk and targets
      // of queued tasks.
      zip = UniqueSiblingPath(zip, reserved);
    } else if (!unseen.empty()) {
      FPrompter->ShowInformation("Pack to ZIP", unseen);
      return;
    } else {
      overwrites = shown;
    }
  }
  TStringArray paths;
  for (const TFileEntry& entry : entries) paths.push_back(entry.FullPath);
  const std::string title = "Pack " + std::to_string(entries.size()) + " item(s) to " + ExtractFileName(zip);
  // Without an overwrite answer, the identity passed here is still the empty one it was declared
  // with, so the task carries no leave to replace a particular file.
  FTaskQueue->EnqueueArchiveCreation(paths, zip, title, overwrites);
  PersistPendingTasksIfChanged();
  ShowTaskManagerNearPane(paneId);
  RefreshTaskManagerPane();
  SetStatusText(title);
}

// Gathers the places a finished task may have changed, then marks each pane showing one of them to
// be listed again. Nothing is listed for panes that show other places.
void TMainForm::RefreshPanesAfterTask(const TTaskEntry& task) {
  // The places the task wrote to or took from, whatever their kind: a
  // folder's key, and every archive it changed (any folder of one shows the
  // new content; the folder holding it shows its new size).
  std::set<std::string> folders, archives;
  // Sorts one path into the two sets. A path inside /d/a.zip records the archive /d/a.zip and the
  // key of the folder /d; a local or remote path records only its own key. Blank paths and other
  // kinds are ignored.
  auto addFolder = [&](const std::string& path) {
    if (Trim(path).empty()) return;
    const TLocation where = TLocation::Parse(NormalizeDirectoryPath(path));
    switch (where.Kind()) {
      case TLocationKind::lkArchive:
        archives.insert(where.ArchiveFile());
        folders.insert(LocationPathKey(ExtractFileDir(where.ArchiveFile())));
        break;
      case TLocationKind::lkLocal:
      case TLocationKind::lkRemote:
        folders.insert(LocationPathKey(where.Text()));
        break;
      default:
        break;
    }
  };
  // The target may be a folder that received items or itself a new entry, so both it and its
  // parent are recorded: "/d/out" marks "/d/out" and "/d".
  addFolder(task.TargetPath);
  addFolder(ParentDirectoryPath(task.TargetPath));
  // Entries can be blank: a URL download with only some conflicts leaves the others empty, and
  // those add no folder.
  for (const std::string& target : task.ResolvedTargetPaths)
    if (!Trim(target).empty()) addFolder(ParentDirectoryPath(target));
  // A move also takes items away, so the folders they came from need a fresh listing. Other tasks
  // leave their sources in place.
  if (task.Kind == TTaskKind::tkMove)
    for (const std::string& item : task.ItemPaths) addFolder(ParentDirectoryPath(item));
  bool refreshed = false;
  for (const auto& [id, dock] : FPaneDocks) {
    auto* pane = qobject_cast<TPaneDockForm*>(dock->widget());
    if (!pane) continue;
    const TLocation shown = TLocation::Parse(pane->CurrentPath());
    // An archive pane is matched by its archive file alone, whatever inner folder it shows. Other
    // panes must show exactly a recorded folder; a pane deeper inside one is not touched.
    const bool touched = shown.Kind() == TLocationKind::lkArchive ? archives.count(shown.ArchiveFile()) > 0
                                                                         : folders.count(LocationPathKey(shown.Text())) > 0;
    if (!touched) continue;
    // A pane behind another (a tab) lists the place when it is shown again.
    refreshed = refreshed || pane->isVisible();
    pane->ListAgainWhenShown();
  }
  if (refreshed) SetStatusText("File panels refreshed after finished task.");
}

// Task manager -------------------------------------------------------------------

void TMainForm::EnsureTaskManagerCreated() {
  // The form and its dock are made once, on first need; every later call ends here, so callers may
  // call this freely before using FTaskManager or FTaskDock.
  if (FTaskManager) return;
  const int paneIndex = FWorkspace->FindPane("pane_tasks");
  TPaneState pane;
  pane.Id = "pane_tasks";
  TPaneSource source;
  // The pane and source stored in the workspace are used when present. Without them the form
  // starts from defaults that carry only the fixed pane id.
  if (paneIndex >= 0) {
    pane = FWorkspace->Panes[static_cast<std::size_t>(paneIndex)];
    const int sourceIndex = FWorkspace->FindSource(pane.SourceId);
    if (sourceIndex >= 0) source = FWorkspace->Sources[static_cast<std::size_t>(sourceIndex)];
  }
  auto* dock = new QDockWidget(FWorkspaceHost);
  // Qt finds docks by object name when it saves and restores a window layout, so this name has to
  // stay the same for a stored layout to place the dock.
  dock->setObjectName("pane_tasks");
  dock->setWindowTitle("Task Manager");
  dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable | QDockWidget::DockWidgetClosable);
  FTaskManager = new TTaskManagerForm(pane, source, *FWorkspace, dock);
  // Each request that changed the list is stored, shown and reported.
  auto answered = [this](bool changed, const std::string& status) {
    // A request that changed nothing, such as cancelling a task already gone from the list, leaves
    // the stored list and the status line alone.
    if (!changed) return;
    PersistPendingTasksIfChanged();
    RefreshTaskManagerPane();
    SetStatusText(status);
  };
  // The helper is captured by value in these callbacks: it is a local of this method, while the
  // callbacks live on with the form.
  FTaskManager->OnRequestCancelTask = [this, answered](const std::string& id) {
    Guarded([&] { answered(FTaskQueue->CancelTask(id), "Task cancelled."); });
  };
  FTaskManager->OnRequestDeleteTask = [this, answered](const std::string& id) {
    Guarded([&] { answered(FTaskQueue->DeleteTask(id), "Task deleted."); });
  };
  FTaskManager->OnRequestPauseAllTasks = [this, answered] {
    Guarded([&] { answered(FTaskQueue->TogglePauseAllTasks(), "Task queue pause state updated."); });
  };
  FTaskManager->OnRequestCancelAllTasks = [this, answered] {
    Guarded([&] {
      // The number is kept in a variable because it serves twice, as the sign that something
      // changed and in the status text. Zero cancelled tasks report nothing.
      const int cancelled = FTaskQueue->CancelAllTasks();
      answered(cancelled > 0, "Cancelled " + std::to_string(cancelled) + " task(s).");
    });
  };
  FTaskManager->OnRequestFocusCycle = [this](const std::string& id, bool across) {
    Guarded([&] { HandlePaneRequestFocusCycle(id, across); });
  };
  FTaskManager->OnPaneFocused = [this](const std::string& id) { Guarded([&] { HandlePaneFocused(id); }); };
  dock->setWidget(FTaskManager);
  FTaskDock = dock;
}

void TMainForm::ShowTaskManagerNearPane(const std::string& originPaneId) {
  // Must be read before the next call, which creates the form and would make this true every time.
  const bool existed = FTaskManager != nullptr;
  EnsureTaskManagerCreated();
  const bool wasVisible = existed && FTaskDock->isVisible();
  // The dock is placed only when it has just been created. Later calls show it where it is, so a
  // position the person gave it is kept.
  if (!existed) {
    auto origin = FPaneDocks.find(originPaneId);
    if (origin != FPaneDocks.end()) {
      // The dock first joins the area of the asking pane, and the vertical split then puts it
      // below that pane. An unknown pane id falls back to the bottom area.
      FWorkspaceHost->addDockWidget(FWorkspaceHost->dockWidgetArea(origin->second), FTaskDock);
      FWorkspaceHost->splitDockWidget(origin->second, FTaskDock, Qt::Vertical);
    } else {
      FWorkspaceHost->addDockWidget(Qt::BottomDockWidgetArea, FTaskDock);
    }
  }
  FTaskDock->show();
  FTaskManager->PopulateTasks();
  // Said only when the dock was not visible before. The request handlers set their own status text
  // after this call, which then replaces it.
  if (!wasVisible) SetStatusText("Task Manager opened.");
}

void TMainForm::RefreshTaskManagerPane() {
  // Before the task manager is first shown there is no form to fill, and the call does nothing.
  if (FTaskManager) FTaskManager->PopulateTasks();
}

// Downloads, drops, conversions and connections ----------------------------------

void TMainForm::HandlePaneRequestUrlImport(const std::string& paneId, const TStringArray& urls) {
  // Takes dropped addresses into one download task for the pane's folder. The folder must be local
  // and exist; conflicts are settled address by address, and the task is queued only after the
  // last one.
  TPaneDockForm* pane = FindPaneControl(paneId);
  const std::string folder = pane ? Trim(pane->CurrentPath()) : std::string();
  if (folder.empty() || !TLocation::Parse(folder).IsLocal() || !DirectoryExists(folder)) {
    FPrompter->ShowInformation("Drop URL", "Open a real directory before downloading URLs into this pane.");
    return;
  }
  if (urls.empty()) return;
  bool applyToAll = false;
  // The starting value is never used as an answer: applyToAll is false at first, so the first
  // conflict asks and sets this before it is read.
  TConflictResolution lastAnswer = TConflictResolution::crOverwrite;
  // queued, resolved and overwrites run in parallel: the same index means the same download in all
  // three, so an address must be added to all of them or to none.
  TStringArray queued, resolved;
  std::vector<TItemIdentity> overwrites;
  bool anyResolved = false;
  const std::set<std::string> reserved = ReservedTaskTargets(FWorkspace->Tasks);
  TStringArray unreadable;
  for (const std::string& given : urls) {
    // A password in the address would stand in clear in the stored task
    // list and the task manager: the download asks for it when the server
    // wants one, and keeps it sealed when the person says so.
    const std::string url = WithoutAddressUserInfo(given);
    if (!IsDownloadableAddress(url)) {
      // The message below shows this text, so user information in the address is hidden here too.
      unreadable.push_back(TextWithAddressUserInfoHidden(Trim(given)));
      continue;
    }
    const std::string name = GuessDownloadFileName(url);
    const std::string candidate = (folder == "/" ? "" : folder) + "/" + name;
    // Stays blank when there is no conflict. With three addresses of which only the second
    // conflicts, resolved holds a blank, a path and a blank.
    std::string target;
    // What the question shows: an Overwrite replaces only this very item.
    const TItemIdentity found = LocalItemIdentity(candidate);
    TItemIdentity overwrite;
    if (found.Exists()) {
      if (!applyToAll)
        lastAnswer = FPrompter->PromptForConflictResolution(
            "Download conflict", "A file named \"" + name + "\" already exists in the target folder.", true, true,
            applyToAll);
      // Cancel gives up the whole drop, including addresses already settled, because nothing has
      // been queued yet. Skip below leaves out this address only.
      if (lastAnswer == TConflictResolution::crCancel) return;
      if (lastAnswer == TConflictResolution::crSkip) continue;
      target = lastAnswer == TConflictResolution::crKeepBoth ? UniqueSiblingPath(candidate, reserved) : candidate;
      // Only an overwrite passes on the identity; for keeping both, the target is a new name and
      // there is nothing to replace.
      if (lastAnswer == TConflictResolution::crOverwrite) overwrite = found;
      anyResolved = true;
    }
    queued.push_back(url);
    resolved.push_back(target);
    overwrites.push_back(overwrite);
  }
  // Unusable addresses are reported together after the loop, and the usable ones from the same
  // drop are still queued.
  if (!unreadable.empty())
    FPrompter->ShowInformation("Drop URL", std::string(unreadable.size() == 1 ? "This text is" : "These texts are") +
                                               " no address a download can fetch, and " +
                                               (unreadable.size() == 1 ? "was" : "were") + " not queued:\n" +
                                               Join(unreadable, "\n"));
  if (queued.empty()) return;
  const std::string title =
      queued.size() == 1 ? "Download URL" : "Download " + std::to_string(queued.size()) + " URLs";
  // With no conflict in the whole drop, empty lists are passed instead of lists full of blanks.
  FTaskQueue->EnqueueUrlDownload(queued, folder, title, anyResolved ? resolved : TStringArray{},
                                 anyResolved ? overwrites : std::vector<TItemIdentity>{});
  PersistPendingTasksIfChanged();
  ShowTaskManagerNearPane(paneId);
  RefreshTaskManagerPane();
  SetStatusText("Queued URL download task.");
}

// Queues a copy of dropped items without asking anything. Blank paths are dropped first, and
// targets then gets one entry per remaining path, in the same order.
void TMainForm::HandlePaneRequestDroppedFilesCopy(const std::string& paneId, const TStringArray& sourcePaths,
                                                  const std::string& targetPath) {
  TStringArray paths;
  for (const std::string& path : sourcePaths)
    if (!Trim(path).empty()) paths.push_back(path);
  if (paths.empty()) return;
  // A dropped item never replaces an entry of the same name: it goes under
  // the first name that neither the folder nor a queued task holds.
  std::set<std::string> reserved = ReservedTaskTargets(FWorkspace->Tasks);
  const std::string folder = StripTrailingSlash(targetPath);
  TStringArray targets;
  for (const std::string& path : paths) {
    // The trailing slash must go before the name is taken, since the last part of "/a/Docs/" would
    // otherwise be empty and not "Docs".
    const std::string target = UniqueSiblingPath(JoinPath(folder, ExtractFileName(StripTrailingSlash(path))), reserved);
    // Each chosen target is reserved at once, so two items of one name in the same drop do not
    // collide: after "/a/x.txt" takes its name, "/b/x.txt" has to get another.
    reserved.insert(target);
    targets.push_back(target);
  }
  const std::string title = "Copy " + std::to_string(paths.size()) + " dropped item(s)";
  FTaskQueue->EnqueueFileOperation(TTaskKind::tkCopy, paths, targetPath, title, targets);
  PersistPendingTasksIfChanged();
  ShowTaskManagerNearPane(paneId);
  RefreshTaskManagerPane();
  SetStatusText(title + " queued to " + TLocation::Parse(targetPath).PlaceText());
}

// Queues one conversion task per selected file. The whole selection is checked first, so a single
// unsuitable file refuses the request before anything is queued.
void TMainForm::HandlePaneRequestConvert(const std::string& paneId, const std::string& targetExtension) {
  TPaneDockForm* pane = FindPaneControl(paneId);
  const TFileEntryArray entries = pane ? pane->GetSelectedEntries() : TFileEntryArray{};
  if (entries.empty()) {
    FPrompter->ShowInformation("Convert file", "Select one or more files to convert.");
    return;
  }
  // The first file sets the type for the batch. Lower case on both sides lets "A.PNG" and "b.png"
  // go together.
  const std::string extension = ToLowerAscii(ExtractFileExt(entries.front().FullPath));
  for (const TFileEntry& entry : entries) {
    if (!IsRealLocalFileEntry(entry)) {
      FPrompter->ShowInformation("Convert file", "Conversion is available only for real files on disk.");
      return;
    }
    if (ToLowerAscii(ExtractFileExt(entry.FullPath)) != extension) {
      FPrompter->ShowInformation("Convert file", "Select files of the same type to batch convert them together.");
      return;
    }
  }
  // The option is looked up again from the current settings, because the pane passes only an
  // extension and the tool behind it may no longer be configured. The first file can speak for
  // all, as they share one type.
  const TConversionOptionArray options = ConversionOptionsForFile(FAppSettings, entries.front().FullPath);
  const auto option = std::find_if(options.begin(), options.end(), [&](const TConversionOption& o) {
    return EqualsIgnoreCase(o.TargetExtension, targetExtension);
  });
  if (option == options.end()) {
    FPrompter->ShowInformation("Convert file", "That conversion option is no longer available for the selected file.");
    return;
  }
  bool applyToAll = false;
  TConflictResolution lastAnswer = TConflictResolution::crOverwrite;
  std::vector<std::string> titles;
  for (const TFileEntry& entry : entries) {
    TToolCommand command;
    if (!TryBuildConversionCommand(FAppSettings, entry.FullPath, *option, command)) {
      // A file whose command cannot be built stops the batch, but tasks queued for earlier files
      // stay, which is why this leaves the loop and not the method.
      ShowMessageBox(this, QMessageBox::Critical, "Convert file", command.ErrorMessage);
      break;
    }
    const std::string& output = command.OutputPath;
    // What the question shows: an Overwrite replaces only this very file.
    TItemIdentity overwrite;
    if (FileExists(output)) {
      const TItemIdentity found = LocalItemIdentity(output);
      if (!applyToAll)
        lastAnswer = FPrompter->PromptForConflictResolution(
            "Convert conflict", "A converted file named \"" + ExtractFileName(output) + "\" already exists.", false,
            true, applyToAll);
      // Unlike the URL drop, each file here is queued as the loop goes, so cancelling stops the
      // remaining files and keeps the conversions already queued. The steps after the loop must
      // still run to store and show them.
      if (lastAnswer == TConflictResolution::crCancel) break;
      if (lastAnswer == TConflictResolution::crSkip) continue;
      overwrite = found;
    }
    const std::string title =
        "Convert " + ExtractFileName(entry.FullPath) + " to " + UpperExtension(option->TargetExtension);
    FTaskQueue->EnqueueConversion(entry.FullPath, output, command.ExecutablePath, title, command.Arguments, overwrite);
    titles.push_back(title);
  }
  PersistPendingTasksIfChanged();
  ShowTaskManagerNearPane(paneId);
  RefreshTaskManagerPane();
  SetStatusText(titles.size() == 1 ? titles.front() + " queued."
                                   : "Queued " + std::to_string(titles.size()) + " conversion tasks to " +
                                         UpperExtension(option->TargetExtension) + ".");
}

// Works like HandlePaneRequestConvert: the selection is checked as a whole, then each image
// becomes its own task. The geometry text is passed on as given and appears in the titles.
void TMainForm::HandlePaneRequestResize(const std::string& paneId, const std::string& geometry) {
  TPaneDockForm* pane = FindPaneControl(paneId);
  const TFileEntryArray entries = pane ? pane->GetSelectedEntries() : TFileEntryArray{};
  if (entries.empty()) {
    FPrompter->ShowInformation("Resize images", "Select one or more image files first.");
    return;
  }
  // Checked in a loop of its own so that a mixed selection is refused whole, instead of after some
  // of its images were queued.
  for (const TFileEntry& entry : entries)
    if (!IsRealLocalFileEntry(entry) || !CanResizeImageFile(FAppSettings, entry.FullPath)) {
      FPrompter->ShowInformation("Resize images", "Resize is available only for supported real image files on disk "
                                                  "when ImageMagick is configured.");
      return;
    }
  std::vector<std::string> titles;
  for (const TFileEntry& entry : entries) {
    TToolCommand command;
    if (!TryBuildImageResizeCommand(FAppSettings, entry.FullPath, geometry, command)) {
      ShowMessageBox(this, QMessageBox::Critical, "Resize images", command.ErrorMessage);
      // Images queued before the failing one stay queued and are stored and shown below.
      break;
    }
    const std::string title = "Resize " + ExtractFileName(entry.FullPath) + " to " + geometry;
    // A resize is queued as a conversion, since it too is an external command with one source and
    // one output file.
    FTaskQueue->EnqueueConversion(entry.FullPath, command.OutputPath, command.ExecutablePath, title, command.Arguments);
    titles.push_back(title);
  }
  PersistPendingTasksIfChanged();
  ShowTaskManagerNearPane(paneId);
  RefreshTaskManagerPane();
  SetStatusText(titles.size() == 1 ? titles.front() + " queued."
                                   : "Queued " + std::to_string(titles.size()) + " image resize tasks to " + geometry +
                                         ".");
}

// Looks up a remembered sign-in by domain alone; the first argument is unnamed because the lookup
// does not use it. The result tells whether one was found.
bool TMainForm::LookupDownloadCredential(const std::string&, const std::string& domain, std::string& userName,
                                         std::string& password) {
  // Cleared before the lookup so that values left in the caller's strings cannot pass for a
  // remembered sign-in.
  userName.clear();
  password.clear();
  RefreshAppSettings();  // a credential another window remembered counts
  return FindDownloadCredential(FAppSettings, domain, userName, password);
}

bool TMainForm::PromptDownloadCredential(const std::string& url, const std::string& domain, std::string& userName,
                                         std::string& password, bool& remember) {
  // False means the person gave no sign-in; nothing is stored then.
  if (!PromptForDownloadCredential(this, domain, url, userName, password, remember)) return false;
  if (remember) {
    // Stored in the settings in memory first, then saved, then handed to the panes, so that both
    // later steps work with the new entry. Without the wish to remember, the sign-in goes only to
    // the caller.
    StoreDownloadCredential(FAppSettings, domain, userName, password);
    SaveAppSettings();
    ApplyAppSettingsToPanes();
  }
  return true;
}

// Shows a pane's connection as an entry in the task list. It is called at the start and again at
// the end: starting takes precedence, then a non-blank error means failure, and otherwise the
// connection succeeded.
void TMainForm::HandlePaneRequestRemoteConnect(const std::string& paneId, const std::string& path, bool starting,
                                               const std::string& statusText, const std::string& errorText) {
  // The id is built from the pane id, so each pane has one entry that later connections reuse:
  // "Pane_2" gives "remote-connect-pane_2".
  const std::string id = "remote-connect-" + ToLowerAscii(Trim(paneId));
  auto task = std::find_if(FWorkspace->Tasks.begin(), FWorkspace->Tasks.end(),
                           [&](const TTaskEntry& t) { return EqualsIgnoreCase(t.Id, id); });
  if (task == FWorkspace->Tasks.end()) {
    TTaskEntry entry;
    entry.Id = id;
    entry.Title = "Connect " + TLocation::Parse(path).PlaceText();
    entry.Kind = TTaskKind::tkCustom;
    entry.SourcePath = path;
    entry.CommandExecutable = kRemoteConnectMarker;
    entry.TotalItems = 1;
    FWorkspace->Tasks.push_back(entry);
    // Adding an entry may move the list in memory and make the old iterator invalid, so it is
    // taken anew from the end.
    task = FWorkspace->Tasks.end() - 1;
  }
  task->DetailText = statusText;
  if (starting) {
    task->Status = TTaskStatus::tsRunning;
    task->ProgressPercent = 0;
    task->LastError.clear();
    // Clears the finish time of an earlier connection, as the reused entry is running again.
    task->FinishedAtTick = 0;
  } else if (!Trim(errorText).empty()) {
    task->Status = TTaskStatus::tsFailed;
    // A failed connection also goes to 100 percent, because it is over; the status and LastError
    // tell it from a successful one.
    task->ProgressPercent = 100;
    task->LastError = errorText;
    task->FinishedAtTick = FTaskQueue->NowTick();
  } else {
    task->Status = TTaskStatus::tsCompleted;
    task->ProgressPercent = 100;
    task->LastError.clear();
    task->CompletedItems = 1;
    task->FinishedAtTick = FTaskQueue->NowTick();
  }
  // The entry was changed directly in the workspace list and not through the queue, so the queue
  // has to be told.
  FTaskQueue->NotifyTasksChangedFromOutside();
  RefreshTaskManagerPane();
}

// Runs the recovery on a detached thread so the window does not wait for it. The thread touches no
// member of the window; its result goes back through the event loop, and nothing is posted when no
// item was kept.
void TMainForm::RecoverReplacementsInBackground(const timespec& startedAt) {
  std::thread([window = QPointer<TMainForm>(this), startedAt] {
    std::vector<std::string> kept = RecoverInterruptedReplacements(startedAt);
    if (kept.empty()) return;
    // The call is posted to the application object, which puts it on the main thread. The window
    // may be destroyed before it runs, so the pointer is tested there and not in the worker.
    QMetaObject::invokeMethod(qApp, [window, kept = std::move(kept)] {
      if (window) window->Guarded([&] { window->ShowAsidesKept(kept); });
    }, Qt::QueuedConnection);
  }).detach();
}

void TMainForm::ShowAsidesKept(const std::vector<std::string>& kept, bool serverFiles) {
  // Shown over the window, once it stands.
  if (!FStartupComplete) {
    // Before startup is complete the paths are only collected, in two lists picked by the flag:
    // index 0 for local items, index 1 for server files. Several early calls add to the same list.
    std::vector<std::string>& pending = FPendingAsidesKept[serverFiles];
    pending.insert(pending.end(), kept.begin(), kept.end());
    return;
  }
  const auto [caption, text] = AsidesKeptMessage(kept, serverFiles);
  QMessageBox* box = OpenMessageBox(this, QMessageBox::Information, caption, text);
  box->raise();
  box->activateWindow();
  // The status line names the path when one item was kept and gives only the number for more,
  // while the message box gets the whole list.
  if (serverFiles)
    SetStatusText(kept.size() == 1 ? "A server file set aside by a stopped delete or overwrite is kept: " + kept[0]
                                   : std::to_string(kept.size()) +
                                         " server files set aside by a stopped delete or overwrite are kept.");
  else
    SetStatusText(kept.size() == 1 ? "An item set aside by a stopped replacement is kept: " + kept[0]
                                   : std::to_string(kept.size()) + " items set aside by a stopped replacement are kept.");
}

}  // namespace tarvon::t3

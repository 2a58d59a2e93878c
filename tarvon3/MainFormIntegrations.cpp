// The main window and its companions: result sets returned by the file-search
// desk (by message or on the command line), the file-search desk and Twainer
// started on a pane's selection, the AI assistant, and the update check.
#include "tarvon3/MainForm.h"
#include "tarvon3/dialogs/FileOperationDialogs.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/ItemIdentity.h"
#include "base/Strings.h"
#include "base/WindowCloseHold.h"
#include "filesearch/ui/TarvonFileSearchReturnUnit.h"
#include "platform/BackgroundRun.h"
#include "platform/CopyDataChannel.h"
#include "tarvon3/MainFormCommon.h"
#include "tarvon3/dialogs/AboutDialog.h"
#include "tarvon3/integrations/TarvonAIIntegration.h"
#include "tarvon3/integrations/TarvonAIPromptDialog.h"
#include "tarvon3/integrations/TarvonCompanionTools.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/panes/PaneDockForm.h"

#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>

#include <atomic>
#include <memory>
#include <unistd.h>

namespace tarvon::t3 {

namespace {
// Returned paths are local POSIX paths; a relative or virtual text is only trimmed.
std::string NormalizeReturnedPath(const std::string& path) {
  std::string trimmed = Trim(path);
  return StartsWith(trimmed, "/") ? ExpandFileName(trimmed) : trimmed;
}

// Deleting the request after reading is the protocol (and only the file read,
// while it is still that file); a file under any other name is not read at
// all, so that a stray message or command line cannot take a person's file.
bool LooksLikeReturnRequestFile(const std::string& path) {
  // Only the last part of the path counts, without regard to case: "/tmp/Tarvon-Return-12.JSON"
  // passes, "/tmp/notes.json" does not.
  const std::string name = ExtractFileName(path);
  return StartsWithIgnoreCase(name, "tarvon-return-") && EqualsIgnoreCase(ExtractFileExt(name), ".json");
}
}  // namespace

// Returned search results -----------------------------------------------------

void TMainForm::LoadPendingFileSearchReturnRequestFromCommandLine(const QStringList& arguments) {
  FPendingFileSearchReturnRequestFileName.clear();
  // The loop stops one short of the end, so a switch without a value after it is ignored. The
  // value is stepped over and not itself tested as a switch. With several switches, the last value
  // stays remembered.
  for (int i = 0; i + 1 < arguments.size(); ++i)
    if (arguments[i].compare(fs::TARVON_FILESEARCH_RETURN_SWITCH, Qt::CaseInsensitive) == 0)
      RememberPendingReturnRequest(arguments[++i].toStdString());
}

void TMainForm::RememberPendingReturnRequest(const std::string& fileName) {
  // Only the last request before start-up is opened; one it replaces is read
  // and dropped, so no request file is left behind.
  const std::string previous = FPendingFileSearchReturnRequestFileName;
  FPendingFileSearchReturnRequestFileName = fileName;
  // The same name sent twice must not be taken here: that would delete the very request that was
  // just remembered.
  if (!Trim(previous).empty() && previous != fileName && LooksLikeReturnRequestFile(previous)) {
    try {
      // A replaced request that cannot be read is passed over, so it does not hold up the newer
      // one.
      fs::TTarvonFileSearchReturnContract::TakeRequestFile(previous);
    } catch (const std::exception&) {
    }
  }
}

void TMainForm::StartCopyDataChannel() {
  FCopyDataServer = std::make_unique<platform::TCopyDataServer>([this](const platform::TCopyDataMessage& message) {
    // Stays false until the handler has returned its answer, so a message that was not fully
    // handled is not reported as accepted.
    bool accepted = false;
    Guarded([&] { accepted = HandleCopyDataMessage(message); });
    return accepted;
  });
  try {
    FCopyDataServer->Listen();
  } catch (const std::exception& e) {
    // Without a listening server the window carries on, and CopyDataChannelPath then returns an
    // empty string.
    FCopyDataServer.reset();
    SetStatusText(e.what());
  }
}

std::string TMainForm::CopyDataChannelPath() const { return FCopyDataServer ? FCopyDataServer->ChannelPath() : ""; }

// True means that the message was recognised as a search return, not that its results were opened.
// Other messages give false.
bool TMainForm::HandleCopyDataMessage(const platform::TCopyDataMessage& message) {
  std::string fileName;
  if (!fs::TryExtractFileSearchReturnRequestFileName(&message, fileName)) return false;
  // Until start-up is complete the request is only remembered, because opening it needs a pane to
  // show it in.
  if (!FStartupComplete) RememberPendingReturnRequest(fileName);
  else Guarded([&] { HandleFileSearchReturnRequestFile(fileName); });
  return true;
}

void TMainForm::ProcessPendingFileSearchReturnRequests() {
  // A listed file that has gone by the time its turn comes does no harm, as the handler returns
  // quietly when nothing stands at the name.
  for (const std::string& file : fs::TTarvonFileSearchReturnContract::ListPendingRequestFiles())
    HandleFileSearchReturnRequestFile(file);
}

// Opens one returned request in the preferred pane and brings the window forward. The name and
// type are checked before the file is taken, because taking it also deletes it.
void TMainForm::HandleFileSearchReturnRequestFile(const std::string& requestFileName) {
  if (Trim(requestFileName).empty()) return;
  FPendingFileSearchReturnRequestFileName.clear();
  // A link is not followed: a desk writes its request as a file.
  const TItemIdentity::TType type = LocalItemIdentity(requestFileName).Type;
  // Tested before the name, so that a request already taken elsewhere ends without a message.
  if (type == TItemIdentity::TType::None) return;
  if (!LooksLikeReturnRequestFile(requestFileName) || type != TItemIdentity::TType::File) {
    SetStatusText("Ignored returned results: " + requestFileName + " is not a search-result request file.");
    return;
  }
  // From here on the request is used up. The returns below, for a request without a target or a
  // window without a pane, do not bring it back.
  const fs::TTarvonFileSearchReturnRequest request =
      fs::TTarvonFileSearchReturnContract::TakeRequestFile(requestFileName);

  const std::string label = Trim(request.DisplayLabel);
  TStringArray paths;
  for (const std::string& path : request.Paths) paths.push_back(NormalizeReturnedPath(path));
  std::string target = NormalizeReturnedPath(request.TargetPath);
  // A request may name only its results; the first of them then serves as the target.
  if (target.empty() && !paths.empty()) target = Trim(paths.front());
  if (target.empty()) return;

  const std::string paneId = PreferredFilePaneId();
  TPaneDockForm* pane = FindPaneControl(paneId);
  if (!pane) return;
  // Two or more paths are shown as a result list with the target passed along. A single one is
  // gone to directly: a folder is opened, while "/data/in/a.txt" opens "/data/in" and selects the
  // file there.
  if (paths.size() >= 2) {
    pane->ShowSearchResults(label.empty() ? "File Search Results" : label, paths, target);
  } else if (DirectoryExists(target)) {
    pane->OpenPath(target);
  } else {
    const std::string parent = ExtractFileDir(target);
    if (!parent.empty()) pane->OpenPath(parent);
    pane->SelectPathEntry(target);
  }
  SyncSourceFromControl(paneId);
  // Only a minimised window is restored, since showNormal would also shrink a maximised one.
  if (isMinimized()) showNormal();
  show();
  raise();
  FocusPaneControl(paneId);
  activateWindow();
  SetStatusText("Returned from File Search.");
}

// File search ----------------------------------------------------------------

void TMainForm::HandlePaneRequestFileSearch(const std::string& paneId, bool metadata) {
  TPaneDockForm* pane = FindPaneControl(paneId);
  if (!pane) return;
  SyncSourceFromControl(paneId);
  // The selection may be empty. The pane's current path is passed along with it in both cases
  // below.
  const TFileEntryArray entries = pane->GetSelectedEntries();
  if (metadata) {
    TTarvonFileSearchIntegration::EditMetadata(entries, pane->CurrentPath());
    FStartingStatusText = "Opening File Search metadata editor...";
  } else {
    TTarvonFileSearchIntegration::SearchInFileSearch(entries, pane->CurrentPath());
    FStartingStatusText = "Opening File Search search...";
  }
  // The desk's process runs now; the text goes at the next timer tick.
  SetStatusText(FStartingStatusText);
}

// Settles one side of a compare. A single selected entry gives its own path; with nothing selected
// the pane's location is used, provided that it is local and exists. More than one entry throws,
// and so does a pane that cannot be found, since its path is then empty.
std::string TMainForm::ResolveComparePathForPane(const std::string& paneId, const TFileEntryArray& entries) const {
  if (entries.size() > 1)
    throw EError("Select at most one file or folder per pane, or select exactly two items in one pane.");
  if (entries.size() == 1) return entries.front().FullPath;
  TPaneDockForm* pane = FindPaneControl(paneId);
  const std::string path = pane ? Trim(pane->CurrentPath()) : std::string();
  if (path.empty() || !TLocation::Parse(path).IsLocal() || (!DirectoryExists(path) && !FileExists(path)))
    throw EError("The pane location is not available for compare.");
  return path;
}

// Compares two entries of this pane, or one side from this pane with one from the pane visited
// last. Problems with the selection are thrown as EError with a text meant for the user.
void TMainForm::HandlePaneRequestCompareInTwainer(const std::string& paneId) {
  TPaneDockForm* pane = FindPaneControl(paneId);
  if (!pane) return;
  SyncSourceFromControl(paneId);
  const TFileEntryArray entries = pane->GetSelectedEntries();
  // Exactly two selected entries are a complete pair, so no second pane is needed. Three or more
  // go on and are refused by ResolveComparePathForPane, provided that another pane is found.
  if (entries.size() == 2) {
    TTarvonDiffIntegration::CompareSelection(entries, pane->CurrentPath());
    SetStatusText("Opening Twainer for two selected items...");
    return;
  }
  const std::string other = FindMostRecentlyVisitedOtherFilePaneId(paneId);
  if (other.empty())
    throw EError("Open or focus another file pane first, or select two files/folders in the current pane.");
  SyncSourceFromControl(other);
  // The pane that asked is the left side, the other pane the right.
  const std::string left = ResolveComparePathForPane(paneId, entries);
  // The control is there without a test, because the search for the other pane returns only panes
  // with a visible control.
  const std::string right = ResolveComparePathForPane(other, FindPaneControl(other)->GetSelectedEntries());
  TTarvonDiffIntegration::ComparePaths(left, right, false);
  SetStatusText("Opening Twainer compare...");
}

// AI assistant ---------------------------------------------------------------

void TMainForm::HandlePaneRequestAI(const std::string& paneId, bool includeSelectedFile) {
  RefreshAppSettings();  // a key another window saved counts
  if (!HasAnyAIProvider(FAppSettings)) {
    ShowMessageBox(this, QMessageBox::Information, "AI unavailable",
                   "Add an OpenAI or Gemini API key in Settings first.");
    OpenSettingsDialog("");
    return;
  }
  TPaneDockForm* pane = FindPaneControl(paneId);
  const std::string folder = pane ? Trim(pane->CurrentPath()) : std::string();
  // The answer is written into this folder after the request, so a location that cannot take a
  // file is refused before anything is sent. A path with "::" points into an archive and is not a
  // real directory.
  if (folder.empty() || folder.find("::") != std::string::npos || !DirectoryExists(folder)) {
    ShowMessageBox(this, QMessageBox::Information, "AI unavailable",
                   "The current pane must point to a real directory so the AI response can be saved there.");
    return;
  }
  std::string file;
  if (includeSelectedFile) {
    const TFileEntryArray entries = pane->GetSelectedEntries();
    if (entries.empty()) {
      ShowMessageBox(this, QMessageBox::Information, "No selection",
                     "Select one file first, or use Alt+I to ask without file context.");
      return;
    }
    // Only the first selected entry is used, however many there are.
    file = entries.front().FullPath;
    if (entries.front().Kind != TItemKind::ikFile || file.find("::") != std::string::npos || !FileExists(file)) {
      ShowMessageBox(this, QMessageBox::Information, "Unsupported selection",
                     "Ctrl+I currently sends one real file on disk, not a directory or ZIP entry.");
      return;
    }
  }
  TAIProvider provider = TAIProvider::apOpenAI;
  std::string prompt;
  // Provider and prompt are filled in by the dialog; when it returns false, nothing is sent.
  if (!ExecuteAIPromptDialog(AvailableAIProviders(FAppSettings), file, includeSelectedFile, provider, prompt)) return;
  // The request and the reading of the answer run on a thread of their own;
  // the window keeps drawing behind a busy box whose Cancel stops the request.
  struct TQuery {
    // The worker writes the result, the error and the answered flag, and the window reads them
    // only after the wait has ended, so these need no lock.
    TAIResult Result;
    std::string Error;
    bool Answered = false;
    // Atomic because the window sets it while the worker is polling it.
    std::atomic<bool> Cancelled {false};
  };
  // Shared by this method, the Cancel handler and the worker, so the record lives as long as the
  // last of them needs it.
  auto query = std::make_shared<TQuery>();
  // The answer is saved into the folder and told: the window's close waits for both.
  const std::shared_ptr<void> hold = FCloseHold->Hold("the AI request and the save of its answer");
  // The worker gets its own copy, as FAppSettings can change while the window keeps handling
  // events.
  const TTarvonAppSettings settings = FAppSettings;
  // Equal limits of 0 and 0 make Qt show a moving bar without a percentage.
  QProgressDialog busy(Q("Waiting for " + AIProviderDisplayName(provider) + "..."), "Cancel", 0, 0, this);
  busy.setWindowTitle("Ask AI");
  busy.setWindowModality(Qt::WindowModal);
  // Shows the box at once; by default QProgressDialog waits a few seconds first.
  busy.setMinimumDuration(0);
  // Cancel only raises a flag, which the request sees through the callback it is given. The wait
  // below still lasts until the worker returns.
  connect(&busy, &QProgressDialog::canceled, &busy, [query] { query->Cancelled = true; });
  QEventLoop wait;
  struct TDone {};
  platform::RunInBackground<TDone>(
      &wait,
      [query, settings, provider, prompt, file, includeSelectedFile](TDone&) {
        query->Answered = ExecuteAIQuery(settings, provider, prompt, file, includeSelectedFile, query->Result,
                                         query->Error, [query] { return query->Cancelled.load(); });
      },
      [&wait](const TDone&) { wait.quit(); });
  busy.show();
  // Nothing below runs until the worker's completion call quits this loop. That order is what
  // makes it right to read the shared record without a lock.
  wait.exec();
  busy.hide();
  TAIResult result = query->Result;
  std::string error = query->Error, savedPath;
  const bool answered = query->Answered;
  // The save is tried only for an answered request. The same error text then carries either the
  // failed request or the failed save.
  const bool saved = answered && SaveAIResultToDirectory(folder, result, savedPath, error);
  // Tested before the save result, because that is false here as well and would report the wrong
  // failure.
  if (!answered) {
    ShowMessageBox(this, QMessageBox::Critical, "AI request failed", error);
    return;
  }
  if (!saved) {
    ShowMessageBox(this, QMessageBox::Critical, "Save failed", error);
    return;
  }
  // Lists the folder again so that the saved answer appears in the pane.
  pane->RefreshCurrentLocation();
  SetStatusText("AI response saved to " + savedPath);
  ShowMessageBox(this, QMessageBox::Information, "AI complete", "Saved: " + savedPath);
}

// Update check ---------------------------------------------------------------

void TMainForm::StartAutoUpdateCheck() {
  // The result of the last update is told first, before a new check writes its own status text.
  ShowLastUpdateOutcome();
  if (FAppSettings.AutoUpdateEnabled) CheckForUpdates(true);
}

void TMainForm::ShowLastUpdateOutcome() {
  // The apply script runs after this program has closed; what became of it
  // is told at the next start.
  bool success = false;
  std::string message;
  // False means that there is no outcome to tell, and the start goes on without a message.
  if (!TakeLastUpdateOutcome(UpdateOutcomeFile(), success, message)) return;
  SetStatusText((success ? "Update: " : "Update failed: ") + message);
  if (success)
    ShowMessageBox(this, QMessageBox::Information, "Update", message);
  else
    ShowMessageBox(this, QMessageBox::Critical, "Update Failed",
                   message +
                       "\r\n\r\nThe log is apply-update.log beside the "
                       "downloaded package in the temporary folder.");
}

void TMainForm::CheckForUpdates(bool silent) {
  // A package being checked for its apply counts as a check still running.
  if (FUpdateCheckInProgress || FUpdateApplyPreparing) {
    // A silent check gives way without a word; only a check the user asked for is answered.
    if (!silent) ShowMessageBox(this, QMessageBox::Information, "Update Check", "An update check is already running.");
    return;
  }
  // Kept in a member because the result comes later, through HandleUpdateCheckCompleted, which
  // needs to know whether to show boxes.
  FSilentUpdateCheck = silent;
  // Set before the thread starts, so that even a very quick result finds it set and clears it.
  FUpdateCheckInProgress = true;
  SetStatusText("Checking for updates...");
  // The pointer turns null when the window is destroyed, and a result that comes after that is
  // dropped.
  QPointer<TMainForm> self(this);
  TTarvonUpdateCheckThread::Create(FAppSettings, [self](const TUpdateCheckResult& result, const std::string& error) {
    if (self) self->Guarded([&] { self->HandleUpdateCheckCompleted(result, error); });
  });
}

void TMainForm::HandleUpdateCheckCompleted(const TUpdateCheckResult& result, const std::string& errorMessage) {
  // Cleared before any of the returns below, so that each outcome, a failure included, lets the
  // next check start.
  FUpdateCheckInProgress = false;
  if (!errorMessage.empty()) {
    // A silent check reports its failure in the status bar only.
    if (!FSilentUpdateCheck) ShowMessageBox(this, QMessageBox::Critical, "Update Check", errorMessage);
    SetStatusText("Update check failed: " + errorMessage);
    return;
  }
  // Comes before the test for a mere update, as a package already downloaded can be applied at
  // once. The question is asked even after a silent check.
  if (result.DownloadedPackage && !Trim(result.DownloadedZipPath).empty()) {
    FPendingUpdateZipPath = Trim(result.DownloadedZipPath);
    std::string text = Trim(result.Message);
    if (text.empty()) text = "An update package is ready to apply.";
    SetStatusText(text);
    PromptApplyDownloadedUpdate(FPendingUpdateZipPath, text + "\r\n\r\nAvailable version: " +
                                                           result.AvailableVersion + "\r\nInstalled version: " +
                                                           TarvonVersionText);
    return;
  }
  // An update without a package is only announced: a box for a check the user asked for, and the
  // status bar in both cases.
  if (result.HasUpdate) {
    std::string text = Trim(result.Message);
    if (text.empty()) text = "An update is available.";
    text += "\r\nAvailable version: " + result.AvailableVersion + "\r\nInstalled version: " + TarvonVersionText;
    if (!result.ReleaseNotes.empty()) text += "\r\n\r\n" + result.ReleaseNotes;
    if (!FSilentUpdateCheck) ShowMessageBox(this, QMessageBox::Information, "Update Available", text);
    SetStatusText("Update available.");
    return;
  }
  if (!FSilentUpdateCheck) {
    std::string text = Trim(result.Message);
    ShowMessageBox(this, QMessageBox::Information, "Update Check",
                   text.empty() ? "Tarvon is already up to date." : text);
  }
  // Reached when there is neither an error nor an update; the service's own message is preferred
  // to the fixed text.
  SetStatusText(Trim(result.Message).empty() ? "No updates available." : result.Message);
}

void TMainForm::PromptApplyDownloadedUpdate(const std::string& zipPath, const std::string& message) {
  const std::string text = (message.empty() ? std::string("An update package was downloaded.") : message) +
                           "\r\n\r\nApply the update now? Tarvon will close and restart after the upgrade.";
  // Any answer but Yes leaves things as they are: FPendingUpdateZipPath keeps the path and no
  // script is started.
  if (ShowMessageBox(this, QMessageBox::Question, "Apply Update", text, QMessageBox::Yes | QMessageBox::No) !=
      QMessageBox::Yes)
    return;
  ApplyDownloadedUpdate(zipPath);
}

void TMainForm::ApplyDownloadedUpdate(const std::string& zipPath) {
  // Verifying a package of up to 256 MB and having unzip test it take
  // seconds: they run beside the window, which hears the outcome by a queued
  // call and only then starts the script and closes.
  struct TPrepared {
    // Filled by the worker and handed to the window when it is done. Ready stays false if the
    // preparation throws.
    bool Ready = false;
    std::string Script, Error;
  };
  // Holds off CheckForUpdates until the outcome is in, so that no new check runs beside a package
  // being examined.
  FUpdateApplyPreparing = true;
  SetStatusText("Checking the update package...");
  // Determined once, so that the script is prepared for and started with the same target.
  const TUpdateApplyTarget target = RunningProgramUpdateTarget();
  platform::RunInBackground<TPrepared>(
      this,
      [settings = FAppSettings, zipPath, target](TPrepared& prepared) {
        // An exception must not leave the worker. Its text is carried to the window and shown
        // there like any other failure.
        try {
          prepared.Ready = PrepareUpdateLaunch(settings, zipPath, target, prepared.Script, prepared.Error);
        } catch (const std::exception& e) {
          prepared.Error = e.what();
        }
      },
      [this, zipPath, target](const TPrepared& prepared) {
        Guarded([&] {
          // Cleared first, so that after a failure a new check is possible again.
          FUpdateApplyPreparing = false;
          // A copy, because the outcome is const and StartUpdateScript may replace the text with
          // its own error.
          std::string error = prepared.Error;
          // The script starts only if the preparation succeeded; either failure ends in the same
          // box below.
          if (prepared.Ready && StartUpdateScript(prepared.Script, zipPath, target, error)) {
            SetStatusText("Applying update and restarting...");
            // The script does its work once this program has closed, so the window closes only
            // after the start has succeeded. On failure it stays open.
            close();
            return;
          }
          ShowMessageBox(this, QMessageBox::Critical, "Apply Update", error);
          SetStatusText("Update apply failed: " + error);
        });
      });
}

}  // namespace tarvon::t3

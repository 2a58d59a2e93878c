// The desk window's command line and start-up: the launch request from
// Tarvon (or the paths given), and the short start-up that runs one step per
// timer tick once the window is shown, then runs the launch search or opens
// the metadata editor for the paths.
#include "FileSearchMainForm.h"

#include "UiDeskText.h"
#include "base/PathFields.h"
#include "base/AppDirs.h"
#include "base/ExceptionGuard.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/TempFiles.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

namespace tarvon::fs {

// An argument list without a launch request is taken as plain paths. With a request, the paths
// stored in it replace those given beside it: "/a --tarvon-request r.json" ends with the paths of
// r.json alone.
void TFileSearchMainForm::LoadLaunchRequestFromCommandLine(const std::vector<std::string>& arguments) {
  std::string launchFile;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // The option counts only when a value follows it; as the last argument it falls through and is
    // listed as a path. If it is given twice, the later file wins.
    if (EqualsIgnoreCase(arguments[i], "--tarvon-request") && i + 1 < arguments.size()) {
      launchFile = arguments[++i];
      continue;
    }
    paths.push_back(arguments[i]);
  }
  if (!launchFile.empty()) {
    FStartupRequest = TUiLaunchRequestContract::LoadFromFile(launchFile);
    // Removal comes after the load, because the request now lives in FStartupRequest and the file
    // is not read again here.
    RemoveHandedOverTempFile(launchFile, kUiLaunchRequestFilePrefix);
    paths = FStartupRequest.Paths;
  }
  // The box keeps the bytes of the paths it shows.
  SetPathLines(FPathsMemo, paths);
  if (launchFile.empty()) return;
  if (FStartupRequest.Mode == ulmSearch) {
    FNameSearchBox->setText(Q(Trim(FStartupRequest.NameQueryText)));
    FContentSearchBox->setText(Q(Trim(FStartupRequest.ContentQueryText)));
  }
}

void TFileSearchMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt sends a show event each time the window is shown again, so this flag keeps the start-up to
  // a single run.
  if (FDeferredStartupQueued) return;
  FDeferredStartupQueued = true;
  SetStatus(Pick("Preparing Ordane...", "Preparing File Search..."));
  FStartupTimer->start();
}

void TFileSearchMainForm::NormalizeStartupBasePath() {
  std::string path = FStartupRequest.BasePath;
  if (path.empty()) return;
  // Dropping only the "~" keeps the slash: "~/docs" becomes the home folder plus "/docs". A form
  // such as "~name/docs" is not expanded here.
  if (StartsWith(path, "~/") || path == "~") path = HomeDir() + path.substr(1);
  path = ExpandFileName(path);
  // A base path that names a file is narrowed to its folder; one that is no folder after that
  // becomes empty.
  if (FileExists(path)) path = ExtractFileDir(path);
  FStartupRequest.BasePath = DirectoryExists(path) ? StripTrailingSlash(path) : "";
}

void TFileSearchMainForm::HandleStartupTimer() {
  // The timer is stopped before the step and started again only after it succeeds, so ticks can't
  // overlap a slow step and control returns to the event loop between steps.
  FStartupTimer->stop();
  const bool ok = RunGuarded(
      [this] {
        switch (FDeferredStartupStep) {
          case 0:
            NormalizeStartupBasePath();
            UpdateSearchContext();
            SetStatus("Loading indexed roots...");
            LoadRootsFromHost();
            break;
          case 1:
            SetStatus("Checking current scope...");
            // The answer is kept in a field because FinalizeDeferredStartup, two ticks later,
            // chooses its message by it.
            FDeferredStartupStartedIndexing = EnsureBasePathIndexedIfNeeded();
            if (FDeferredStartupStartedIndexing) {
              FLastScanState = fsssRunning;
              FScanStatusLabel->setText("Scan status: background indexing started for the current Tarvon path.");
              FScanTimer->start();
            } else {
              LoadScanStatusFromHost(false);
            }
            break;
          case 2:
            SetStatus("Refreshing runtime status...");
            LoadRuntimeStatusFromHost(false);
            if (FKeepRuntimeRunningInBackground && !FLastRuntimeStateActive && HasEnabledRoots()) HandleStartRuntime();
            break;
          default:
            if (kOrdane) LoadItemDetailsFromHost();
            FStartupDone = true;
            FinalizeDeferredStartup();
            return;
        }
        // A step that throws never gets here: the counter stays put, the timer stays stopped and
        // the remaining steps, FinalizeDeferredStartup among them, are skipped.
        ++FDeferredStartupStep;
        FStartupTimer->start();
      },
      [this](const std::string& message) {
        SetStatus("Startup warning: " + message);
        SetSummary(
            "The UI is open, but the host could not finish initial loading. You can still adjust paths, roots, or "
            "retry search/status actions.");
      });
  // A failed start-up also counts as done, so the window doesn't stay in its starting state.
  if (!ok) FStartupDone = true;
}

void TFileSearchMainForm::FinalizeDeferredStartup() {
  SetStatus(Pick("Ordane ready.", "File Search ready."));
  if (FAutoOpened) return;
  if (FStartupRequest.Mode == ulmSearch) {
    FAutoOpened = true;
    const bool hasQuery = !NameText().empty() || !ContentText().empty();
    if (FDeferredStartupStartedIndexing || FLastScanState == fsssRunning) {
      SetStatus("Search ready.");
      SetSummary(hasQuery ? "Searching the current Tarvon path immediately while background indexing improves future "
                            "results."
                          : "The current Tarvon path is indexing in the background. Start typing in Files to search "
                            "this scope immediately.");
    } else {
      FPendingStartupSearch = false;
    }
    if (hasQuery) Guarded([this] { HandleSearch(); });
    if (FNameSearchBox->isEnabled()) {
      // With the selection cleared and the cursor at the end, typing extends the query from the
      // launch request instead of replacing it.
      FNameSearchBox->deselect();
      FNameSearchBox->setCursorPosition(FNameSearchBox->text().size());
      FNameSearchBox->setFocus();
    }
    return;
  }
  // Reached for each mode other than search, so also for a start with plain paths. Without paths
  // nothing opens and FAutoOpened stays false.
  if (!CollectPaths().empty()) {
    FAutoOpened = true;
    RunGuarded([this] { HandleEditMetadata(); },
               [this](const std::string& message) { ShowErrorBox("Metadata editor", message); });
  }
}

}  // namespace tarvon::fs

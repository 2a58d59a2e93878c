#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QWidget>

#include "UiLaunchRequestUnit.h"
#include "filesearch/sharedcore/FsBuild.h"
#include "filesearch/sharedcore/FsIndexingTypes.h"
#include "filesearch/sharedcore/FsSearchTypes.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;

namespace tarvon {
class TCloseHold;
}

namespace tarvon::fs {

class TUiIndexingFlow;
class TUiMetadataFlow;
class TUiResultPreview;
class TUiSearchFlow;

// The one window of a search desk: a "Search" tab (query boxes, ranked
// results, details of the selected result) and a second tab with the indexed
// roots, the scan and runtime status, the background-runtime preference and a
// box of paths for editing metadata by hand. Every index operation runs the
// build's worker through the flows; a search of an existing launch folder runs
// live in this process. After the first show a short start-up runs one step
// per timer tick (roots, scope, runtime status, launch action), so the window
// is painted before the first worker run.
//
// Main thread only. Handlers are public so that tests can drive the window
// the way its buttons and keys do; errors that a handler raises go to the
// error box, as they would from a button.
class TFileSearchMainForm : public QWidget {
  Q_OBJECT
public:
  // Reads the desk settings and the command line (arguments without the
  // program name). Throws EError when the settings file or a named launch
  // file cannot be read.
  explicit TFileSearchMainForm(const std::vector<std::string>& arguments, QWidget* parent = nullptr);
  ~TFileSearchMainForm() override;

  // For a window that closes: its search and its preview's worker run are
  // cancelled (their workers killed), and this waits at most timeout for
  // them to end. False when one is still held up (in a system call that
  // does not return); the caller then ends the process without destroying
  // the window, which would wait for it. Main thread.
  bool FinishBackgroundWork(std::chrono::milliseconds timeout);

  // The root dialog; tests replace it. Returns true when the root was edited.
  std::function<bool(TFSIndexedRoot& root)> ExecuteRootDialog;

  // Start-up.
  void HandleStartupTimer();
  // Start-up done, its search included.
  bool StartupFinished() const { return FStartupDone && !SearchRunning(); }

  // Search tab.
  void UpdateSearchContext();
  // Runs the search on its own thread while the window goes on answering;
  // the results are shown when it ends. A search asked for while one runs
  // runs after it, with the texts of that moment, and the older results are
  // dropped.
  void HandleSearch();
  bool SearchRunning() const { return FSearchThread.joinable(); }
  void HandleRefreshStatus();
  void HandleIndexBasePath();
  void HandleResultSelectionChange();
  const TFSSearchResultItem* CurrentSearchResult() const;
  void HandleOpenSelectedResult();
  void HandleOpenAllResultsInTarvon();
  void ViewSelectedResults();
  void HandleEditSelectedResultMetadata();
  std::vector<std::string> CollectSelectedResultPaths() const;

  // Roots, scan and runtime.
  void LoadRootsFromHost();
  void SaveRootsToHost(bool showErrors);
  void EnsureIndexedRootForPath(const std::string& basePath);
  bool EnsureBasePathIndexedIfNeeded();
  bool IsBasePathIndexed(const std::string& basePath) const;
  bool HasEnabledRoots() const;
  void HandleAddRoot();
  void HandleEditRoot();
  void HandleToggleRoot();
  void HandleRemoveRoot();
  void LoadScanStatusFromHost(bool refreshSearchOnCompletion);
  void LoadRuntimeStatusFromHost(bool refreshSearchOnIdle);
  void HandleScan();
  void HandleStartRuntime();
  void HandleStopRuntime();
  void HandleScanTimer();
  void HandleKeepRuntimeRunningInBackgroundChange();

  // Manual paths.
  std::vector<std::string> CollectPaths() const;
  void HandleEditMetadata();

  // Root-list helpers, public for tests.
  // Cleans a root list in place, the later of two roots for one folder
  // winning; a root whose folder is missing stays. True when it changed.
  static bool SanitizeRootsInList(std::vector<TFSIndexedRoot>& roots);
  // "[on] /data (R H)", with " - missing" when the folder is not there.
  static std::string RootLine(const TFSIndexedRoot& root);

  // What tests look at.
  const TUiLaunchRequest& StartupRequest() const { return FStartupRequest; }
  const std::vector<TFSIndexedRoot>& Roots() const { return FRoots; }
  const TFSSearchResponse* SearchResponse() const { return FSearchResponse.get(); }
  QLineEdit* NameSearchBox() const { return FNameSearchBox; }
  QLineEdit* ContentSearchBox() const { return FContentSearchBox; }
  QListWidget* ResultsListBox() const { return FResultsListBox; }
  QListWidget* RootListBox() const { return FRootListBox; }
  QPlainTextEdit* PathsMemo() const { return FPathsMemo; }
  QLabel* StatusLabel() const { return FStatusLabel; }
  QLabel* SearchSummaryLabel() const { return FSearchSummaryLabel; }
  QLabel* ScanStatusLabel() const { return FScanStatusLabel; }
  QLabel* RuntimeStatusLabel() const { return FRuntimeStatusLabel; }
  QLabel* ResultDetailsLabel() const { return FResultDetailsLabel; }
  QPlainTextEdit* ExtractedDetailsMemo() const { return FExtractedDetailsMemo; }
  TUiResultPreview* ResultPreview() const { return FResultPreview; }
  QCheckBox* KeepRuntimeCheckBox() const { return FKeepRuntimeRunningInBackgroundCheckBox; }
  QTimer* ScanTimer() const { return FScanTimer; }
  QTabWidget* PageControl() const { return FPageControl; }
  TUiIndexingFlow& IndexingFlow();

protected:
  void showEvent(QShowEvent* event) override;
  // Closing the window ends the work it started in this process (a scan or
  // the runtime it started belongs to the worker and goes on).
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void BuildUI();
  void LoadLaunchRequestFromCommandLine(const std::vector<std::string>& arguments);
  void FinalizeDeferredStartup();
  void NormalizeStartupBasePath();
  std::string BuildSearchScopeText() const;
  std::string NameText() const;
  std::string ContentText() const;
  std::string BasePath() const;
  void BindSearchResults();
  void FinishSearch(std::shared_ptr<TFSSearchResponse> response, const std::string& error);
  void UpdateResultDetails();
  void LoadItemDetailsFromHost();
  void BindRoots();
  TFSIndexedRoot* CurrentRoot();
  TUiSearchFlow& SearchFlow();
  TUiMetadataFlow& MetadataFlow();
  void ShowErrorBox(const std::string& title, const std::string& message);
  void SetStatus(const std::string& text);
  void SetSummary(const std::string& text);
  // Runs a handler the way the event loop would: an error goes to the error box.
  void Guarded(const std::function<void()>& handler);

  bool FAutoOpened = false;
  QLabel* FBodyStatusLabel = nullptr;
  bool FKeepRuntimeRunningInBackground = true;
  QCheckBox* FKeepRuntimeRunningInBackgroundCheckBox = nullptr;
  bool FDeferredStartupQueued = false;
  bool FDeferredStartupStartedIndexing = false;
  int FDeferredStartupStep = 0;
  bool FStartupDone = false;
  QPlainTextEdit* FExtractedDetailsMemo = nullptr;
  TUiResultPreview* FResultPreview = nullptr;
  QLineEdit* FContentSearchBox = nullptr;
  std::unique_ptr<TUiIndexingFlow> FIndexingFlow;
  int FLastExtractionPendingCount = 0;
  int FLastRuntimeQueueCount = 0;
  bool FLastRuntimeStateActive = false;
  TFSScanState FLastScanState = fsssIdle;
  std::unique_ptr<TUiMetadataFlow> FMetadataFlow;
  bool FPendingStartupSearch = false;
  QPlainTextEdit* FPathsMemo = nullptr;
  QPushButton* FIndexBasePathButton = nullptr;
  QWidget* FLibraryTab = nullptr;
  QTabWidget* FPageControl = nullptr;
  QLabel* FResultDetailsLabel = nullptr;
  QListWidget* FResultsListBox = nullptr;
  QListWidget* FRootListBox = nullptr;
  std::vector<TFSIndexedRoot> FRoots;
  // The roots as the worker last answered with them: a save sends what
  // changed from these, so that another desk's change meanwhile stays.
  std::vector<TFSIndexedRoot> FStoredRoots;
  QLabel* FRuntimeStatusLabel = nullptr;
  QLabel* FScanStatusLabel = nullptr;
  QTimer* FScanTimer = nullptr;
  QLineEdit* FNameSearchBox = nullptr;
  QPushButton* FSearchButton = nullptr;
  QWidget* FSearchTab = nullptr;
  QLabel* FSearchScopeLabel = nullptr;
  QLabel* FSearchSummaryLabel = nullptr;
  std::unique_ptr<TUiSearchFlow> FSearchFlow;
  std::thread FSearchThread;  // the running search; joined when its results arrive
  std::atomic<bool> FSearchEnded{false};  // the running search's thread has nothing left to do
  bool FSearchAgain = false;  // asked for while a search ran
  bool FClosing = false;      // the window was closed: nothing new starts, results are dropped
  // Metadata saves under way, which a close waits for.
  std::unique_ptr<TCloseHold> FCloseHold;
  std::unique_ptr<TFSSearchResponse> FSearchResponse;
  TUiLaunchRequest FStartupRequest;
  QLabel* FStatusLabel = nullptr;
  QTimer* FStartupTimer = nullptr;
};

}  // namespace tarvon::fs

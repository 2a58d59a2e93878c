#include "VersionMainForm.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>
#include <utility>

#include "base/Errors.h"
#include "base/ExceptionGuard.h"
#include "platform/BackgroundRun.h"
#include "base/FileIo.h"
#include "base/Json.h"
#include "base/Strings.h"
#include "VrUiCredentialProfileDialog.h"
#include "VrUiText.h"

namespace tarvon::vr {

namespace {

using namespace vrui;
using platform::RunInBackground;

// A row choice: a new current row, or a click on the row that is already
// current (a person clicks a highlighted history to load its versions). The
// press that changes the row is not counted twice.
void OnRowChosen(QListWidget* list, QObject* context, std::function<void()> handler) {
  auto changedByPress = std::make_shared<bool>(false);
  QObject::connect(list, &QListWidget::currentRowChanged, context, [changedByPress, handler] {
    *changedByPress = QApplication::mouseButtons() != Qt::NoButton;
    handler();
  });
  QObject::connect(list, &QListWidget::itemPressed, context, [changedByPress, handler] {
    if (std::exchange(*changedByPress, false)) return;
    handler();
  });
}

const char* const kDetailsPrompt = "Select a version, then click \"Load Version Details\".";

}  // namespace

std::string FindTarvonRequestFileName(const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
    if (EqualsIgnoreCase(arguments[i], "--tarvon-version-request")) return arguments[i + 1];
  return "";
}

struct TVersionMainForm::TDetailsResult {
  std::int64_t SnapshotId = 0;
  std::unique_ptr<TVrVersionDetailsResponse> Response;
  std::string ErrorMessage;
};

struct TVersionMainForm::TRuntimeResult {
  bool ResetEvents = false;
  std::int64_t AfterEventId = 0;
  std::unique_ptr<TVrRuntimeStatusResponse> Status;
  std::unique_ptr<TVrRuntimeEventsResponse> Events;
  std::string ErrorMessage;
};

TVersionMainForm::TVersionMainForm(const TVrWorkerClientOptions& workerOptions, QWidget* parent)
    : QWidget(parent), FWorkerOptions(workerOptions) {
  setWindowTitle("Version Manager");
  resize(980, 860);
  BuildUI();
}

TVersionMainForm::~TVersionMainForm() = default;

template <class F>
void TVersionMainForm::Guard(F&& fn) {
  RunGuarded(std::forward<F>(fn), [this](const std::string& message) { ShowError("VorrelDesk", message); });
}

void TVersionMainForm::ShowError(const std::string& caption, const std::string& text) {
  if (OnShowError) OnShowError(caption, text);
  else QMessageBox::critical(this, Q(caption), Q(text));
}

void TVersionMainForm::SetStatus(const std::string& text) { FStatusLabel->setText(Q(text)); }

TVrUiSnapshotFlow& TVersionMainForm::Flow() {
  if (!FSnapshotFlow) FSnapshotFlow = std::make_unique<TVrUiSnapshotFlow>(FWorkerOptions);
  return *FSnapshotFlow;
}

// ---------------------------------------------------------------- building

void TVersionMainForm::BuildUI() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(8);
  auto* intro = new QLabel(
      "Create and browse saved versions for one or more files or folders. The host owns capture, storage, and "
      "SQLite writes; this form focuses on version creation, review, and restore.",
      this);
  intro->setWordWrap(true);
  root->addWidget(intro);

  auto* middle = new QHBoxLayout();
  middle->setSpacing(8);
  middle->addWidget(BuildPathsPanel());
  middle->addWidget(BuildCreatePanel(), 1);
  middle->addWidget(BuildTrackedSetColumn());
  root->addLayout(middle, 1);
  root->addWidget(BuildHistoryPanel());

  FStatusLabel = new QLabel("Ready.", this);
  root->addWidget(FStatusLabel);
}

QWidget* TVersionMainForm::BuildPathsPanel() {
  auto* panel = new QWidget(this);
  panel->setFixedWidth(420);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel("Files and folders to version", panel));
  auto addButton = [&](const char* text, void (TVersionMainForm::*handler)()) {
    auto* button = new QPushButton(text, panel);
    connect(button, &QPushButton::clicked, this, [this, handler] { Guard([&] { (this->*handler)(); }); });
    layout->addWidget(button);
  };
  addButton("Add Files...", &TVersionMainForm::HandleAddFiles);
  addButton("Add Folder...", &TVersionMainForm::HandleAddFolder);
  addButton("Clear Paths", &TVersionMainForm::HandleClear);
  FPathsMemo = NewMemo(panel, false, false);
  layout->addWidget(FPathsMemo, 1);
  return panel;
}

QWidget* TVersionMainForm::BuildCreatePanel() {
  auto* panel = new QWidget(this);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* fields = new QWidget(panel);
  fields->setFixedHeight(232);
  auto* fieldLayout = new QVBoxLayout(fields);
  fieldLayout->setContentsMargins(0, 0, 0, 0);
  fieldLayout->addWidget(new QLabel("History name (optional)", fields));
  FVersionSetEdit = NewEdit(fields, "Leave blank to derive from the selected paths");
  FBranchEdit = NewEdit(fields, "Branch", "main");
  FVersionEdit = NewEdit(fields, "Version number");
  FLabelEdit = NewEdit(fields, "Optional label");
  for (QWidget* w : {static_cast<QWidget*>(FVersionSetEdit), static_cast<QWidget*>(FBranchEdit),
                     static_cast<QWidget*>(FVersionEdit), static_cast<QWidget*>(FLabelEdit)})
    fieldLayout->addWidget(w);
  fieldLayout->addWidget(new QLabel("Optional description", fields));
  FDescriptionMemo = NewMemo(fields, false, true);
  fieldLayout->addWidget(FDescriptionMemo, 1);
  layout->addWidget(fields);
  auto* create = new QPushButton("Create Version", panel);
  connect(create, &QPushButton::clicked, this, [this] { Guard([&] { HandleCreateSnapshot(); }); });
  layout->addWidget(create);
  layout->addWidget(new QLabel("Result", panel));
  FResultMemo = NewMemo(panel, true, false, "Create a version to see the host response here.");
  layout->addWidget(FResultMemo, 1);
  return panel;
}

QWidget* TVersionMainForm::BuildTrackedSetColumn() {
  // The column holds more rows than the window's height leaves it; it
  // scrolls rather than cutting off the editor's lower fields.
  auto* scroll = new QScrollArea(this);
  scroll->setFixedWidth(360 + scroll->verticalScrollBar()->sizeHint().width());
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* column = new QWidget(scroll);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);

  FTrackedSetListBox = new QListWidget(column);
  FTrackedSetListBox->setFixedHeight(110);
  OnRowChosen(FTrackedSetListBox, this, [this] { Guard([&] { HandleTrackedSetSelectionChange(); }); });
  layout->addWidget(FTrackedSetListBox);
  layout->addWidget(BuildRuntimePanel());

  auto* bar = new QWidget(column);
  bar->setFixedHeight(58);
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(0, 0, 0, 0);
  barLayout->setSpacing(2);
  QWidget* tabBefore = nullptr;
  auto addButton = [&](QWidget* parent, QBoxLayout* into, const char* text, int width,
                       void (TVersionMainForm::*handler)()) {
    auto* button = new QPushButton(text, parent);
    if (tabBefore) QWidget::setTabOrder(std::exchange(tabBefore, button), button);
    if (width > 0) button->setFixedWidth(width);
    connect(button, &QPushButton::clicked, this, [this, handler] { Guard([&] { (this->*handler)(); }); });
    into->addWidget(button, width > 0 ? 0 : 1);
  };
  addButton(bar, barLayout, "Reload", 70, &TVersionMainForm::HandleTrackedSetReload);
  addButton(bar, barLayout, "New", 55, &TVersionMainForm::HandleTrackedSetNew);
  addButton(bar, barLayout, "Save", 55, &TVersionMainForm::HandleTrackedSetSave);
  addButton(bar, barLayout, "Deactivate", 78, &TVersionMainForm::HandleTrackedSetDeactivate);
  addButton(bar, barLayout, "Create Version", 0, &TVersionMainForm::HandleTrackedSetSnapshot);
  layout->addWidget(bar);

  FTrackedSetEditor = std::make_unique<TVrUiTrackedSetEditor>(
      column, TVrUiTrackedSetCaptions{"Respect .gitignore (stored for capture rules)",
                                      "Auto-version enabled (stored only)",
                                      "Remote mirror root (optional for local, required for local_mirror)",
                                      "S3 endpoint, e.g. https://nyc3.digitaloceanspaces.com",
                                      "S3 bucket / Spaces bucket", "Auto debounce seconds"});
  for (QWidget* w : FTrackedSetEditor->SetControls()) layout->addWidget(w);
  layout->addWidget(FTrackedSetEditor->FProfileCombo);
  // Tab reaches the profile buttons straight after the profile they act on.
  tabBefore = FTrackedSetEditor->FProfileCombo;
  addButton(column, layout, "Reload Credential Profiles", 0, &TVersionMainForm::LoadCredentialProfilesFromHost);
  addButton(column, layout, "Save New Credential Profile", 0, &TVersionMainForm::HandleCredentialProfileCreate);
  addButton(column, layout, "Rotate Selected Credential Profile", 0,
            &TVersionMainForm::HandleCredentialProfileRotate);
  addButton(column, layout, "Deactivate Selected Credential Profile", 0,
            &TVersionMainForm::HandleCredentialProfileDeactivate);
  addButton(column, layout, "Manage Credential Profiles...", 0, &TVersionMainForm::HandleCredentialProfileManage);

  for (QWidget* w : FTrackedSetEditor->MirrorControls()) layout->addWidget(w);
  QPlainTextEdit* members = FTrackedSetEditor->FMembersMemo;
  members->setPlaceholderText("Tracked member paths, one per line");
  members->setMinimumHeight(120);
  layout->addWidget(members, 1);
  scroll->setWidget(column);
  return scroll;
}

QWidget* TVersionMainForm::BuildRuntimePanel() {
  auto* panel = new QWidget(this);
  panel->setFixedHeight(260);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QWidget(panel);
  bar->setFixedHeight(30);
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(0, 0, 0, 0);
  barLayout->setSpacing(2);
  auto addButton = [&](const char* text, int width, void (TVersionMainForm::*handler)()) {
    auto* button = new QPushButton(text, bar);
    if (width > 0) button->setFixedWidth(width);
    connect(button, &QPushButton::clicked, this, [this, handler] { Guard([&] { (this->*handler)(); }); });
    barLayout->addWidget(button, width > 0 ? 0 : 1);
  };
  addButton("Start RT", 78, &TVersionMainForm::HandleRuntimeStart);
  addButton("Stop RT", 78, &TVersionMainForm::HandleRuntimeStop);
  addButton("Refresh Runtime", 0, &TVersionMainForm::HandleRuntimeRefresh);
  layout->addWidget(bar);
  FRuntimeStatusMemo = NewMemo(panel, true, false, "Runtime status not loaded.");
  FRuntimeStatusMemo->setFixedHeight(114);
  layout->addWidget(FRuntimeStatusMemo);
  layout->addWidget(new QLabel("Runtime events", panel));
  FRuntimeEventMemo = NewMemo(panel, true, false, "Runtime events not loaded.");
  layout->addWidget(FRuntimeEventMemo, 1);
  FRuntimePollTimer = new QTimer(this);
  FRuntimePollTimer->setInterval(4000);
  connect(FRuntimePollTimer, &QTimer::timeout, this, [this] { Guard([&] { HandleRuntimePollTimer(); }); });
  return panel;
}

QWidget* TVersionMainForm::BuildHistoryPanel() {
  auto* panel = new QWidget(this);
  panel->setFixedHeight(330);
  auto* outer = new QVBoxLayout(panel);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout();
  row->setSpacing(8);

  auto* histories = new QWidget(panel);
  histories->setFixedWidth(310);
  auto* hLayout = new QVBoxLayout(histories);
  hLayout->setContentsMargins(0, 0, 0, 0);
  hLayout->addWidget(new QLabel("Histories", histories));
  auto* reloadHistories = new QPushButton("Reload Histories", histories);
  connect(reloadHistories, &QPushButton::clicked, this, [this] { Guard([&] { LoadVersionSetsFromHost(); }); });
  hLayout->addWidget(reloadHistories);
  FVersionSetListBox = new QListWidget(histories);
  OnRowChosen(FVersionSetListBox, this, [this] { Guard([&] { HandleVersionSetSelectionChange(); }); });
  hLayout->addWidget(FVersionSetListBox, 1);
  row->addWidget(histories);

  auto* versions = new QWidget(panel);
  versions->setFixedWidth(330);
  auto* vLayout = new QVBoxLayout(versions);
  vLayout->setContentsMargins(0, 0, 0, 0);
  vLayout->addWidget(new QLabel("Versions", versions));
  auto* reloadVersions = new QPushButton("Reload Versions", versions);
  connect(reloadVersions, &QPushButton::clicked, this, [this] { Guard([&] { LoadSnapshotsFromHost(); }); });
  vLayout->addWidget(reloadVersions);
  auto* loadDetails = new QPushButton("Load Version Details", versions);
  connect(loadDetails, &QPushButton::clicked, this, [this] { Guard([&] { BeginSnapshotDetailsLoad(); }); });
  vLayout->addWidget(loadDetails);
  FSnapshotListBox = new QListWidget(versions);
  OnRowChosen(FSnapshotListBox, this, [this] { Guard([&] { HandleSnapshotSelectionChange(); }); });
  vLayout->addWidget(FSnapshotListBox, 1);
  row->addWidget(versions);

  FSnapshotDetailsMemo = NewMemo(panel, true, false, "Select a history and version to view details.");
  row->addWidget(FSnapshotDetailsMemo, 1);
  outer->addLayout(row, 1);
  outer->addWidget(BuildRestoreBar());
  return panel;
}

QWidget* TVersionMainForm::BuildRestoreBar() {
  auto* bar = new QWidget(this);
  bar->setFixedHeight(98);
  auto* layout = new QVBoxLayout(bar);
  layout->setContentsMargins(0, 8, 0, 0);
  FSnapshotTargetCombo = new QComboBox(bar);
  layout->addWidget(FSnapshotTargetCombo);
  auto* row = new QHBoxLayout();
  FDestinationModeCombo = NewCombo(bar, {"Original location", "Alternate location"}, 1);
  FDestinationModeCombo->setFixedWidth(135);
  FConflictPolicyCombo = NewCombo(bar, {"Overwrite", "Skip", "Rename"}, 2);
  FConflictPolicyCombo->setFixedWidth(105);
  FAlternateDestinationEdit = NewEdit(bar, "Alternate destination root");
  row->addWidget(FDestinationModeCombo);
  row->addWidget(FConflictPolicyCombo);
  row->addWidget(FAlternateDestinationEdit, 1);
  auto addButton = [&](const char* text, int width, void (TVersionMainForm::*handler)()) {
    auto* button = new QPushButton(text, bar);
    button->setFixedWidth(width);
    connect(button, &QPushButton::clicked, this, [this, handler] { Guard([&] { (this->*handler)(); }); });
    row->addWidget(button);
  };
  addButton("Restore Version", 135, &TVersionMainForm::HandleRestoreSnapshot);
  addButton("Restore Target", 125, &TVersionMainForm::HandleRestoreTarget);
  addButton("Browse...", 90, &TVersionMainForm::HandlePickAlternateDestination);
  layout->addLayout(row);
  layout->addStretch(1);
  return bar;
}

// ---------------------------------------------------------------- launch

void TVersionMainForm::LoadTarvonLaunchRequest(const std::string& fileName) {
  if (Trim(fileName).empty() || !FileExists(fileName)) return;
  const Json root = ReadJsonFile(fileName);
  if (!root.is_object()) return;
  // Everything is read before anything changes, so a bad file leaves the
  // window as built.
  const std::string mode = JsonText(root, "mode");
  auto readId = [&](const char* name) -> std::int64_t {
    auto it = root.find(name);
    if (it == root.end() || it->is_null()) return 0;
    if (!it->is_number_integer()) throw EError(JsonMemberTypeMessage(name, "an integer"));
    return it->get<std::int64_t>();
  };
  const std::int64_t historyId = readId("focusHistoryId");
  const std::int64_t trackedSetId = readId("focusTrackedSetId");
  const bool hasPaths = root.contains("paths");
  std::vector<std::string> paths;
  if (hasPaths) {
    const Json& list = root["paths"];
    if (!list.is_array()) throw EError(JsonMemberTypeMessage("paths", "an array"));
    for (const Json& element : list) {
      if (!element.is_string()) throw EError(JsonMemberTypeMessage("paths", "an array of strings"));
      paths.push_back(element.get<std::string>());
    }
  }

  FLaunchMode = mode;
  FLaunchHistoryId = historyId;
  FLaunchTrackedSetId = trackedSetId;
  if (!hasPaths) return;
  SetLines(FPathsMemo, paths);
  SetLines(FTrackedSetEditor->FMembersMemo, paths);
  FVersionSetEdit->setText("Tarvon selection");
  FBranchEdit->setText("main");
  if (TrimmedText(FVersionEdit).empty())
    FVersionEdit->setText(QDateTime::currentDateTime().toString("'tarvon-'yyyyMMdd'-'HHmmss"));
  FLabelEdit->setText("Tarvon selection");
  FDescriptionMemo->setPlainText("Paths handed off from Tarvon.");
  FTrackedSetEditor->FNameEdit->setText("Tarvon selection");
  FTrackedSetEditor->FDescriptionEdit->setText("Tracked set handed off from Tarvon.");
  SetStatus(FormatMessage("Loaded %d path(s) from Tarvon.", static_cast<long long>(paths.size())));
}

void TVersionMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (FShown) return;
  FShown = true;
  // After the first paint, so the window is on screen while the worker runs.
  QTimer::singleShot(0, this, [this] { Guard([&] { HandleFormShow(); }); });
}

void TVersionMainForm::HandleFormShow() {
  LoadCredentialProfilesFromHost();
  LoadTrackedSetsFromHost();
  LoadVersionSetsFromHost();
  ApplyLaunchContext();
  SetStatus("Version manager ready. Refresh runtime when you need live watcher status.");
}

void TVersionMainForm::ApplyLaunchContext() {
  std::int64_t historyId = FLaunchHistoryId;
  if (FLaunchTrackedSetId > 0) {
    const int row = FindTrackedSetIndexById(FLaunchTrackedSetId);
    if (row >= 0) {
      FTrackedSetListBox->setCurrentRow(row);  // loads it into the editor like a click
      if (historyId <= 0) historyId = FTrackedSets[row].HistoryId;
    }
  }
  if (historyId > 0) {
    for (std::size_t i = 0; i < FVersionSets.size(); ++i) {
      if (FVersionSets[i].Id != historyId) continue;
      FBindingVersionSets = true;
      FVersionSetListBox->setCurrentRow(static_cast<int>(i));
      FBindingVersionSets = false;
      LoadSnapshotsFromHost();
      break;
    }
  }
  if (EqualsIgnoreCase(FLaunchMode, "history")) {
    if (!FSnapshots.empty() && !CurrentSnapshot()) FSnapshotListBox->setCurrentRow(0);
    if (CurrentSnapshot()) BeginSnapshotDetailsLoad();
  }
}

// ---------------------------------------------------------------- create version

void TVersionMainForm::HandleAddFiles() {
  const QStringList files = QFileDialog::getOpenFileNames(this, "Add Files");
  for (const QString& file : files) AppendLine(FPathsMemo, S(file));
}

void TVersionMainForm::HandleAddFolder() {
  const QString folder = QFileDialog::getExistingDirectory(this, "Add Folder");
  if (!folder.isEmpty()) AppendLine(FPathsMemo, S(folder));
}

void TVersionMainForm::HandleClear() { FPathsMemo->clear(); }

std::vector<std::string> TVersionMainForm::CollectPaths() const {
  std::vector<std::string> paths;
  for (const std::string& line : MemoLines(FPathsMemo)) {
    std::string path = Trim(line);
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

TVrVersionCreateRequest TVersionMainForm::BuildRequest() const {
  TVrVersionCreateRequest request;
  request.HistoryName = TrimmedText(FVersionSetEdit);
  request.BranchName = TrimmedText(FBranchEdit);
  request.VersionNumber = TrimmedText(FVersionEdit);
  request.LabelText = TrimmedText(FLabelEdit);
  request.DescriptionText = Trim(S(FDescriptionMemo->toPlainText()));
  request.Targets = CollectPaths();
  return request;
}

void TVersionMainForm::HandleCreateSnapshot() {
  const TVrVersionCreateResponse response = Flow().CreateSnapshot(BuildRequest());
  std::vector<std::string> lines{response.Message};
  if (!response.ValidationErrors.empty()) {
    lines.insert(lines.end(), {"", "Validation errors:"});
    lines.insert(lines.end(), response.ValidationErrors.begin(), response.ValidationErrors.end());
  }
  if (response.Success) {
    const TVrVersionInfo& v = response.Snapshot;
    lines.insert(lines.end(), {"", "History: " + response.VersionSet.DisplayName, "Version id: " + Num(v.Id),
                               "Branch: " + v.BranchName, "Version: " + v.VersionNumber,
                               "Storage: " + v.StorageKind + " -> " + v.StoragePath});
    if (!v.LabelText.empty()) lines.push_back("Label: " + v.LabelText);
    if (!v.DescriptionText.empty()) lines.push_back("Description: " + v.DescriptionText);
    lines.insert(lines.end(), {"", "Stored targets:"});
    for (const auto& target : response.Targets) lines.push_back(TargetLine(target));
  }
  SetLines(FResultMemo, lines);
  if (response.Success) {
    SetStatus("Version created successfully.");
    LoadVersionSetsFromHost();
  } else {
    SetStatus("Version creation failed.");
  }
}

// ---------------------------------------------------------------- histories and versions

void TVersionMainForm::LoadVersionSetsFromHost() {
  const TVrHistoryListResponse response = Flow().LoadVersionSets();
  if (!response.Success) {
    ShowError("Histories", response.Message);
    return;
  }
  BindVersionSets(response);
  SetStatus(FormatMessage("Loaded %d history stream(s). Select one to load versions.",
                          static_cast<long long>(FVersionSets.size())));
}

void TVersionMainForm::BindVersionSets(const TVrHistoryListResponse& response) {
  FBindingVersionSets = true;
  FVersionSets.clear();
  FVersionSetListBox->clear();
  for (const auto& history : response.VersionSets) {
    FVersionSets.push_back(history);
    FVersionSetListBox->addItem(Q(history.DisplayName + " [" + history.ModeName +
                                  "] versions=" + Num(history.SnapshotCount) + " updated=" + history.UpdatedUtc));
  }
  if (!FVersionSets.empty()) FVersionSetListBox->setCurrentRow(0);
  FBindingVersionSets = false;
}

const TVrHistoryListItem* TVersionMainForm::CurrentVersionSet() const {
  const int row = FVersionSetListBox->currentRow();
  return row >= 0 && row < static_cast<int>(FVersionSets.size()) ? &FVersionSets[row] : nullptr;
}

const TVrSnapshotHistoryItem* TVersionMainForm::CurrentSnapshot() const {
  const int row = FSnapshotListBox->currentRow();
  return row >= 0 && row < static_cast<int>(FSnapshots.size()) ? &FSnapshots[row] : nullptr;
}

void TVersionMainForm::HandleVersionSetSelectionChange() {
  if (!FBindingVersionSets) LoadSnapshotsFromHost();
}

void TVersionMainForm::LoadSnapshotsFromHost() {
  const TVrHistoryListItem* history = CurrentVersionSet();
  const std::int64_t historyId = history ? history->Id : 0;
  FBindingSnapshots = true;
  FSnapshots.clear();
  FSnapshotListBox->clear();
  FBindingSnapshots = false;
  FSnapshotDetails.reset();
  FSnapshotDetailsMemo->setPlainText("Select a version to view details.");
  if (!history) return;
  const TVrVersionListResponse response = Flow().LoadSnapshots(historyId);
  if (!response.Success) {
    ShowError("Versions", response.Message);
    return;
  }
  BindSnapshots(response);
  SetStatus(FormatMessage("Loaded %d version(s). Select one and load details when needed.",
                          static_cast<long long>(FSnapshots.size())));
}

void TVersionMainForm::BindSnapshots(const TVrVersionListResponse& response) {
  FBindingSnapshots = true;
  FSnapshots.clear();
  FSnapshotListBox->clear();
  FSnapshotDetails.reset();
  FSnapshotDetailsMemo->setPlainText(kDetailsPrompt);
  for (const auto& version : response.Snapshots) {
    FSnapshots.push_back(version);
    FSnapshotListBox->addItem(
        Q(version.VersionNumber + " | " + version.TargetSummary + " | " + version.CreatedUtc));
  }
  if (!FSnapshots.empty()) FSnapshotListBox->setCurrentRow(0);
  FBindingSnapshots = false;
}

void TVersionMainForm::HandleSnapshotSelectionChange() {
  if (FBindingSnapshots) return;
  FSnapshotDetails.reset();
  FSnapshotTargetCombo->clear();
  if (CurrentSnapshot()) {
    FSnapshotDetailsMemo->setPlainText(
        "Version selected.\nClick \"Load Version Details\" to fetch stored targets and restore metadata.");
    SetStatus("Version selected. Load details on demand.");
  } else {
    FSnapshotDetailsMemo->setPlainText(kDetailsPrompt);
  }
}

void TVersionMainForm::BeginSnapshotDetailsLoad() {
  const TVrSnapshotHistoryItem* version = CurrentSnapshot();
  if (!version || FSnapshotDetailsLoadInFlight) return;
  FSnapshotDetailsLoadInFlight = true;
  SetStatus("Loading version details in the background...");
  FSnapshotDetailsMemo->setPlainText("Loading version details...");
  const int serial = ++FThreadSerial;
  FSnapshotDetailsThread = serial;
  const std::int64_t snapshotId = version->Id;
  RunInBackground<TDetailsResult>(
      this,
      [options = FWorkerOptions, snapshotId](TDetailsResult& result) {
        result.SnapshotId = snapshotId;
        RunGuarded(
            [&] {
              TVrUiSnapshotFlow flow(options);
              result.Response = std::make_unique<TVrVersionDetailsResponse>(flow.LoadSnapshotDetails(snapshotId));
            },
            [&](const std::string& message) { result.ErrorMessage = message; });
      },
      [this, serial](const TDetailsResult& result) {
        Guard([&] { NotifySnapshotDetailsCompleted(serial, result); });
      });
}

void TVersionMainForm::NotifySnapshotDetailsCompleted(int serial, const TDetailsResult& result) {
  if (serial != FSnapshotDetailsThread) return;
  FSnapshotDetailsThread = 0;
  FSnapshotDetailsLoadInFlight = false;
  if (!result.ErrorMessage.empty()) {
    FSnapshotDetailsMemo->setPlainText(Q("Could not load version details: " + result.ErrorMessage));
    SetStatus("Version details failed to load.");
    return;
  }
  const TVrSnapshotHistoryItem* version = CurrentSnapshot();
  if (!version || version->Id != result.SnapshotId) {
    SetStatus("Version details loaded for an older selection and were ignored.");
    return;
  }
  if (!result.Response) return;
  BindSnapshotDetails(std::make_unique<TVrVersionDetailsResponse>(*result.Response));
  SetStatus("Loaded version details.");
}

void TVersionMainForm::BindSnapshotDetails(std::unique_ptr<TVrVersionDetailsResponse> response) {
  FSnapshotDetails = std::move(response);
  const TVrVersionDetailsResponse& d = *FSnapshotDetails;
  FSnapshotTargetCombo->clear();
  std::vector<std::string> lines;
  if (d.Success) {
    lines = VersionDetailsLines(d);
    for (const auto& target : d.Targets) FSnapshotTargetCombo->addItem(Q(TargetEntry(target)));
    if (!d.Targets.empty()) FSnapshotTargetCombo->setCurrentIndex(0);
  } else {
    lines = ResponseLines(d);
  }
  SetLines(FSnapshotDetailsMemo, lines);
}

// ---------------------------------------------------------------- restore

TVrRestoreRequest TVersionMainForm::BuildRestoreRequest(TVrRestoreScope scope) const {
  if (!FSnapshotDetails) throw EError("Load version details before restoring.");
  TVrRestoreRequest request;
  request.SnapshotId = FSnapshotDetails->Snapshot.Id;
  request.Scope = scope;
  request.DestinationMode = FDestinationModeCombo->currentText() == "Alternate location"
                                ? TVrRestoreDestinationMode::vrdmAlternateLocation
                                : TVrRestoreDestinationMode::vrdmOriginalLocation;
  const QString policy = FConflictPolicyCombo->currentText();
  request.ConflictPolicy = policy == "Skip"     ? TVrRestoreConflictPolicy::vrcpSkip
                           : policy == "Rename" ? TVrRestoreConflictPolicy::vrcpRename
                                                : TVrRestoreConflictPolicy::vrcpOverwrite;
  request.AlternateDestinationRoot = TrimmedText(FAlternateDestinationEdit);
  if (scope == TVrRestoreScope::vrrsSingleTarget) {
    const int index = FSnapshotTargetCombo->currentIndex();
    if (index < 0 || index >= static_cast<int>(FSnapshotDetails->Targets.size()))
      throw EError("Select a stored target first.");
    request.TargetStoredPath = FSnapshotDetails->Targets[index].StoredPath;
  }
  return request;
}

void TVersionMainForm::HandlePickAlternateDestination() {
  const QString folder = QFileDialog::getExistingDirectory(this, "Alternate destination root");
  if (!folder.isEmpty()) FAlternateDestinationEdit->setText(folder);
}

void TVersionMainForm::RunRestore(TVrRestoreScope scope) {
  const TVrRestoreRequest request = BuildRestoreRequest(scope);
  RenderRestoreResponse(Flow().ExecuteRestore(request));
}

void TVersionMainForm::HandleRestoreTarget() { RunRestore(TVrRestoreScope::vrrsSingleTarget); }
void TVersionMainForm::HandleRestoreSnapshot() { RunRestore(TVrRestoreScope::vrrsSnapshot); }

void TVersionMainForm::RenderRestoreResponse(const TVrRestoreResponse& response) {
  AppendLine(FSnapshotDetailsMemo, "");
  AppendLine(FSnapshotDetailsMemo, "Restore result: " + response.Message);
  for (const auto& error : response.ValidationErrors) AppendLine(FSnapshotDetailsMemo, error);
  AppendLine(FSnapshotDetailsMemo, "Summary: " + Num(response.RestoredCount) + " restored, " +
                                       Num(response.SkippedCount) + " skipped, " + Num(response.FailedCount) +
                                       " failed");
  for (const auto& r : response.Results)
    AppendLine(FSnapshotDetailsMemo, r.StoredPath + " -> " + r.DestinationPath + " | " +
                                         VrRestoreTargetStatusToString(r.Status) + " | " + r.Message);
  SetStatus(response.Message);
}

// ---------------------------------------------------------------- tracked sets

void TVersionMainForm::LoadTrackedSetsFromHost() {
  const TVrTrackedSetListResponse response = Flow().ListTrackedSets();
  if (!response.Success) {
    ShowError("Tracked sets", response.Message);
    return;
  }
  BindTrackedSets(response);
  SetStatus(FormatMessage("Loaded %d tracked set(s). Select one to load its details.",
                          static_cast<long long>(FTrackedSets.size())));
}

void TVersionMainForm::BindTrackedSets(const TVrTrackedSetListResponse& response) {
  FBindingTrackedSets = true;
  FTrackedSets.clear();
  FTrackedSetListBox->clear();
  for (const auto& set : response.TrackedSets) {
    FTrackedSets.push_back(set);
    FTrackedSetListBox->addItem(Q(set.Name + " [" + VrTrackedSetModeToString(set.Mode) +
                                  "] members=" + Num(static_cast<long long>(set.Members.size())) +
                                  " storage=" + VrStoragePolicyToString(set.StoragePolicy)));
  }
  if (!FTrackedSets.empty()) FTrackedSetListBox->setCurrentRow(0);
  FBindingTrackedSets = false;
}

const TVrTrackedSet* TVersionMainForm::CurrentTrackedSet() const {
  const int row = FTrackedSetListBox->currentRow();
  return row >= 0 && row < static_cast<int>(FTrackedSets.size()) ? &FTrackedSets[row] : nullptr;
}

int TVersionMainForm::FindTrackedSetIndexById(std::int64_t id) const {
  for (std::size_t i = 0; i < FTrackedSets.size(); ++i)
    if (FTrackedSets[i].Id == id) return static_cast<int>(i);
  return -1;
}

void TVersionMainForm::HandleTrackedSetSelectionChange() {
  if (FBindingTrackedSets) return;
  const TVrTrackedSet* set = CurrentTrackedSet();
  if (!set) {
    FTrackedSetEditor->Bind(nullptr);
    return;
  }
  const TVrTrackedSetResponse response = Flow().LoadTrackedSet(set->Id);
  if (!response.Success) {
    ShowError("Tracked set", response.Message);
    return;
  }
  FTrackedSetEditor->Bind(&response.TrackedSet);
  SetStatus("Loaded tracked set details.");
}

void TVersionMainForm::HandleTrackedSetNew() {
  FBindingTrackedSets = true;
  FTrackedSetListBox->setCurrentRow(-1);
  FBindingTrackedSets = false;
  FTrackedSetEditor->Bind(nullptr, MemoLines(FPathsMemo));
}

void TVersionMainForm::HandleTrackedSetSave() {
  const TVrTrackedSetResponse response = Flow().SaveTrackedSet(FTrackedSetEditor->BuildSaveRequest());
  if (!response.Success) {
    ShowError("Tracked set save", Join(response.ValidationErrors, "\n"));
    return;
  }
  FTrackedSetEditor->StandFor(response.TrackedSet);
  SetStatus(response.Message);
  LoadTrackedSetsFromHost();
}

void TVersionMainForm::HandleTrackedSetDeactivate() {
  // Like Save, this acts on the set the editor shows.
  const std::optional<TVrTrackedSet>& shown = FTrackedSetEditor->Shown();
  if (!shown || shown->Id <= 0) return;
  const TVrTrackedSetResponse response = Flow().DeleteTrackedSet(shown->Id);
  if (!response.Success) ShowError("Tracked set deactivate", response.Message);
  else SetStatus(response.Message);
  LoadTrackedSetsFromHost();
}

void TVersionMainForm::HandleTrackedSetSnapshot() {
  const std::optional<TVrTrackedSet>& shown = FTrackedSetEditor->Shown();
  if (!shown || shown->Id <= 0) return;
  const TVrVersionCreateResponse response = Flow().CreateTrackedSetSnapshot(
      TrackedSetVersionRequest(shown->Id, FBranchEdit, FVersionEdit, FLabelEdit, FDescriptionMemo));
  SetLines(FResultMemo, ResponseLines(response));
  if (!response.Success) return;
  SetStatus("Tracked-set version created.");
  LoadVersionSetsFromHost();
}

// ---------------------------------------------------------------- credential profiles

void TVersionMainForm::LoadCredentialProfilesFromHost() {
  const TVrCredentialProfileListResponse response = Flow().ListCredentialProfiles();
  FTrackedSetEditor->SetCredentialProfiles(response.Success ? response.CredentialProfiles
                                                            : std::vector<TVrCredentialProfile>{});
}

void TVersionMainForm::HandleCredentialProfileCreate() {
  std::string name;
  if (OnAskProfileName) {
    if (!OnAskProfileName(name)) return;
  } else {
    bool ok = false;
    name = S(QInputDialog::getText(this, "Credential profile", "Profile name", QLineEdit::Normal, "", &ok));
    if (!ok) return;
  }
  if (!FTrackedSetEditor->AccessKeyTyped() || !FTrackedSetEditor->SecretKeyTyped()) {
    ShowError("Credential profile", "Type a new access key and secret key in the tracked-set editor first.");
    return;
  }
  const TVrCredentialProfileResponse response =
      Flow().SaveCredentialProfile(FTrackedSetEditor->NewCredentialProfileRequest(name));
  if (!response.Success) {
    ShowError("Credential profile save", Join(response.ValidationErrors, "\n"));
    return;
  }
  SetStatus(response.Message);
  LoadCredentialProfilesFromHost();
}

void TVersionMainForm::HandleCredentialProfileRotate() {
  const TVrCredentialProfile* chosen = FTrackedSetEditor->CurrentCredentialProfile();
  if (!chosen) {
    ShowError("Credential profile", "Select a credential profile first.");
    return;
  }
  if (!FTrackedSetEditor->AccessKeyTyped() && !FTrackedSetEditor->SecretKeyTyped()) {
    ShowError("Credential profile", "Type a new access key or secret key to rotate the selected profile.");
    return;
  }
  const TVrCredentialProfileResponse loaded = Flow().LoadCredentialProfile(chosen->Id);
  if (!loaded.Success) {
    ShowError("Credential profile", loaded.Message);
    return;
  }
  const TVrCredentialProfileResponse response =
      Flow().SaveCredentialProfile(FTrackedSetEditor->RotatedCredentialProfileRequest(loaded.CredentialProfile));
  if (!response.Success) {
    ShowError("Credential profile rotate", Join(response.ValidationErrors, "\n"));
    return;
  }
  FTrackedSetEditor->ClearTypedKeys();
  SetStatus(response.Message);
  LoadCredentialProfilesFromHost();
}

void TVersionMainForm::HandleCredentialProfileDeactivate() {
  const TVrCredentialProfile* chosen = FTrackedSetEditor->CurrentCredentialProfile();
  if (!chosen) return;
  const TVrCredentialProfileResponse response = Flow().DeleteCredentialProfile(chosen->Id);
  if (!response.Success) {
    ShowError("Credential profile deactivate", response.Message);
    return;
  }
  SetStatus(response.Message);
  LoadCredentialProfilesFromHost();
  FTrackedSetEditor->FProfileCombo->setCurrentIndex(0);
}

void TVersionMainForm::HandleCredentialProfileManage() {
  if (OnShowCredentialProfileDialog) OnShowCredentialProfileDialog();
  else ShowVrUiCredentialProfileManagerDialog(this, FWorkerOptions);
  LoadCredentialProfilesFromHost();
}

// ---------------------------------------------------------------- runtime

void TVersionMainForm::HandleRuntimeStart() {
  FRuntimeEventsCursor = 0;
  FRuntimeEventMemo->setPlainText("Waiting for runtime events...");
  Flow().StartRuntime();
  FRuntimePollTimer->start();
  SetStatus("Background version monitoring start requested.");
}

void TVersionMainForm::HandleRuntimeStop() {
  const TVrRuntimeStatusResponse status = Flow().StopRuntime();
  RenderRuntimeStatus(status);
  LoadRuntimeEvents(FRuntimeEventsCursor == 0 || status.LatestEventId < FRuntimeEventsCursor);
  FRuntimePollTimer->stop();
  SetStatus(status.Message);
}

void TVersionMainForm::HandleRuntimeRefresh() {
  BeginRuntimeRefresh(FRuntimeEventsCursor == 0, "Refreshing runtime status in the background...");
}

void TVersionMainForm::HandleRuntimePollTimer() {
  if (isVisible()) BeginRuntimeRefresh(false, "Polling runtime status in the background...");
}

void TVersionMainForm::BeginRuntimeRefresh(bool resetEvents, const std::string& statusText) {
  if (FRuntimeRefreshInFlight) return;
  FRuntimeRefreshInFlight = true;
  SetStatus(statusText);
  const int serial = ++FThreadSerial;
  FRuntimeRefreshThread = serial;
  const std::int64_t cursor = FRuntimeEventsCursor;
  RunInBackground<TRuntimeResult>(
      this,
      [options = FWorkerOptions, resetEvents, cursor](TRuntimeResult& result) {
        result.ResetEvents = resetEvents;
        result.AfterEventId = cursor;
        RunGuarded(
            [&] {
              TVrUiSnapshotFlow flow(options);
              result.Status = std::make_unique<TVrRuntimeStatusResponse>(flow.GetRuntimeStatus());
              TVrRuntimeEventsRequest request;
              request.AfterEventId = resetEvents ? 0 : cursor;
              request.Limit = 100;
              result.Events = std::make_unique<TVrRuntimeEventsResponse>(flow.GetRuntimeEvents(request));
            },
            [&](const std::string& message) { result.ErrorMessage = message; });
      },
      [this, serial](const TRuntimeResult& result) {
        Guard([&] { NotifyRuntimeRefreshCompleted(serial, result); });
      });
}

void TVersionMainForm::NotifyRuntimeRefreshCompleted(int serial, const TRuntimeResult& result) {
  if (serial != FRuntimeRefreshThread) return;
  FRuntimeRefreshThread = 0;
  FRuntimeRefreshInFlight = false;
  if (!result.ErrorMessage.empty()) {
    FRuntimePollTimer->stop();
    SetStatus("Runtime refresh failed: " + result.ErrorMessage);
    return;
  }
  if (!result.Status) return;
  RenderRuntimeStatus(*result.Status);
  const bool reset = result.ResetEvents || result.Status->LatestEventId < FRuntimeEventsCursor;
  if (result.Events) RenderRuntimeEvents(*result.Events, reset);
  if (result.Status->IsActive) FRuntimePollTimer->start();
  else FRuntimePollTimer->stop();
  SetStatus("Runtime status refreshed.");
}

void TVersionMainForm::LoadRuntimeEvents(bool resetEvents) {
  if (resetEvents) FRuntimeEventsCursor = 0;
  TVrRuntimeEventsRequest request;
  request.AfterEventId = FRuntimeEventsCursor;
  request.Limit = 100;
  RenderRuntimeEvents(Flow().GetRuntimeEvents(request), resetEvents);
}

void TVersionMainForm::RenderRuntimeStatus(const TVrRuntimeStatusResponse& s) {
  std::vector<std::string> lines = ResponseLines(s);
  lines.push_back("Active=" + TrueFalse(s.IsActive) + " StopRequested=" + TrueFalse(s.StopRequested) +
                  " Watched=" + Num(s.WatchedTrackedSetCount) + " Dirty=" + Num(s.DirtyTrackedSetCount) +
                  " Pending=" + Num(s.PendingTrackedSetCount));
  lines.insert(lines.end(), {"Started: " + s.StartedUtc, "Updated: " + s.UpdatedUtc,
                             "Next debounce: " + s.NextDebounceUtc, "Last version: " + s.LastVersionUtc,
                             "Latest event id: " + Num(s.LatestEventId), "Owner: " + s.OwnerToken,
                             "Owner PID: " + Num(s.OwnerProcessId), "Owner path: " + s.OwnerProcessPath,
                             "Heartbeat: " + s.HeartbeatUtc, "Watcher: " + s.WatcherKind,
                             "Last event: " + s.LastEventUtc, "Event count: " + Num(s.ChangeEventCount),
                             "Reload requested: " + TrueFalse(s.ReloadRequested),
                             "Ownership stale: " + TrueFalse(s.OwnershipStale)});
  if (!s.LastRuntimeError.empty()) lines.push_back("Last error: " + s.LastRuntimeError);
  for (const auto& set : s.Sets) {
    lines.push_back(Num(set.TrackedSetId) + " " + set.TrackedSetName + " watched=" + TrueFalse(set.IsWatched) +
                    " dirty=" + TrueFalse(set.IsDirty) + " debounce=" + set.DebounceUntilUtc +
                    " version=" + set.LastVersionUtc + " error=" + set.LastError);
    if (!set.WatchedPathSummary.empty())
      lines.push_back("  watched: " + ReplaceAll(ReplaceAll(set.WatchedPathSummary, "\r\n", " | "), "\n", " | "));
  }
  SetLines(FRuntimeStatusMemo, lines);
}

void TVersionMainForm::RenderRuntimeEvents(const TVrRuntimeEventsResponse& events, bool resetEvents) {
  if (resetEvents) FRuntimeEventMemo->clear();
  for (const auto& error : events.ValidationErrors) AppendLine(FRuntimeEventMemo, error);
  for (const auto& e : events.Events) {
    AppendLine(FRuntimeEventMemo,
               e.CreatedUtc + " [" + ToUpperAscii(e.Severity) + "] " + e.EventKind + ": " + e.Message);
    if (e.PathCount > 0) AppendLine(FRuntimeEventMemo, "  paths=" + Num(e.PathCount));
    if (!e.PrimaryPath.empty()) AppendLine(FRuntimeEventMemo, "  primary=" + e.PrimaryPath);
    if (!e.TrackedSetName.empty())
      AppendLine(FRuntimeEventMemo, "  set=" + Num(e.TrackedSetId) + " " + e.TrackedSetName);
    if (e.VersionId > 0)
      AppendLine(FRuntimeEventMemo, "  version-id=" + Num(e.VersionId) + " version=" + e.VersionNumber);
    if (e.TargetCount > 0) AppendLine(FRuntimeEventMemo, "  targets=" + Num(e.TargetCount));
    if (!e.DetailsText.empty())
      AppendLine(FRuntimeEventMemo, "  details=" + ReplaceAll(ReplaceAll(e.DetailsText, "\r\n", " | "), "\n", " | "));
  }
  if (resetEvents && FRuntimeEventMemo->document()->isEmpty())
    FRuntimeEventMemo->setPlainText("No runtime events loaded.");
  FRuntimeEventsCursor = events.NextAfterEventId;
  std::vector<std::string> lines = MemoLines(FRuntimeEventMemo);
  if (lines.size() > 250) {
    lines.erase(lines.begin(), lines.end() - 250);
    SetLines(FRuntimeEventMemo, lines);
  }
}

}  // namespace tarvon::vr

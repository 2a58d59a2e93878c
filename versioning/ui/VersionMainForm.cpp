/*
 * Starts the version window and carries a launch file's request into it. Paths and texts from the
 * file fill the controls at once, while the mode and the focus ids wait in fields until the lists
 * they refer to are loaded. The first show queues that loading, which ends by applying the launch
 * context, so a launch file has to be read before then for its focus to take effect. Messages pass
 * through one method that chooses between a note for the next start, the test hook and a box.
 */
#include "VersionMainForm.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>

#include "base/JsonPaths.h"
#include "base/PathFields.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Json.h"
#include "base/Strings.h"
#include "base/WindowCloseHold.h"
#include "versioning/sharedcore/VrAppPaths.h"
#include "VrUiText.h"

namespace tarvon::vr {

using namespace vrui;

std::string FindTarvonRequestFileName(const std::vector<std::string>& arguments) {
  // Testing i + 1 against the size skips a switch that is the last argument and has no value. It
  // also copes with an empty list, where size() - 1 would wrap to a huge number.
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
    if (EqualsIgnoreCase(arguments[i], "--tarvon-version-request")) return arguments[i + 1];
  return "";
}

TVersionMainForm::TVersionMainForm(const TVrWorkerClientOptions& workerOptions, QWidget* parent)
    : QWidget(parent), FWorkerOptions(workerOptions) {
  setWindowTitle("Version Manager");
  resize(980, 860);
  BuildUI();
  // Comes after BuildUI because the hold reports through SetStatus, which needs the status label.
  FCloseHold = std::make_unique<TCloseHold>(*this, [this](const std::string& text) { SetStatus(text); });
}

// Defaulted here because the header only forward-declares TCloseHold, and its unique_ptr needs the
// complete type to delete it.
TVersionMainForm::~TVersionMainForm() = default;

void TVersionMainForm::ShowError(const std::string& caption, const std::string& text) { ShowMessage(caption, text, true); }

void TVersionMainForm::ShowMessage(const std::string& caption, const std::string& text, bool failed) {
  // A text taken as a note for the next start shows no box and does not reach OnShowError either.
  if (NoteForNextStart(caption + ": " + text)) return;
  if (OnShowError) OnShowError(caption, text);
  else if (failed) QMessageBox::critical(this, Q(caption), Q(text));
  else QMessageBox::information(this, Q(caption), Q(text));
}

void TVersionMainForm::SetStatus(const std::string& text) { FStatusLabel->setText(Q(text)); }

// Made on first use and then kept, so the reference stays good as long as the window lives.
TVrUiSnapshotFlow& TVersionMainForm::Flow() {
  if (!FSnapshotFlow) FSnapshotFlow = std::make_unique<TVrUiSnapshotFlow>(FWorkerOptions);
  return *FSnapshotFlow;
}

// ---------------------------------------------------------------- launch

void TVersionMainForm::LoadTarvonLaunchRequest(const std::string& fileName) {
  if (Trim(fileName).empty() || !FileExists(fileName)) return;
  const Json root = ReadJsonFile(fileName);
  if (!root.is_object()) return;
  // Everything is read before anything changes, so a bad file leaves the
  // window as built.
  const std::string mode = JsonText(root, "mode");
  // A missing or null member gives 0, which ApplyLaunchContext treats as no id. A string or a
  // fraction throws instead of being converted.
  auto readId = [&](const char* name) -> std::int64_t {
    auto it = root.find(name);
    if (it == root.end() || it->is_null()) return 0;
    if (!it->is_number_integer()) throw EError(JsonMemberTypeMessage(name, "an integer"));
    return it->get<std::int64_t>();
  };
  const std::int64_t historyId = readId("focusHistoryId");
  const std::int64_t trackedSetId = readId("focusTrackedSetId");
  // An empty array still counts as a handoff and goes on to fill the fields; only a missing member
  // leaves them alone.
  const bool hasPaths = root.contains("paths");
  std::vector<std::string> paths;
  if (hasPaths) {
    const Json& list = root["paths"];
    if (!list.is_array()) throw EError(JsonMemberTypeMessage("paths", "an array"));
    for (const Json& element : list)
      if (!element.is_string()) throw EError(JsonMemberTypeMessage("paths", "an array of strings"));
    // A path that is not UTF-8 comes with its bytes beside the text.
    paths = JsonPathList(root, "paths");
  }

  // Kept even when the file has no paths, so a launch file can do no more than point at a history.
  FLaunchMode = mode;
  FLaunchHistoryId = historyId;
  FLaunchTrackedSetId = trackedSetId;
  if (!hasPaths) return;
  SetPathLines(FPathsMemo, paths);
  SetPathLines(FTrackedSetEditor->FMembersMemo, paths);
  FVersionSetEdit->setText("Tarvon selection");
  FBranchEdit->setText("main");
  // A version number already typed stays. Otherwise a time stamp is used, such as
  // tarvon-20250131-094500; the parts in single quotes are literal text in Qt's format.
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
  // Set before the call is queued, so a later show event, such as after minimising, does not start
  // the loads again.
  FShown = true;
  // After the first paint, so the window is on screen while the worker runs.
  QTimer::singleShot(0, this, [this] { Guard([&] { HandleFormShow(); }); });
}

void TVersionMainForm::closeEvent(QCloseEvent* event) {
  if (FCloseHold->MayClose(event)) QWidget::closeEvent(event);
}

void TVersionMainForm::HandleFormShow() {
  // What the system's last close of the desk could not tell or keep.
  ShowLastCloseNotes(ReadLastCloseNotes(TVrAppPaths::ResolveDefaultDataDirectory(), "VorrelDesk"),
                     [this](const std::string& text) { ShowError("VorrelDesk", text); });
  // The lists must be filled before ApplyLaunchContext searches them for the launch ids. The ready
  // text comes last so that it is what remains in the status line.
  LoadCredentialProfilesFromHost();
  LoadTrackedSetsFromHost();
  LoadVersionSetsFromHost();
  ApplyLaunchContext();
  SetStatus("Version manager ready. Refresh runtime when you need live watcher status.");
}

void TVersionMainForm::ApplyLaunchContext() {
  std::int64_t historyId = FLaunchHistoryId;
  if (FLaunchTrackedSetId > 0) {
    const int row = FTrackedSetEditor->FindListedSet(FLaunchTrackedSetId);
    if (row >= 0) {
      FTrackedSetListBox->setCurrentRow(row);  // loads it into the editor like a click
      // An id from the file wins. With focusHistoryId 0 and a set whose HistoryId is 12, history
      // 12 is opened; with focusHistoryId 3 it stays 3.
      if (historyId <= 0) historyId = FTrackedSetEditor->ListedSets()[row].HistoryId;
    }
  }
  if (historyId > 0) {
    for (std::size_t i = 0; i < FVersionSets.size(); ++i) {
      if (FVersionSets[i].Id != historyId) continue;
      // The versions are loaded by the direct call below, not left to the list's signal, which Qt
      // does not send when the row is already current.
      FBindingVersionSets = true;
      FVersionSetListBox->setCurrentRow(static_cast<int>(i));
      FBindingVersionSets = false;
      LoadSnapshotsFromHost();
      break;
    }
  }
  if (EqualsIgnoreCase(FLaunchMode, "history")) {
    // Picks the first row only when no version is selected; with an empty list no details are
    // loaded.
    if (!FSnapshots.empty() && !CurrentSnapshot()) FSnapshotListBox->setCurrentRow(0);
    if (CurrentSnapshot()) BeginSnapshotDetailsLoad();
  }
}
}  // namespace tarvon::vr

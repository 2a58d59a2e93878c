// The window's controls: the paths, create, tracked-set, runtime, history
// and restore panels, each button wired to its handler through the guard.
#include "VersionMainForm.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextOption>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

#include "VrUiText.h"

namespace tarvon::vr {

using namespace vrui;

namespace {

// A row choice: a new current row, or a click on the row that is already
// current (a person clicks a highlighted history to load its versions). The
// press that changes the row is not counted twice.
void OnRowChosen(QListWidget* list, QObject* context, std::function<void()> handler) {
  // The flag is shared through a pointer because both lambdas below use it and outlive this call.
  // It is true from a row change made with a mouse button down until the press signal that
  // follows.
  auto changedByPress = std::make_shared<bool>(false);
  // For a single click Qt emits currentRowChanged before itemPressed, so the flag is set in time
  // for the second slot. A change made from the keyboard, with no button down, leaves the flag
  // false and runs the handler once.
  QObject::connect(list, &QListWidget::currentRowChanged, context, [changedByPress, handler] {
    *changedByPress = QApplication::mouseButtons() != Qt::NoButton;
    handler();
  });
  QObject::connect(list, &QListWidget::itemPressed, context, [changedByPress, handler] {
    // Reading the flag also clears it. Pressing row 3 while row 1 is current runs the handler
    // through the row change and stops here. Pressing row 3 again changes no row, finds the flag
    // false and runs the handler from this slot.
    if (std::exchange(*changedByPress, false)) return;
    handler();
  });
}

// Formats one row of the tracked-set list. BuildTrackedSetColumn passes this function's address to
// the editor in TVrUiTrackedSetCaptions, so its signature has to keep matching the pointer there.
// A set named Docs with three members gives "Docs [", the mode, "] members=3 storage=" and the
// policy.
std::string TrackedSetRow(const TVrTrackedSet& set) {
  return set.Name + " [" + VrTrackedSetModeToString(set.Mode) + "] members=" +
         Num(static_cast<long long>(set.Members.size())) + " storage=" + VrStoragePolicyToString(set.StoragePolicy);
}

}  // namespace

// Has to run before any handler does: the handlers use the memo, list, combo and timer pointers
// assigned by the Build methods without checking them for null.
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
  // The paths panel and the tracked-set column have fixed widths, so the stretch of 1 on the
  // create panel hands it all the spare width.
  middle->addWidget(BuildPathsPanel());
  middle->addWidget(BuildCreatePanel(), 1);
  middle->addWidget(BuildTrackedSetColumn());
  // The history panel has a fixed height of 330, so the stretch here makes the middle row take the
  // extra height when the window grows.
  root->addLayout(middle, 1);
  root->addWidget(BuildHistoryPanel());

  FStatusLabel = new QLabel("Ready.", this);
  // A restore's status names what it did beyond the counts (entries removed,
  // a link replaced), which takes more than one line of a narrow window.
  FStatusLabel->setWordWrap(true);
  root->addWidget(FStatusLabel);
}

QWidget* TVersionMainForm::BuildPathsPanel() {
  auto* panel = new QWidget(this);
  panel->setFixedWidth(420);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel("Files and folders to version", panel));
  // The helper captures by reference because it is used only while this method runs. The slot it
  // connects copies this and the member pointer instead, since it fires long after the method has
  // returned. Guard wraps the call because Qt does not support exceptions leaving a slot, and
  // handlers such as the restore ones can throw EError.
  auto addButton = [&](const char* text, void (TVersionMainForm::*handler)()) {
    auto* button = new QPushButton(text, panel);
    connect(button, &QPushButton::clicked, this, [this, handler] { Guard([&] { (this->*handler)(); }); });
    layout->addWidget(button);
  };
  addButton("Add Files...", &TVersionMainForm::HandleAddFiles);
  addButton("Add Folder...", &TVersionMainForm::HandleAddFolder);
  addButton("Clear Paths", &TVersionMainForm::HandleClear);
  // The memo itself is the store of the chosen paths, one per line. The add handlers append to it,
  // and CollectPaths and HandleTrackedSetNew read it back when the paths are needed.
  FPathsMemo = NewMemo(panel, false, false);
  layout->addWidget(FPathsMemo, 1);
  return panel;
}

QWidget* TVersionMainForm::BuildCreatePanel() {
  auto* panel = new QWidget(this);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* fields = new QWidget(panel);
  // The block keeps 232 pixels whatever the window's size. Inside it the description memo
  // stretches over what the labels and edits leave, while the result memo further down takes the
  // height the panel gains.
  fields->setFixedHeight(232);
  auto* fieldLayout = new QVBoxLayout(fields);
  fieldLayout->setContentsMargins(0, 0, 0, 0);
  fieldLayout->addWidget(new QLabel("History name (optional)", fields));
  // These edits serve two buttons. BuildRequest reads all four for a version of the chosen paths,
  // and HandleTrackedSetSnapshot passes the branch, version and label edits, with the description
  // memo, to the tracked-set editor.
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
  // The scroll bar's own width is added so that the content still has 360 pixels when the bar is
  // showing. With a bar 17 pixels wide the area would be 377.
  scroll->setFixedWidth(360 + scroll->verticalScrollBar()->sizeHint().width());
  // Makes the column follow the width of the viewport. The horizontal bar is off, so content that
  // needs more than that width would be cut at the edge and not scrolled to.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* column = new QWidget(scroll);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);

  // The list has to exist before the editor is constructed further down, because the editor is
  // given this pointer.
  FTrackedSetListBox = new QListWidget(column);
  FTrackedSetListBox->setFixedHeight(110);
  OnRowChosen(FTrackedSetListBox, this, [this] { Guard([&] { HandleTrackedSetSelectionChange(); }); });
  layout->addWidget(FTrackedSetListBox);
  // BuildRuntimePanel creates its panel as a child of the form. Adding it to this layout makes it
  // a child of the column, so it scrolls with the other rows.
  layout->addWidget(BuildRuntimePanel());

  auto* bar = new QWidget(column);
  bar->setFixedHeight(58);
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(0, 0, 0, 0);
  barLayout->setSpacing(2);
  // The last widget in the explicit tab chain. It stays null for the buttons of the bar, which
  // therefore keep Qt's default order of creation.
  QWidget* tabBefore = nullptr;
  // A width above zero fixes the button's width and gives it no stretch; zero leaves the width
  // free with a stretch of 1. The parent and the layout are parameters because the same helper
  // fills both the horizontal bar and the column below it.
  auto addButton = [&](QWidget* parent, QBoxLayout* into, const char* text, int width,
                       void (TVersionMainForm::*handler)()) {
    auto* button = new QPushButton(text, parent);
    // The exchange returns the previous widget and stores the new button in one step, so each call
    // links one more button onto the end of the chain.
    if (tabBefore) QWidget::setTabOrder(std::exchange(tabBefore, button), button);
    if (width > 0) button->setFixedWidth(width);
    connect(button, &QPushButton::clicked, this, [this, handler] { Guard([&] { (this->*handler)(); }); });
    into->addWidget(button, width > 0 ? 0 : 1);
  };
  addButton(bar, barLayout, "Reload", 70, &TVersionMainForm::HandleTrackedSetReload);
  addButton(bar, barLayout, "New", 55, &TVersionMainForm::HandleTrackedSetNew);
  addButton(bar, barLayout, "Save", 55, &TVersionMainForm::HandleTrackedSetSave);
  addButton(bar, barLayout, "Deactivate", 78, &TVersionMainForm::HandleTrackedSetDeactivate);
  // The free width goes to this button. The other four take 70 + 55 + 55 + 78 = 258 pixels and the
  // four gaps 8 more, which leaves 94 of a 360 pixel column.
  addButton(bar, barLayout, "Create Version", 0, &TVersionMainForm::HandleTrackedSetSnapshot);
  layout->addWidget(bar);

  // The editor creates its controls but their place in the column is decided here, through
  // SetControls, FProfileCombo, MirrorControls and FMembersMemo. It gets the same worker options
  // as the background loads and the list box whose rows it fills.
  FTrackedSetEditor = std::make_unique<TVrUiTrackedSetEditor>(
      column, TVrUiTrackedSetCaptions{"Respect .gitignore (stored for capture rules)",
                                      "Auto-version enabled (stored only)",
                                      "Remote mirror root (optional for local, required for local_mirror)",
                                      "S3 endpoint, e.g. https://nyc3.digitaloceanspaces.com",
                                      "S3 bucket / Spaces bucket", "Auto debounce seconds", &TrackedSetRow},
      FWorkerOptions, FTrackedSetListBox);
  // The controls are added in two groups so that the profile combo and its buttons can stand
  // between the set's own fields and the mirror fields. The order of these calls is the order on
  // screen.
  for (QWidget* w : FTrackedSetEditor->SetControls()) layout->addWidget(w);
  layout->addWidget(FTrackedSetEditor->FProfileCombo);
  // Tab reaches the profile buttons straight after the profile they act on.
  tabBefore = FTrackedSetEditor->FProfileCombo;
  // From here each button is linked after the one before it: Tab goes from the combo to Reload,
  // then Save New, Rotate, Deactivate and Manage. Moving a call changes the tab order as well as
  // the layout.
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
  // Done last, when the column already has its layout and children: Qt asks for the layout to be
  // in place before setWidget. The call also makes the scroll area the column's owner.
  scroll->setWidget(column);
  return scroll;
}

// The heights are a fixed budget of 260 pixels: 30 for the buttons and 114 for the status memo
// leave 116 for the events label, the spacing and the events memo, which stretches over the rest.
// Raising one of the fixed heights shrinks the events.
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
  // Zero means a free width: the two 78 pixel buttons and two gaps of 2 use 160 pixels, and this
  // button fills what remains.
  addButton("Refresh Runtime", 0, &TVersionMainForm::HandleRuntimeRefresh);
  layout->addWidget(bar);
  FRuntimeStatusMemo = NewMemo(panel, true, false, "Runtime status not loaded.");
  FRuntimeStatusMemo->setFixedHeight(114);
  layout->addWidget(FRuntimeStatusMemo);
  layout->addWidget(new QLabel("Runtime events", panel));
  FRuntimeEventMemo = NewMemo(panel, true, false, "Runtime events not loaded.");
  layout->addWidget(FRuntimeEventMemo, 1);
  // The timer is only prepared here. HandleRuntimeStart starts it, and each finished refresh then
  // starts or stops it by the reported state. The interval is in milliseconds, so a tick comes
  // every four seconds; a tick during an unfinished refresh is dropped by BeginRuntimeRefresh.
  FRuntimePollTimer = new QTimer(this);
  FRuntimePollTimer->setInterval(4000);
  connect(FRuntimePollTimer, &QTimer::timeout, this, [this] { Guard([&] { HandleRuntimePollTimer(); }); });
  return panel;
}

// The three columns lead into one another: a chosen history loads its versions, a chosen version
// can have its details loaded, and those details feed the restore bar underneath. The first two
// columns are 310 and 330 pixels wide, so the details memo takes all the remaining width.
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
  // BindVersionSets makes the first history current without loading its versions. The press half
  // of OnRowChosen is what lets a click on that already current row load them.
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
  // Details are fetched only by this button. Choosing a version merely drops the old details, so
  // moving through a long list with the arrow keys costs no request per row.
  connect(loadDetails, &QPushButton::clicked, this, [this] { Guard([&] { BeginSnapshotDetailsLoad(); }); });
  vLayout->addWidget(loadDetails);
  FSnapshotListBox = new QListWidget(versions);
  OnRowChosen(FSnapshotListBox, this, [this] { Guard([&] { HandleSnapshotSelectionChange(); }); });
  vLayout->addWidget(FSnapshotListBox, 1);
  row->addWidget(versions);

  // Wrapped at the box's edge (long paths anywhere): a restore's result names
  // what it removed and replaced in sentences that must read without scrolling.
  FSnapshotDetailsMemo = NewMemo(panel, true, true, "Select a history and version to view details.");
  FSnapshotDetailsMemo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  row->addWidget(FSnapshotDetailsMemo, 1);
  // The restore bar takes 98 of the panel's 330 pixels, so this row gets at most 232, less the
  // layout's spacing.
  outer->addLayout(row, 1);
  outer->addWidget(BuildRestoreBar());
  return panel;
}

QWidget* TVersionMainForm::BuildRestoreBar() {
  auto* bar = new QWidget(this);
  bar->setFixedHeight(98);
  auto* layout = new QVBoxLayout(bar);
  layout->setContentsMargins(0, 8, 0, 0);
  // Stays empty until BindSnapshotDetails fills it with the targets of the loaded version, in the
  // order of the response. BuildRestoreRequest uses the chosen index to look the target up again.
  FSnapshotTargetCombo = new QComboBox(bar);
  layout->addWidget(FSnapshotTargetCombo);
  auto* row = new QHBoxLayout();
  // BuildRestoreRequest compares these entries by their text. Anything other than "Alternate
  // location" counts as the original location, so a changed caption has to be changed there too.
  FDestinationModeCombo = NewCombo(bar, {"Original location", "Alternate location"}, 1);
  FDestinationModeCombo->setFixedWidth(135);
  // These captions are matched by text as well: "Skip" and "Rename" are tested, and any other text
  // means overwrite. Rewording either one here alone would turn that choice into an overwrite.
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
  // Takes up the spare height of the fixed bar, so the two rows stay together at its top.
  layout->addStretch(1);
  return bar;
}
}  // namespace tarvon::vr

/*
 * Builds the settings window from fixed-position panels, one per section, and moves one settings
 * record back and forth between the controls and FBaseSettings. An action that changes the record
 * takes a snapshot with SaveSettings, alters that copy and passes it to LoadSettings, which
 * refills the controls and refreshes the status texts. The list boxes only display names; the
 * entries themselves live in the record, and a row number is the index into the matching vector.
 * Widgets must be built before settings are loaded, and the order of the section names must match
 * the order of the panels.
 */
#include "SettingsDialog.h"
#include "tarvon3/QtText.h"
#include "tarvon3/dialogs/FileOperationDialogs.h"

#include "tarvon3/TarvonUiStyle.h"
#include "tarvon3/database/TarvonDbConnectionDialog.h"
#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/remote/S3LocationDialog.h"
#include "tarvon3/remote/TarvonGoogleDriveSignIn.h"
#include "tarvon3/remote/TarvonFtpLocations.h"
#include "tarvon3/remote/TarvonS3Locations.h"
#include "tarvon3/remote/TransferLocationDialog.h"
#include "base/Strings.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTreeWidget>

#include <climits>

namespace tarvon::t3 {

namespace {
// Paths and keys are read through this, so a field holding only blanks counts as empty in both the
// saved record and the status texts.
std::string TrimmedEdit(const QLineEdit* edit) { return Trim(edit->text().toStdString()); }

constexpr TGraphicsColor kTreeBackground = 0x00EAF0F8;
constexpr TGraphicsColor kCaptionColor = 0x00304052;

QLabel* AddLabel(QWidget* parent, const QString& text, int left, int top, int width, int height = 18) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(left, top, width, height);
  return label;
}

QLabel* AddCaption(QWidget* parent, const QString& text, int left, int top, int width = 400) {
  QLabel* label = AddLabel(parent, text, left, top, width);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, ToQColor(kCaptionColor));
  label->setPalette(palette);
  return label;
}

// The label starts out empty; UpdateStatusLabels supplies its text once the settings are loaded.
QLabel* AddStatus(QWidget* parent, int left, int top, int width = 620) {
  QLabel* label = AddLabel(parent, "", left, top, width);
  StyleMutedLabel(label);
  return label;
}

// Password mode changes only what is drawn. text() still returns the real characters, so secret
// fields are loaded and saved like the others.
QLineEdit* AddEdit(QWidget* parent, const QString& hint, int left, int top, int width, bool secret = false) {
  auto* edit = new QLineEdit(parent);
  edit->setGeometry(left, top, width, 26);
  if (secret) edit->setEchoMode(QLineEdit::Password);
  StyleInput(edit, hint);
  return edit;
}

// Qt makes push buttons inside a dialog auto-default, which would let Enter trigger one of these.
// Turning that off leaves Enter to the OK button, which BuildUi makes the default.
QPushButton* AddButton(QWidget* parent, const QString& caption, int left, int top, int width = 110, int height = 30) {
  auto* button = new QPushButton(caption, parent);
  button->setGeometry(left, top, width, height);
  button->setAutoDefault(false);
  StyleButton(button, false);
  return button;
}

// Adds the names in index order, which is what lets the click handlers use a row as a vector
// index. Refilling loses the old selection: row 0 becomes current, or no row when count is 0, in
// which case currentRow() is -1.
void FillList(QListWidget* list, int count, const std::function<std::string(int)>& name) {
  list->clear();
  for (int i = 0; i < count; ++i) list->addItem(Q(name(i)));
  if (count > 0) list->setCurrentRow(0);
}
}  // namespace

// One instance is shared by the whole process and returned by mutable reference, so assigning to
// its member changes what later clicks on Connect call, in dialogs that are already open too.
TSettingsDialogServices& SettingsDialogServices() {
  static TSettingsDialogServices services{ExecuteGoogleDriveConnect};
  return services;
}

// Surrounding blanks are ignored, so " 250 " gives 250. Text that is empty, not a number or
// outside 32 bits gives 500, while "-3" gives 0. The range test comes before the sign test, so
// "-3000000000" gives 500 and not 0.
std::int32_t ParseShellOutputLineLimit(const std::string& text) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) return 500;
  std::size_t used = 0;
  long long value = 0;
  try {
    // stoll throws both when there are no digits and when the value does not fit a long long;
    // either way the result is the default.
    value = std::stoll(trimmed, &used, 10);
  } catch (...) {
    return 500;
  }
  // stoll stops at the first character it cannot use, so "12abc" yields 12 with used at 2.
  // Comparing used with the length of 5 is what rejects such text.
  if (used != trimmed.size() || value > INT32_MAX || value < INT32_MIN) return 500;
  return value < 0 ? 0 : static_cast<std::int32_t>(value);
}

// The position of a name is its section number: PanelOfSection lists the panels in the same order,
// and ShowSection and CurrentSection convert between the two. Insert or move a section in both
// places, and adjust the literal 6 and 7 bounds there.
const QStringList& TSettingsDialogForm::SectionNames() {
  static const QStringList names = {"Tools",      "Updates",   "Google Drive", "S3 Locations",
                                    "FTP / SFTP", "Databases", "AI Providers"};
  return names;
}

TSettingsDialogForm::TSettingsDialogForm(const TTarvonAppSettings& settings, const std::string& initialSection,
                                         QWidget* parent)
    : QDialog(parent), FBaseSettings(settings) {
  // Only a path that names an existing file is used as the starting point; otherwise the file
  // dialog opens at Qt's own default place. Cancelling gives a null QString, which turns into an
  // empty std::string.
  BrowseForExecutable = [this](const std::string& title, const std::string& initialPath) {
    const QString start = !Trim(initialPath).empty() && QFileInfo(Q(initialPath)).isFile() ? Q(initialPath) : QString();
    return QFileDialog::getOpenFileName(this, Q(title), start, "Executable files (*);;All files (*)").toStdString();
  };
  // The order matters: LoadSettings writes into controls that BuildUi creates, and the section
  // search below needs the filled navigation tree.
  BuildUi();
  LoadSettings(settings);
  // BuildUi has already selected the first section, so an empty or unknown name leaves "Tools"
  // showing. A match goes through the tree, so that the highlighted node and the visible panel
  // agree; the tree's signal then calls ShowSection.
  if (!Trim(initialSection).empty()) {
    for (int i = 0; i < FNavigationTree->topLevelItemCount(); ++i)
      if (FNavigationTree->topLevelItem(i)->text(0).compare(Q(Trim(initialSection)), Qt::CaseInsensitive) == 0) {
        FNavigationTree->setCurrentItem(FNavigationTree->topLevelItem(i));
        break;
      }
  }
}

// The panels all sit at the same spot in the content host and start hidden, and ShowSection
// reveals one at a time. The height must cover the lowest control of the section, since children
// are placed by coordinates and nothing grows to fit them. FContentHostPanel has to exist already.
QWidget* TSettingsDialogForm::CreateSectionPanel(const QString& title, const QString& description, int height) {
  auto* panel = new QWidget(FContentHostPanel);
  StyleSurfacePanel(panel);
  panel->setGeometry(9, 9, 676, height);
  panel->hide();
  QLabel* titleLabel = AddLabel(panel, title, 12, 9, 620, 28);
  StyleTitleLabel(titleLabel);
  QFont font = titleLabel->font();
  font.setPointSize(13);
  titleLabel->setFont(font);
  QLabel* descriptionLabel = AddLabel(panel, description, 12, 46, 620, 34);
  descriptionLabel->setWordWrap(true);
  descriptionLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  StyleMutedLabel(descriptionLabel);
  return panel;
}

// The list and status arguments are references to the form's members, so this call is what sets
// them. The handlers pass the list box along as the key by which AddClick, EditClick and
// RemoveClick pick the vector to change.
void TSettingsDialogForm::BuildListSection(QWidget* panel, QListWidget*& list, QLabel*& status) {
  list = new QListWidget(panel);
  list->setGeometry(12, 84, 656, 112);
  StyleListView(list);
  QListWidget* self = list;
  connect(list, &QListWidget::itemDoubleClicked, this, [this, self] { EditClick(self); });
  connect(AddButton(panel, "Add...", 12, 206), &QPushButton::clicked, this, [this, self] { AddClick(self); });
  connect(AddButton(panel, "Edit...", 134, 206), &QPushButton::clicked, this, [this, self] { EditClick(self); });
  connect(AddButton(panel, "Remove", 256, 206), &QPushButton::clicked, this, [this, self] { RemoveClick(self); });
  status = AddStatus(panel, 12, 244);
}

void TSettingsDialogForm::BuildUi() {
  setWindowTitle("Settings");
  ApplyFormChrome(this, 940, 680);
  // The navigation tree and the section contents use absolute coordinates worked out for this
  // size, so the window may not be resized.
  setFixedSize(940, 680);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto* body = new QHBoxLayout();
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  root->addLayout(body, 1);

  auto* navigation = new QWidget(this);
  navigation->setFixedWidth(230);
  StyleSurfacePanel(navigation);
  QLabel* navigationTitle = AddLabel(navigation, "Settings", 9 + 6, 9 + 6, 200, 24);
  StyleTitleLabel(navigationTitle);
  FNavigationTree = new QTreeWidget(navigation);
  // The height is what remains of the 680 pixel window after the 56 pixel button bar, two margins
  // of 9, the 40 pixels above the tree and 6 spare: 560. A change to the window or bar height has
  // to be repeated here.
  FNavigationTree->setGeometry(9 + 6, 9 + 40, 230 - 2 * (9 + 6), 680 - 56 - 2 * 9 - 40 - 6);
  FNavigationTree->setHeaderHidden(true);
  FNavigationTree->setRootIsDecorated(false);
  FNavigationTree->setIndentation(18);
  FNavigationTree->setSelectionBehavior(QAbstractItemView::SelectRows);
  FNavigationTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QPalette treePalette = FNavigationTree->palette();
  treePalette.setColor(QPalette::Base, ToQColor(kTreeBackground));
  treePalette.setColor(QPalette::Text, ToQColor(kCaptionColor));
  FNavigationTree->setPalette(treePalette);
  for (const QString& name : SectionNames()) new QTreeWidgetItem(FNavigationTree, {name});
  // Qt passes a null item when the tree loses its current item; the panel on show then stays.
  connect(FNavigationTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item) ShowSection(item->text(0).toStdString());
  });
  body->addWidget(navigation);

  FScrollBox = new QScrollArea(this);
  FScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FScrollBox->setFrameShape(QFrame::NoFrame);
  // Created without a parent because setWidget hands ownership to the scroll area. The width of
  // 694 is the 676 pixel panel plus 9 on each side. The scroll area does not resize its widget by
  // default, so the size set here and in ShowSection decides how far it scrolls.
  FContentHostPanel = new QWidget();
  FContentHostPanel->resize(660 + 2 * 9 + 16, 560);
  FScrollBox->setWidget(FContentHostPanel);
  body->addWidget(FScrollBox, 1);

  // Tools.
  FToolsPanel = CreateSectionPanel("Conversion tools",
                                   "Configure conversion helpers and archive display behavior for pane actions.", 310);
  connect(AddButton(FToolsPanel, "Detect Everything", 528, 9, 140), &QPushButton::clicked, this,
          [this] { DetectEverythingClick(); });
  // Edit and Status point to the form's member pointers, which lets the loop below create the
  // widgets and store them in the right members.
  struct TToolRow {
    TExternalToolKind Tool;
    const char* Caption;
    const char* Hint;
    QLineEdit** Edit;
    QLabel** Status;
    int Top;
  };
  // Top is the y position of a row's caption, and the rest follows from it. For 84 the edit is at
  // 104, the buttons are at 102 and the status is at 138. The second row's status ends at 240,
  // just above the check box at 262.
  const TToolRow tools[] = {
      {TExternalToolKind::etFFmpeg, "FFmpeg", "Path to ffmpeg", &FFmpegEdit, &FFmpegStatusLabel, 84},
      {TExternalToolKind::etImageMagick, "ImageMagick", "Path to magick", &FImageMagickEdit,
       &FImageMagickStatusLabel, 168},
  };
  for (const TToolRow& row : tools) {
    AddCaption(FToolsPanel, row.Caption, 12, row.Top);
    *row.Edit = AddEdit(FToolsPanel, row.Hint, 12, row.Top + 20, 420);
    // Copied out so that the click handlers hold the value itself; row refers to a local array
    // that is gone once BuildUi returns.
    const TExternalToolKind tool = row.Tool;
    connect(AddButton(FToolsPanel, "Browse...", 444, row.Top + 18, 100), &QPushButton::clicked, this,
            [this, tool] { BrowseClick(tool); });
    connect(AddButton(FToolsPanel, "Detect", 556, row.Top + 18, 100), &QPushButton::clicked, this,
            [this, tool] { DetectClick(tool); });
    *row.Status = AddStatus(FToolsPanel, 12, row.Top + 54);
  }
  FArchiveListModeCheckBox = new QCheckBox("List ZIP archives with directories", FToolsPanel);
  FArchiveListModeCheckBox->setGeometry(12, 262, 400, 24);

  // Updates.
  FUpdatesPanel = CreateSectionPanel(
      "Updates", "Control maintenance checks and how much shell output the panes keep between sessions.", 228);
  FAutoUpdateCheckBox = new QCheckBox("Automatically check for updates at startup", FUpdatesPanel);
  FAutoUpdateCheckBox->setGeometry(12, 84, 400, 24);
  connect(AddButton(FUpdatesPanel, "Check Now...", 12, 116, 120), &QPushButton::clicked, this,
          [this] { CheckNowClick(); });
  StyleMutedLabel(AddLabel(FUpdatesPanel,
                           "Manually check the maintenance service and apply an update if one is available.", 144,
                           122, 520));
  AddCaption(FUpdatesPanel, "Shell output lines to retain", 12, 160);
  // The hint shows the same number that ParseShellOutputLineLimit returns for an empty field.
  FShellOutputLineLimitEdit = AddEdit(FUpdatesPanel, "500", 12, 180, 80);
  QLabel* limitNote = AddLabel(FUpdatesPanel, "Use 0 to disable saved shell output.", 104, 184, 400);
  QPalette notePalette = limitNote->palette();
  notePalette.setColor(QPalette::WindowText, ToQColor(UI_COLOR_MUTED));
  limitNote->setPalette(notePalette);

  // Google Drive.
  FGoogleDrivePanel = CreateSectionPanel(
      "Google Drive", "Connect one or more Google Drive accounts so they appear as remote pane targets.", 412);
  AddCaption(FGoogleDrivePanel, "OAuth desktop client id", 12, 84);
  FGoogleDriveClientIdEdit = AddEdit(FGoogleDrivePanel, "Google OAuth client id", 12, 104, 420);
  AddCaption(FGoogleDrivePanel, "OAuth client secret", 12, 136);
  FGoogleDriveClientSecretEdit = AddEdit(FGoogleDrivePanel, "Google OAuth client secret", 12, 156, 420, true);
  connect(AddButton(FGoogleDrivePanel, "Connect...", 12, 196), &QPushButton::clicked, this,
          [this] { ConnectGoogleDriveClick(); });
  connect(AddButton(FGoogleDrivePanel, "Disconnect", 134, 196), &QPushButton::clicked, this,
          [this] { DisconnectGoogleDriveClick(); });
  FGoogleDriveStatusLabel = AddStatus(FGoogleDrivePanel, 12, 240);
  // Not made with BuildListSection, because accounts have no entry form: Connect adds one through
  // the sign-in and Disconnect removes the selected one.
  FGoogleDriveAccountsListBox = new QListWidget(FGoogleDrivePanel);
  FGoogleDriveAccountsListBox->setGeometry(12, 274, 656, 120);
  StyleListView(FGoogleDriveAccountsListBox);

  // The three lists.
  FS3Panel = CreateSectionPanel("S3-compatible locations",
                                "Configure one or more S3-style endpoints, buckets, and credentials. Each location "
                                "appears as a separate pane target.",
                                282);
  BuildListSection(FS3Panel, FS3LocationsListBox, FS3StatusLabel);
  FTransferPanel = CreateSectionPanel("FTP and SFTP locations",
                                      "Configure one or more FTP or SFTP endpoints. Each saved location appears as a "
                                      "separate remote pane target.",
                                      282);
  BuildListSection(FTransferPanel, FTransferLocationsListBox, FTransferStatusLabel);
  FDatabasePanel = CreateSectionPanel("Database connections",
                                      "Configure databases that appear as pane targets. Enter db:/root in a pane or "
                                      "open a saved database bookmark to browse tables.",
                                      282);
  BuildListSection(FDatabasePanel, FDatabaseConnectionsListBox, FDatabaseStatusLabel);

  // AI providers.
  FAIKeysPanel = CreateSectionPanel("AI providers", "Configure optional AI providers used by the pane AI actions.", 264);
  AddCaption(FAIKeysPanel, "OpenAI API key", 12, 84);
  FOpenAIKeyEdit = AddEdit(FAIKeysPanel, "Optional API key", 12, 104, 420, true);
  FOpenAIStatusLabel = AddStatus(FAIKeysPanel, 12, 136);
  AddCaption(FAIKeysPanel, "Gemini API key", 12, 170);
  FGeminiKeyEdit = AddEdit(FAIKeysPanel, "Optional API key", 12, 190, 420, true);
  FGeminiStatusLabel = AddStatus(FAIKeysPanel, 12, 222);

  // Button bar.
  auto* bar = new QWidget(this);
  bar->setFixedHeight(56);
  StyleToolbarPanel(bar);
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(UI_SPACE_1, UI_SPACE_1, UI_SPACE_1, UI_SPACE_1);
  barLayout->setSpacing(UI_SPACE_1);
  barLayout->addStretch(1);
  auto* ok = new QPushButton("OK", bar);
  auto* cancel = new QPushButton("Cancel", bar);
  for (QPushButton* button : {ok, cancel}) {
    button->setFixedWidth(90);
    barLayout->addWidget(button);
  }
  // This is the button Enter triggers, since those made by AddButton have auto-default switched
  // off.
  ok->setDefault(true);
  StyleButton(ok, true);
  StyleButton(cancel, false);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  root->addWidget(bar);

  // This must stay after the last panel is created, because ShowSection hides all seven and would
  // otherwise call through null pointers. Selecting the node already runs ShowSection through the
  // signal; the direct call repeats it with the same result.
  FNavigationTree->setCurrentItem(FNavigationTree->topLevelItem(0));
  ShowSection("Tools");
}

// An index outside 0..6 gives the last panel, so the result is never null once BuildUi has run.
QWidget* TSettingsDialogForm::PanelOfSection(int index) const {
  QWidget* const panels[] = {FToolsPanel, FUpdatesPanel, FGoogleDrivePanel, FS3Panel,
                             FTransferPanel, FDatabasePanel, FAIKeysPanel};
  return panels[index < 0 || index > 6 ? 6 : index];
}

// An unknown name falls through to index 6, "AI Providers", which is why the loop tests only the
// first six names. The tree selection is not touched, so a direct call can leave another node
// highlighted.
void TSettingsDialogForm::ShowSection(const std::string& sectionName) {
  int index = 6;
  for (int i = 0; i < 6; ++i)
    if (SectionNames()[i].compare(Q(sectionName), Qt::CaseInsensitive) == 0) index = i;
  for (int i = 0; i < 7; ++i) PanelOfSection(i)->hide();
  QWidget* panel = PanelOfSection(index);
  panel->show();
  panel->raise();
  // Fits the scrollable area to the visible panel: the 310 pixel tools panel at y 9 gives 9 + 310
  // + 9 = 328. Without this a short section would scroll into blank space and a tall one could be
  // cut off.
  FContentHostPanel->resize(FContentHostPanel->width(), panel->y() + panel->height() + 9);
}

// Tests isHidden() and not isVisible(), because a child counts as invisible until its window is
// shown, and the section must be known before exec() too.
QString TSettingsDialogForm::CurrentSection() const {
  for (int i = 0; i < 7; ++i)
    if (!PanelOfSection(i)->isHidden()) return SectionNames()[i];
  return {};
}

void TSettingsDialogForm::LoadSettings(const TTarvonAppSettings& settings) {
  // Replaced first because UpdateStatusLabels, at the end, calls SaveSettings, which starts from
  // this record. That call has to stay last as well: run earlier, it would read half-filled
  // controls.
  FBaseSettings = settings;
  FFmpegEdit->setText(Q(settings.FFmpegPath));
  FImageMagickEdit->setText(Q(settings.ImageMagickPath));
  FArchiveListModeCheckBox->setChecked(settings.ListArchivesAsDirectories);
  FAutoUpdateCheckBox->setChecked(settings.AutoUpdateEnabled);
  FShellOutputLineLimitEdit->setText(QString::number(settings.ShellOutputLineLimit));
  FGoogleDriveClientIdEdit->setText(Q(settings.GoogleDriveClientId));
  FGoogleDriveClientSecretEdit->setText(Q(settings.GoogleDriveClientSecret));
  FOpenAIKeyEdit->setText(Q(settings.OpenAIKey));
  FGeminiKeyEdit->setText(Q(settings.GeminiKey));
  FillList(FGoogleDriveAccountsListBox, static_cast<int>(settings.GoogleDriveAccounts.size()),
           [&](int i) { return GoogleDriveAccountDisplayName(settings, i); });
  FillList(FS3LocationsListBox, static_cast<int>(settings.S3Locations.size()),
           [&](int i) { return S3LocationDisplayName(settings, i); });
  FillList(FTransferLocationsListBox, static_cast<int>(settings.TransferLocations.size()),
           [&](int i) { return TransferLocationDisplayName(settings, i); });
  FillList(FDatabaseConnectionsListBox, static_cast<int>(settings.DatabaseConnections.size()),
           [&](int i) { return DatabaseConnectionDisplayName(settings, i); });
  UpdateStatusLabels();
}

// Starts from the working copy so that the four lists, and whatever else has no control here,
// survive; only the fields with a control are overwritten. The form itself is not changed, so this
// can be called at any time after construction.
TTarvonAppSettings TSettingsDialogForm::SaveSettings() const {
  TTarvonAppSettings settings = FBaseSettings;
  settings.FFmpegPath = TrimmedEdit(FFmpegEdit);
  settings.ImageMagickPath = TrimmedEdit(FImageMagickEdit);
  settings.GoogleDriveClientId = TrimmedEdit(FGoogleDriveClientIdEdit);
  settings.GoogleDriveClientSecret = TrimmedEdit(FGoogleDriveClientSecretEdit);
  settings.OpenAIKey = TrimmedEdit(FOpenAIKeyEdit);
  settings.GeminiKey = TrimmedEdit(FGeminiKeyEdit);
  settings.ListArchivesAsDirectories = FArchiveListModeCheckBox->isChecked();
  settings.AutoUpdateEnabled = FAutoUpdateCheckBox->isChecked();
  // Unusable text becomes a number here, and the next LoadSettings shows it: typing "abc" and then
  // adding a location turns the field into 500.
  settings.ShellOutputLineLimit = ParseShellOutputLineLimit(FShellOutputLineLimitEdit->text().toStdString());
  return settings;
}

// Describes the controls as they stand, including edits not yet confirmed with OK. No text-change
// signal is connected to it, so typing alone does not refresh the labels; the next action or load
// does. For the AI keys, "configured" means no more than that the field is not blank.
void TSettingsDialogForm::UpdateStatusLabels() {
  FFmpegStatusLabel->setText(IsConfiguredToolPath(TrimmedEdit(FFmpegEdit))
                                 ? "FFmpeg detected and ready."
                                 : "FFmpeg not configured. Video/audio conversion will stay unavailable.");
  FImageMagickStatusLabel->setText(IsConfiguredToolPath(TrimmedEdit(FImageMagickEdit))
                                       ? "ImageMagick detected and ready."
                                       : "ImageMagick not configured. Image conversion will stay unavailable.");
  const TTarvonAppSettings settings = SaveSettings();
  FGoogleDriveStatusLabel->setText(Q(GoogleDriveStatusText(settings)));
  FS3StatusLabel->setText(Q(S3LocationsStatusText(settings)));
  FTransferStatusLabel->setText(Q(TransferLocationsStatusText(settings)));
  FDatabaseStatusLabel->setText(Q(DatabaseConnectionsStatusText(settings)));
  FOpenAIStatusLabel->setText(TrimmedEdit(FOpenAIKeyEdit).empty() ? "OpenAI key not configured."
                                                        : "OpenAI key configured. Alt+I / Ctrl+I can use OpenAI.");
  FGeminiStatusLabel->setText(TrimmedEdit(FGeminiKeyEdit).empty() ? "Gemini key not configured."
                                                        : "Gemini key configured. Alt+I / Ctrl+I can use Gemini.");
}

// LoadSettings puts each list back on row 0, so the wanted row is selected afterwards. A row that
// no longer exists is ignored and row 0 stays current.
void TSettingsDialogForm::Reload(const TTarvonAppSettings& settings, QListWidget* list, int row) {
  LoadSettings(settings);
  if (list && row >= 0 && row < list->count()) list->setCurrentRow(row);
}

// The detected path replaces the field's text whatever it is, unlike in BrowseClick, where an
// empty result keeps the old text. Any tool other than etFFmpeg is treated as ImageMagick in both.
void TSettingsDialogForm::DetectClick(TExternalToolKind tool) {
  QLineEdit* edit = tool == TExternalToolKind::etFFmpeg ? FFmpegEdit : FImageMagickEdit;
  edit->setText(Q(DetectToolPath(tool)));
  UpdateStatusLabels();
}

void TSettingsDialogForm::BrowseClick(TExternalToolKind tool) {
  const bool ffmpeg = tool == TExternalToolKind::etFFmpeg;
  QLineEdit* edit = ffmpeg ? FFmpegEdit : FImageMagickEdit;
  const std::string chosen = BrowseForExecutable(
      ffmpeg ? "Choose FFmpeg executable" : "Choose ImageMagick executable", edit->text().toStdString());
  if (!chosen.empty()) edit->setText(Q(chosen));
  UpdateStatusLabels();
}

// Works on a snapshot that includes unsaved typing, so loading it back does not throw away what
// was entered in other sections.
void TSettingsDialogForm::DetectEverythingClick() {
  TTarvonAppSettings settings = SaveSettings();
  DetectMissingToolPaths(settings);
  LoadSettings(settings);
}

// Closes the dialog the way OK does, so pending edits are kept along with the request. The flag is
// how ExecuteSettingsDialog tells this apart from a plain OK.
void TSettingsDialogForm::CheckNowClick() {
  FRequestUpdateCheck = true;
  accept();
}

// The sign-in works on a snapshot, so the client id and secret just typed are used without
// pressing OK first. On failure the snapshot is dropped and the working copy stays as it was. The
// lists are refreshed before the message appears, so the new account is already visible behind it.
void TSettingsDialogForm::ConnectGoogleDriveClick() {
  TTarvonAppSettings settings = SaveSettings();
  std::string error;
  const auto& signIn = SettingsDialogServices().ConnectGoogleDrive;
  if (signIn && signIn(settings, error)) {
    LoadSettings(settings);
    ShowMessageBox(this, QMessageBox::Information, "Google Drive", "Google Drive is now connected.");
    return;
  }
  // A cancelled sign-in leaves the message empty and ends silently; so does a service with no
  // function set.
  if (!Trim(error).empty()) ShowMessageBox(this, QMessageBox::Critical, "Google Drive", error);
}

void TSettingsDialogForm::DisconnectGoogleDriveClick() {
  TTarvonAppSettings settings = SaveSettings();
  const int row = FGoogleDriveAccountsListBox->currentRow();
  // The account is identified by its key and not by its row. With no row selected the key passed
  // on is empty.
  const std::string key = row >= 0 && row < static_cast<int>(settings.GoogleDriveAccounts.size())
                              ? settings.GoogleDriveAccounts[static_cast<std::size_t>(row)].AccountKey
                              : std::string();
  DisconnectGoogleDrive(settings, key);
  LoadSettings(settings);
}

namespace {
// One of the three lists, told apart by its list box.
template <class Entry, class Edit>
bool EditEntryAt(std::vector<Entry>& entries, int row, bool isEdit, Entry preset, Edit&& edit) {
  // The edit callback gets a separate copy, so a cancelled dialog leaves the vector exactly as it
  // was. When adding, row is not used and the preset supplies the starting values; when editing,
  // the preset is ignored and row must be a valid index.
  Entry entry = isEdit ? entries[static_cast<std::size_t>(row)] : std::move(preset);
  if (!edit(entry)) return false;
  if (isEdit) entries[static_cast<std::size_t>(row)] = std::move(entry);
  else entries.push_back(std::move(entry));
  return true;
}
}  // namespace

void TSettingsDialogForm::AddClick(QListWidget* list) {
  TTarvonAppSettings settings = SaveSettings();
  // A second copy that stays unchanged, so the entry dialog sees the settings as they were before
  // this action while settings receives the new entry.
  const TTarvonAppSettings current = settings;
  bool changed = false;
  // Each branch prepares the values a new entry's form opens with, such as the standard port 22
  // for SSH. A list box that is none of the three changes nothing and only refreshes the labels.
  if (list == FS3LocationsListBox) {
    TS3LocationEntry preset;
    preset.UsePathStyle = true;
    changed = EditEntryAt(settings.S3Locations, -1, false, preset,
                          [&](TS3LocationEntry& e) { return ExecuteS3LocationDialog(e, current, false, this); });
  } else if (list == FTransferLocationsListBox) {
    TTransferLocationEntry preset;
    preset.Protocol = TTransferLocationProtocol::tlpFTP;
    preset.Port = 0;
    preset.PassiveMode = true;
    preset.AllowInsecure = false;
    preset.RootPath = "/";
    changed = EditEntryAt(settings.TransferLocations, -1, false, preset,
                          [&](TTransferLocationEntry& e) { return ExecuteTransferLocationDialog(e, current, false, this); });
  } else if (list == FDatabaseConnectionsListBox) {
    TDatabaseConnectionEntry preset;
    preset.Engine = TDatabaseConnectionEngine::dceSQLite;
    preset.SshPort = 22;
    changed = EditEntryAt(settings.DatabaseConnections, -1, false, preset, [&](TDatabaseConnectionEntry& e) {
      return ExecuteDatabaseConnectionDialog(e, current, false, this);
    });
  }
  // No row is passed, so after an addition the first entry is selected and not the new one at the
  // end.
  if (changed) Reload(settings);
  else UpdateStatusLabels();
}

// Runs for both the Edit button and a double-click. The row is checked against the vector as well
// as the list box, because EditEntryAt indexes without a check of its own.
void TSettingsDialogForm::EditClick(QListWidget* list) {
  const int row = list->currentRow();
  if (row < 0) return;
  TTarvonAppSettings settings = SaveSettings();
  const TTarvonAppSettings current = settings;
  bool changed = false;
  if (list == FS3LocationsListBox && row < static_cast<int>(settings.S3Locations.size())) {
    changed = EditEntryAt(settings.S3Locations, row, true, TS3LocationEntry{},
                          [&](TS3LocationEntry& e) { return ExecuteS3LocationDialog(e, current, true, this); });
  } else if (list == FTransferLocationsListBox && row < static_cast<int>(settings.TransferLocations.size())) {
    changed = EditEntryAt(settings.TransferLocations, row, true, TTransferLocationEntry{},
                          [&](TTransferLocationEntry& e) { return ExecuteTransferLocationDialog(e, current, true, this); });
  } else if (list == FDatabaseConnectionsListBox && row < static_cast<int>(settings.DatabaseConnections.size())) {
    changed = EditEntryAt(settings.DatabaseConnections, row, true, TDatabaseConnectionEntry{},
                          [&](TDatabaseConnectionEntry& e) {
                            return ExecuteDatabaseConnectionDialog(e, current, true, this);
                          });
  }
  // The entry keeps its position, so selecting the same row again leaves the edited entry current.
  if (changed) Reload(settings, list, row);
  else UpdateStatusLabels();
}

void TSettingsDialogForm::RemoveClick(QListWidget* list) {
  const int row = list->currentRow();
  if (row < 0) return;
  TTarvonAppSettings settings = SaveSettings();
  // Generic because the three vectors hold different entry types. The bounds test must come before
  // erase, which is undefined for a position past the end.
  auto removeAt = [row](auto& entries) {
    if (row >= static_cast<int>(entries.size())) return false;
    entries.erase(entries.begin() + row);
    return true;
  };
  bool changed = false;
  if (list == FS3LocationsListBox) changed = removeAt(settings.S3Locations);
  else if (list == FTransferLocationsListBox) changed = removeAt(settings.TransferLocations);
  else if (list == FDatabaseConnectionsListBox) changed = removeAt(settings.DatabaseConnections);
  // After removing row 2 of 4, three entries remain and row 0 is selected. The removal touches
  // only the working copy, so Cancel still brings the entry back.
  if (changed) Reload(settings);
}

bool ExecuteSettingsDialog(TTarvonAppSettings& settings, bool& requestUpdateCheck, const std::string& initialSection,
                           QWidget* parent) {
  // Cleared before the dialog runs, so a cancelled call cannot leave an earlier request standing.
  requestUpdateCheck = false;
  TSettingsDialogForm dialog(settings, initialSection, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  // Read after exec() has returned but while the dialog object still exists, because SaveSettings
  // takes the values from its controls.
  settings = dialog.SaveSettings();
  requestUpdateCheck = dialog.RequestUpdateCheck();
  return true;
}

}  // namespace tarvon::t3

/*
 * Shows one indexed root for editing and writes the result back into the caller's object. A run
 * copies the root into the controls, waits for the person to close the dialog, and copies the
 * controls back only after OK. The folder path is held twice, as shown text and as the original
 * bytes, so that a path left alone survives names the box can't display. The database controls
 * exist only in the build with database roots, where the chosen kind of root decides which group
 * of controls is enabled.
 */
#include "IndexedRootDialog.h"

#include "UiDeskText.h"

#include "filesearch/sharedcore/FsPaths.h"
#include "base/PathFields.h"
#include "base/Strings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvon::fs {

namespace {
std::string S(const QLineEdit* edit) { return edit->text().toStdString(); }

// Blanks around the number are ignored. Empty text, letters or a number too large for an int give
// the fallback, while a negative number is returned as it is. Only the database fields use it,
// hence the attribute for the other build.
[[maybe_unused]] int IntOr(const QLineEdit* edit, int fallback) {
  bool ok = false;
  const int value = QString::fromStdString(Trim(S(edit))).toInt(&ok);
  return ok ? value : fallback;
}

// The password box masks with "*". A style sheet cannot say so reliably: a
// sheet on an ancestor (the desk window has one) hides the widget's own hint.
class TStarPasswordStyle : public QProxyStyle {
public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    // Only the mask character is answered here; the other hints go on to the proxied style, so the
    // box otherwise looks like its neighbours.
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

// The box is made without a parent; the layout it is put into gives it one, and with that an
// owner.
QLineEdit* Box(int width) {
  auto* edit = new QLineEdit;
  edit->setFixedWidth(width);
  return edit;
}

// Adding the control to the layout makes the holder its parent, so the caller has only the
// returned holder to place.
QWidget* Captioned(const char* caption, QWidget* control) {
  auto* holder = new QWidget;
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(new QLabel(caption));
  layout->addWidget(control);
  return holder;
}
}  // namespace

// Builds the controls from top to bottom but leaves them without values; FillControls must run
// before the dialog is shown, as Execute does.
TIndexedRootDialog::TIndexedRootDialog(QWidget* owner) : QDialog(owner) {
  setWindowTitle("Indexed Root");
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(10);

  // The combo is created in both builds, but joins the layout only where there are two kinds of
  // root to choose from.
  FModeCombo = new QComboBox;
  FModeCombo->addItems({"Filesystem folder", "Database connection"});
  FModeCombo->setFixedWidth(180);
  if (kFsDatabaseRoots) layout->addWidget(Captioned("Root type", FModeCombo));
  else FModeCombo->hide();

  FPathEdit = Box(kFsDatabaseRoots ? 500 : 440);
  FPathEdit->setObjectName("FPathEdit");
  FBrowseButton = new QPushButton("Browse");
  FBrowseButton->setFixedWidth(kFsDatabaseRoots ? 84 : 72);
  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(FPathEdit);
  pathRow->addWidget(FBrowseButton);
  pathRow->addStretch(1);
  // Captioned takes a widget and not a layout, so the row of box and button is wrapped in one.
  auto* pathHolder = new QWidget;
  pathHolder->setLayout(pathRow);
  pathRow->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Captioned("Folder path", pathHolder));

  FRecursiveCheckBox = new QCheckBox("Recursive");
  FHiddenCheckBox = new QCheckBox("Include hidden");
  FSystemCheckBox = new QCheckBox("Include system");
  FRespectGitIgnoreCheckBox = new QCheckBox(kFsDatabaseRoots ? "Respect .gitignore" : "Respect .gitignore (stored for later)");
  // The wider database build has room for the four boxes in one row; the other places them in a
  // grid, with the stretch on an empty third column to keep them to the left.
  if (kFsDatabaseRoots) {
    auto* checks = new QHBoxLayout;
    for (QCheckBox* c : {FRecursiveCheckBox, FHiddenCheckBox, FSystemCheckBox, FRespectGitIgnoreCheckBox})
      checks->addWidget(c);
    checks->addStretch(1);
    layout->addLayout(checks);
  } else {
    auto* checks = new QGridLayout;
    checks->addWidget(FRecursiveCheckBox, 0, 0);
    checks->addWidget(FRespectGitIgnoreCheckBox, 0, 1);
    checks->addWidget(FHiddenCheckBox, 1, 0);
    checks->addWidget(FSystemCheckBox, 2, 0);
    checks->setColumnStretch(2, 1);
    layout->addLayout(checks);
  }

#if FS_DATABASE_ROOTS
  FConnectionNameEdit = Box(260);
  FDbEngineCombo = new QComboBox;
  FDbEngineCombo->addItems({"SQLite", "MySQL", "ODBC"});
  FDbEngineCombo->setFixedWidth(140);
  auto* row1 = new QHBoxLayout;
  row1->addWidget(Captioned("Connection name", FConnectionNameEdit));
  row1->addWidget(Captioned("Engine", FDbEngineCombo));
  row1->addStretch(1);
  layout->addLayout(row1);
  FDatabasePathEdit = Box(424);
  layout->addWidget(Captioned("SQLite file / ODBC DSN", FDatabasePathEdit));
  FDbHostEdit = Box(180);
  FDbPortEdit = Box(80);
  FDatabaseNameEdit = Box(180);
  auto* row3 = new QHBoxLayout;
  row3->addWidget(Captioned("Host", FDbHostEdit));
  row3->addWidget(Captioned("Port", FDbPortEdit));
  row3->addWidget(Captioned("Database", FDatabaseNameEdit));
  row3->addStretch(1);
  layout->addLayout(row3);
  FDbUserEdit = Box(180);
  FDbPasswordEdit = Box(180);
  FDbPasswordEdit->setEchoMode(QLineEdit::Password);
  auto* row4 = new QHBoxLayout;
  row4->addWidget(Captioned("User", FDbUserEdit));
  row4->addWidget(Captioned("Password", FDbPasswordEdit));
  row4->addStretch(1);
  layout->addLayout(row4);
  FSshEnabledCheckBox = new QCheckBox("Use SSH tunnel");
  layout->addWidget(FSshEnabledCheckBox);
  FSshHostEdit = Box(150);
  FSshPortEdit = Box(64);
  FSshUserEdit = Box(120);
  FSshLocalPortEdit = Box(80);
  FSshKeyFileEdit = Box(122);
  auto* row5 = new QHBoxLayout;
  row5->addWidget(Captioned("SSH host", FSshHostEdit));
  row5->addWidget(Captioned("SSH port", FSshPortEdit));
  row5->addWidget(Captioned("SSH user", FSshUserEdit));
  row5->addWidget(Captioned("Local port", FSshLocalPortEdit));
  row5->addWidget(Captioned("Key file", FSshKeyFileEdit));
  row5->addStretch(1);
  layout->addLayout(row5);
  auto* masking = new TStarPasswordStyle;
  // QWidget::setStyle doesn't take ownership, so the style is made a child of the box and is
  // deleted along with it.
  masking->setParent(FDbPasswordEdit);
  FDbPasswordEdit->setStyle(masking);
  // Named after their fields, so that tests and accessibility tools find them.
  const std::pair<QWidget*, const char*> named[] = {
      {FModeCombo, "FModeCombo"},           {FConnectionNameEdit, "FConnectionNameEdit"},
      {FDbEngineCombo, "FDbEngineCombo"},   {FDatabasePathEdit, "FDatabasePathEdit"},
      {FDbHostEdit, "FDbHostEdit"},         {FDbPortEdit, "FDbPortEdit"},
      {FDatabaseNameEdit, "FDatabaseNameEdit"}, {FDbUserEdit, "FDbUserEdit"},
      {FDbPasswordEdit, "FDbPasswordEdit"}, {FSshEnabledCheckBox, "FSshEnabledCheckBox"},
      {FSshHostEdit, "FSshHostEdit"},       {FSshPortEdit, "FSshPortEdit"},
      {FSshUserEdit, "FSshUserEdit"},       {FSshLocalPortEdit, "FSshLocalPortEdit"},
      {FSshKeyFileEdit, "FSshKeyFileEdit"}};
  for (const auto& [widget, name] : named) widget->setObjectName(name);
  // Connected only after the combo has its items and the other controls exist, because adding the
  // first item already changes the index and the handler touches all of those controls.
  connect(FModeCombo, &QComboBox::currentIndexChanged, this, [this] { UpdateModeVisibility(); });
#endif

  layout->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* ok = new QPushButton("OK");
  // Makes Enter in a text box act as OK.
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel");
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(FBrowseButton, &QPushButton::clicked, this, [this] { HandleBrowse(); });
  setFixedSize(kFsDatabaseRoots ? 640 : 560, kFsDatabaseRoots ? 550 : 240);
}

void TIndexedRootDialog::HandleBrowse() {
  const QString folder = QFileDialog::getExistingDirectory(this, "Folder path", FPathEdit->text());
  // An empty result means the person cancelled, and the path stays as it was.
  if (folder.isEmpty()) return;
  // A picked folder is a name read from the disk, blanks at its ends and all.
  FShownPath = QFile::encodeName(folder).toStdString();
  // The stored bytes and the shown text are set together, so WriteBack finds them matching and
  // returns the picked folder byte for byte.
  FPathEdit->setText(PathDisplayText(FShownPath));
}

// Enables one group and disables the other without hiding or clearing anything. Values in the
// disabled group therefore survive switching back and forth, and WriteBack still stores them.
// Without database roots there is nothing to switch.
void TIndexedRootDialog::UpdateModeVisibility() {
#if FS_DATABASE_ROOTS
  // Index 1 is the database entry; any other index, no selection included, counts as a folder.
  const bool folder = FModeCombo->currentIndex() != 1;
  for (QWidget* w : std::initializer_list<QWidget*>{FPathEdit, FBrowseButton, FRecursiveCheckBox, FHiddenCheckBox,
                                                    FSystemCheckBox, FRespectGitIgnoreCheckBox})
    w->setEnabled(folder);
  for (QWidget* w : std::initializer_list<QWidget*>{
           FConnectionNameEdit, FDbEngineCombo, FDatabasePathEdit, FDbHostEdit, FDbPortEdit, FDatabaseNameEdit,
           FDbUserEdit, FDbPasswordEdit, FSshEnabledCheckBox, FSshHostEdit, FSshPortEdit, FSshUserEdit,
           FSshLocalPortEdit, FSshKeyFileEdit})
    w->setEnabled(!folder);
#endif
}

void TIndexedRootDialog::FillControls(const TFSIndexedRoot& root) {
  // Kept beside the box because the display text may have lost bytes; WriteBack compares the two
  // to tell whether the path was edited.
  FShownPath = root.RootPath;
  FPathEdit->setText(PathDisplayText(root.RootPath));
  FRecursiveCheckBox->setChecked(root.Recursive);
  FHiddenCheckBox->setChecked(root.IncludeHidden);
  FSystemCheckBox->setChecked(root.IncludeSystem);
  FRespectGitIgnoreCheckBox->setChecked(root.RespectGitIgnore);
#if FS_DATABASE_ROOTS
  FModeCombo->setCurrentIndex(root.IsDatabaseRoot() ? 1 : 0);
  FConnectionNameEdit->setText(Q(root.ConnectionName));
  // The engine's number doubles as the combo index, so the items must stay in the order of the
  // enum. A stored value outside the range shows as the first entry, SQLite.
  FDbEngineCombo->setCurrentIndex(root.DbEngine >= fsdbeSqlite && root.DbEngine <= fsdbeOdbc ? root.DbEngine : 0);
  FDatabasePathEdit->setText(Q(root.DatabasePath));
  FDbHostEdit->setText(Q(root.DbHost));
  FDbPortEdit->setText(QString::number(root.DbPort));
  FDatabaseNameEdit->setText(Q(root.DatabaseName));
  FDbUserEdit->setText(Q(root.DbUserName));
  FDbPasswordEdit->setText(Q(root.DbPassword));
  FSshEnabledCheckBox->setChecked(root.SshEnabled);
  FSshHostEdit->setText(Q(root.SshHost));
  FSshPortEdit->setText(QString::number(root.SshPort));
  FSshUserEdit->setText(Q(root.SshUserName));
  FSshLocalPortEdit->setText(QString::number(root.SshLocalPort));
  FSshKeyFileEdit->setText(Q(root.SshKeyFile));
#endif
  // Called directly because the combo signals only a change: a folder root sets index 0 on a combo
  // already at 0, and the handler would not run.
  UpdateModeVisibility();
  // The dialog opens on the first box a person fills in, never on the kind
  // of root, which a new root has chosen already.
  QWidget* first = FPathEdit;
#if FS_DATABASE_ROOTS
  // For a database root the path box is disabled and could not take the focus.
  if (FModeCombo->currentIndex() == 1) first = FConnectionNameEdit;
#endif
  first->setFocus();
}

// Assigns only the members that have a control here; anything else in the root keeps the value it
// came with.
void TIndexedRootDialog::WriteBack(TFSIndexedRoot& root) const {
  // The box shows a name that is not UTF-8 with its bad bytes replaced; that
  // text names no folder. Left as shown (or as picked), the path keeps its
  // bytes, blanks at its ends too; typed, it loses the blanks around it and
  // is found again among the folders' byte names.
  const QString text = FPathEdit->text();
  // The comparison is by text, so typing something and then restoring the shown text also brings
  // back the original bytes. A typed " /srv/data " goes through TypedPath and is stored without
  // its outer blanks.
  root.RootPath = text == PathDisplayText(FShownPath)
                      ? FShownPath
                      : PathFromDisplayText(QString::fromStdString(TFSPaths::TypedPath(text.toStdString())));
  root.Recursive = FRecursiveCheckBox->isChecked();
  root.IncludeHidden = FHiddenCheckBox->isChecked();
  root.IncludeSystem = FSystemCheckBox->isChecked();
  root.RespectGitIgnore = FRespectGitIgnoreCheckBox->isChecked();
#if FS_DATABASE_ROOTS
  // The kind follows the combo alone, whatever the fields of the other group hold.
  root.SourceKind = FModeCombo->currentIndex() == 1 ? fsrskDatabase : fsrskFilesystem;
  root.ConnectionName = Trim(S(FConnectionNameEdit));
  root.DatabasePath = Trim(S(FDatabasePathEdit));
  root.DbHost = Trim(S(FDbHostEdit));
  root.DatabaseName = Trim(S(FDatabaseNameEdit));
  root.DbUserName = Trim(S(FDbUserEdit));
  // A combo without a selection reports -1, which is raised to 0 so that the cast yields the first
  // engine.
  root.DbEngine = static_cast<TFSDatabaseEngine>(std::max(0, FDbEngineCombo->currentIndex()));
  root.DbPort = IntOr(FDbPortEdit, 0);
  // Unlike the other text fields, the password isn't trimmed, since blanks at its ends may belong
  // to it.
  root.DbPassword = S(FDbPasswordEdit);
  root.SshEnabled = FSshEnabledCheckBox->isChecked();
  root.SshHost = Trim(S(FSshHostEdit));
  root.SshUserName = Trim(S(FSshUserEdit));
  root.SshKeyFile = Trim(S(FSshKeyFileEdit));
  // An empty or unreadable port becomes 22, the standard SSH port, but a typed 0 is a valid number
  // and stays 0. The database port and the local port fall back to 0 instead.
  root.SshPort = IntOr(FSshPortEdit, 22);
  root.SshLocalPort = IntOr(FSshLocalPortEdit, 0);
#endif
}

// Returns true only after OK. On Cancel, or when the dialog is closed in another way, root is left
// untouched, so the caller can pass its live object. The controls are filled anew on each call, so
// one dialog can serve several roots in turn.
bool TIndexedRootDialog::Execute(TFSIndexedRoot& root) {
  FillControls(root);
  // exec runs its own event loop and returns only once the dialog is closed, so the controls hold
  // their final values when WriteBack reads them.
  if (exec() != QDialog::Accepted) return false;
  WriteBack(root);
  return true;
}

}  // namespace tarvon::fs

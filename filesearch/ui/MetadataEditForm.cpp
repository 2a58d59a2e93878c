/*
 * Builds the metadata editor, fills it from a loaded session and turns what its controls show back
 * into a save request. Configure stores the session and the save handler and must come before any
 * save; BindSession then fills the controls. HandleSave builds the request, sends it through the
 * handler, and either binds the returned session afresh or, on a refusal that carries a session,
 * lets Rebase merge it with what was typed. FSession is the baseline for all of this: a value
 * counts as changed only by comparison with it, so it is replaced only after the controls have
 * been compared. The number of its targets decides between single and bulk mode.
 */
#include "MetadataEditForm.h"

#include <algorithm>

#include "CustomFieldDialog.h"
#include "UiDeskText.h"
#include "UiCommaText.h"
#include "UiDeskMessages.h"
#include "base/EditMerge.h"
#include "base/Errors.h"
#include "base/ExceptionGuard.h"
#include "base/Strings.h"
#include "base/WindowCloseHold.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QVBoxLayout>

#include <limits>

namespace tarvon::fs {

namespace {

// The item order is part of the contract: indexes are set from and cast back to TFSMutationMode,
// so the items must stay in the order of its values. Reordering them would turn one kind of change
// into another.
QComboBox* ModeSelector() {
  auto* combo = new QComboBox;
  combo->addItems({"Keep", "Set", "Clear"});
  combo->setFixedWidth(88);
  return combo;
}

// A one-line box that holds a stored text whole: by default it cuts what it
// is given at 32,767 characters, which a save would then store as an edit.
QLineEdit* WholeLineEdit(QWidget* parent = nullptr) {
  auto* edit = new QLineEdit(parent);
  edit->setMaxLength(std::numeric_limits<int>::max());
  return edit;
}

// Whether a control still shows the value the editor opened: a memo shows
// CR LF, CR and line or paragraph separators as line breaks and a no-break
// space as a space, and gives them back so; that is no change of the
// person's, and a save must neither store it nor join it beside another
// save's text as if it were one.
bool ShowsOpened(const std::string& now, const std::string& opened, bool memo) {
  // Equal text settles it at once, and for a one-line box it is the only test, as such a box has
  // no line-break conversion to allow for.
  if (now == opened) return true;
  if (!memo) return false;
  // The opened text takes the same trip through a text document as it took through the memo, so
  // both sides carry the same conversions. Opened as "a\r\nb", the memo gives back "a\nb"; the
  // document makes "a\nb" of the opened text too, and the two match.
  QTextDocument document;
  document.setPlainText(QString::fromStdString(opened));
  return now == document.toPlainText().toStdString();
}

// A list with nothing selected and one on its blank item both read as empty text. Where that
// difference matters, as in ShowsLoaded, the index has to be looked at as well.
std::string ControlText(const QWidget* control) {
  if (auto* edit = qobject_cast<const QLineEdit*>(control)) return edit->text().toStdString();
  if (auto* combo = qobject_cast<const QComboBox*>(control))
    return combo->currentIndex() >= 0 ? combo->currentText().toStdString() : "";
  return "";
}

// A box takes the text; a list selects the item of that text, letter case
// ignored, or none.
void SetControlText(QWidget* control, const std::string& value) {
  if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    edit->setText(Q(value));
    return;
  }
  auto* combo = qobject_cast<QComboBox*>(control);
  if (!combo) return;
  // The selection is dropped first, so a value that no item matches leaves the list at -1 instead
  // of on whatever was selected before. ShowsLoaded relies on that -1 to recognise a value the
  // list cannot show.
  combo->setCurrentIndex(-1);
  for (int i = 0; i < combo->count(); ++i)
    if (EqualsIgnoreCase(combo->itemText(i).toStdString(), value) && !(i == 0 && !value.empty())) {
      combo->setCurrentIndex(i);
      break;
    }
}

// Whether a custom-field row still shows the value it was opened with; a
// list none of whose items is that value (a flag stored as "yes", an option
// renamed since) selects none until the person picks one.
bool ShowsLoaded(const TFSCustomFieldRow& row) {
  const auto* combo = qobject_cast<const QComboBox*>(row.ValueControl);
  // The index is tested before the text, because an unselected list reads as "" and would
  // otherwise look like an edit that empties a stored value such as "yes".
  return (combo && combo->currentIndex() < 0) || ControlText(row.ValueControl) == row.LoadedValue;
}

// Gives the text the importance box shows for a summary. Anything but a single value, such as
// targets that differ, shows as blank. BuildSaveRequest and Rebase compare against this same text,
// so filling and comparing cannot drift apart.
std::string ImportanceText(const TFSIntegerValueSummary& summary) {
  return summary.State == fsvsSingle ? std::to_string(summary.Value) : "";
}

// Maps a summary to the items of the favorite list: 0 is blank for no single value, 1 is "True"
// and 2 is "False". The order must match the items BuildUI adds.
int FavoriteIndex(const TFSBooleanValueSummary& summary) {
  return summary.State == fsvsSingle ? (summary.Value ? 1 : 2) : 0;
}

// Accepts a whole decimal number that fits an int, so "4" passes while "", "4.5" and "four" return
// false. On failure the value is set to 0, so callers must look at the result first.
bool ParseInt(const std::string& text, std::int32_t& value) {
  bool ok = false;
  value = QString::fromStdString(text).toInt(&ok);
  return ok;
}
}  // namespace

TMetadataEditForm::TMetadataEditForm(QWidget* owner) : QDialog(owner) {
  setWindowTitle("Metadata Editor");
  setModal(true);
  resize(980, 760);
  BuildUI();
  // Made after BuildUI because its callback writes to the message label, which BuildUI creates.
  FCloseHold = std::make_unique<TCloseHold>(*this, [this](const std::string& text) {
    FMessageLabel->setText(QString::fromStdString(text));
  });
}

// Defined here and not in the header, because the unique_ptr to TCloseHold needs the complete type
// to delete it and the header only declares the class.
TMetadataEditForm::~TMetadataEditForm() = default;

// The base class sees the event only when the hold lets the window close; while a save is under
// way the hold has the say over the event.
void TMetadataEditForm::closeEvent(QCloseEvent* event) {
  if (FCloseHold->MayClose(event)) QDialog::closeEvent(event);
}

// Runs once, from the constructor, and creates the controls for both modes. Which of them are
// visible is decided later by BindSession, when the number of targets is known.
void TMetadataEditForm::BuildUI() {
  auto* outer = new QVBoxLayout(this);
  auto* top = new QWidget;
  top->setFixedHeight(84);
  auto* topLayout = new QVBoxLayout(top);
  FMessageLabel = new QLabel("Metadata session pending.");
  FMessageLabel->setWordWrap(true);
  FDatabaseLabel = new QLabel("Database:");
  topLayout->addWidget(FMessageLabel);
  topLayout->addWidget(FDatabaseLabel);
  outer->addWidget(top);

  auto* body = new QHBoxLayout;
  auto* left = new QWidget;
  left->setFixedWidth(420);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->addWidget(new QLabel("Selected paths"));
  FTargetsListBox = new QListWidget;
  FTargetsListBox->setFixedSize(392, 140);
  leftLayout->addWidget(FTargetsListBox);
  auto* fields = new QGridLayout;
  fields->setHorizontalSpacing(8);
  FDescriptionMemo = new QPlainTextEdit;
  FDescriptionMemo->setFixedSize(296, 48);
  FNotesMemo = new QPlainTextEdit;
  FNotesMemo->setFixedSize(296, 72);
  FKeywordsEdit = WholeLineEdit();
  FKeywordsEdit->setFixedWidth(296);
  FCategoryEdit = WholeLineEdit();
  FCategoryEdit->setFixedWidth(296);
  FImportanceEdit = new QLineEdit;
  FImportanceEdit->setFixedWidth(80);
  FFavoriteCombo = new QComboBox;
  FFavoriteCombo->addItems({"", "True", "False"});
  FFavoriteCombo->setFixedWidth(120);
  FDescriptionMode = ModeSelector();
  FNotesMode = ModeSelector();
  FKeywordsMode = ModeSelector();
  FCategoryMode = ModeSelector();
  FImportanceMode = ModeSelector();
  FFavoriteMode = ModeSelector();
  const std::pair<const char*, std::pair<QComboBox*, QWidget*>> rows[] = {
      {"Description", {FDescriptionMode, FDescriptionMemo}}, {"Notes", {FNotesMode, FNotesMemo}},
      {"Keywords", {FKeywordsMode, FKeywordsEdit}},           {"Category", {FCategoryMode, FCategoryEdit}},
      {"Importance (0-5)", {FImportanceMode, FImportanceEdit}}, {"Favorite", {FFavoriteMode, FFavoriteCombo}}};
  int r = 0;
  // Each field takes two grid rows: the caption in column 1, then the mode selector and the
  // control side by side below it. Description thus uses rows 0 and 1, Notes rows 2 and 3. The
  // first r++ moves on to the control row, so the order of these three calls matters.
  for (const auto& [caption, controls] : rows) {
    fields->addWidget(new QLabel(caption), r++, 1);
    fields->addWidget(controls.first, r, 0, Qt::AlignTop);
    fields->addWidget(controls.second, r++, 1, Qt::AlignLeft);
  }
  fields->setColumnMinimumWidth(0, 88);
  leftLayout->addLayout(fields);
  leftLayout->addStretch(1);
  body->addWidget(left);

  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel("Tags"));
  FTagSummaryLabel = new QLabel;
  FTagSummaryLabel->setWordWrap(true);
  FTagSummaryLabel->setFixedWidth(520);
  right->addWidget(FTagSummaryLabel);
  FTagsSingleEdit = WholeLineEdit();
  FTagsSingleEdit->setFixedWidth(520);
  right->addWidget(FTagsSingleEdit);
  auto* bulkTags = new QHBoxLayout;
  FTagsAddEdit = WholeLineEdit();
  FTagsAddEdit->setPlaceholderText("Tags to add");
  FTagsAddEdit->setFixedWidth(250);
  FTagsRemoveEdit = WholeLineEdit();
  FTagsRemoveEdit->setPlaceholderText("Tags to remove");
  FTagsRemoveEdit->setFixedWidth(250);
  bulkTags->addWidget(FTagsAddEdit);
  bulkTags->addWidget(FTagsRemoveEdit);
  bulkTags->addStretch(1);
  right->addLayout(bulkTags);
  auto* customHeader = new QHBoxLayout;
  customHeader->addWidget(new QLabel("Custom fields"));
  FAddCustomFieldButton = new QPushButton("Add Custom Field");
  customHeader->addWidget(FAddCustomFieldButton);
  customHeader->addStretch(1);
  right->addLayout(customHeader);
  FCustomFieldsBox = new QScrollArea;
  FCustomFieldsBox->setMinimumSize(540, 200);
  FCustomFieldsHost = new QWidget;
  // The scroll area is not set to resize its widget, and the host has no layout, so its size and
  // the places of its children come from ReflowCustomFieldRows.
  FCustomFieldsBox->setWidget(FCustomFieldsHost);
  right->addWidget(FCustomFieldsBox, 1);
  body->addLayout(right, 1);
  outer->addLayout(body, 1);

  auto* bottom = new QHBoxLayout;
  FSaveButton = new QPushButton("Save");
  auto* close = new QPushButton("Close");
  bottom->addWidget(FSaveButton);
  bottom->addStretch(1);
  bottom->addWidget(close);
  outer->addLayout(bottom);

  // Exceptions must not travel out of a slot into Qt's event loop, so button handlers that can
  // throw run inside this wrapper, which shows the message in an error box. It is copied into each
  // connection, as the local itself ends with BuildUI.
  auto guarded = [this](std::function<void()> handler) {
    RunGuarded(handler, [this](const std::string& message) {
      ShowDeskMessage(this, TDeskMessageKind::Error, windowTitle().toStdString(), message);
    });
  };
  connect(FSaveButton, &QPushButton::clicked, this, [this, guarded] { guarded([this] { HandleSave(); }); });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(FAddCustomFieldButton, &QPushButton::clicked, this,
          [this, guarded] { guarded([this] { HandleAddCustomField(); }); });
}

// The session is stored before binding, since BindSession and BulkMode read it from the member.
// Calling this again drops unsaved input along with the old session.
void TMetadataEditForm::Configure(const TFSMetadataLoadResponse& session, TMetadataSaveHandler saveHandler) {
  FSession = session;
  FSaveHandler = std::move(saveHandler);
  BindSession();
}

// Overwrites every value control from FSession, so it fits a fresh session or a successful save.
// After a refused save Rebase is used instead, because this would discard what the person typed.
void TMetadataEditForm::BindSession() {
  FTargetsListBox->clear();
  FMessageLabel->setText(Q(FSession.Message));
  FDatabaseLabel->setText(Q("Database: " + FSession.DatabasePath));
  for (const TFSMetadataTarget& target : FSession.Targets)
    FTargetsListBox->addItem(Q(target.DisplayPath() + " [" + FsItemKindToString(target.Kind) + "]"));
  FDescriptionMemo->setPlainText(Q(FSession.DescriptionSummary.Value));
  FNotesMemo->setPlainText(Q(FSession.NotesSummary.Value));
  FKeywordsEdit->setText(Q(FSession.KeywordsSummary.Value));
  FCategoryEdit->setText(Q(FSession.CategorySummary.Value));
  FImportanceEdit->setText(Q(ImportanceText(FSession.ImportanceSummary)));
  FFavoriteCombo->setCurrentIndex(FavoriteIndex(FSession.IsFavoriteSummary));
  // Selectors go back to Keep on each bind, so in bulk mode a field is touched only after the
  // person picks Set or Clear. In single mode they are hidden and BuildSaveRequest does not read
  // them.
  const bool bulk = BulkMode();
  for (QComboBox* mode : {FDescriptionMode, FNotesMode, FKeywordsMode, FCategoryMode, FImportanceMode, FFavoriteMode}) {
    mode->setVisible(bulk);
    mode->setCurrentIndex(fsmmKeep);
  }
  FTagsSingleEdit->setVisible(!bulk);
  FTagsAddEdit->setVisible(bulk);
  FTagsRemoveEdit->setVisible(bulk);
  // In single mode the box starts with all tags of the item, the same list BuildSaveRequest later
  // compares it with. In bulk mode it is hidden and left blank, as the add and remove boxes take
  // its place.
  FTagsSingleEdit->setText(bulk ? "" : Q(CommaText(FSession.AllTags)));
  FTagsAddEdit->clear();
  FTagsRemoveEdit->clear();
  FTagSummaryLabel->setText(
      Q("Common tags: " + CommaText(FSession.CommonTags) + "\nAll tags: " + CommaText(FSession.AllTags)));
  // Rows of the previous session go first, including those for fields defined in this window; a
  // field that was saved returns as an ordinary row if the new session lists it.
  ClearCustomFieldRows();
  for (const TFSCustomFieldValueSummary& summary : FSession.CustomFieldSummaries)
    AddCustomFieldRow(summary.Definition, summary.State, summary.Value, false);
  if (!FSession.ValidationErrors.empty())
    ShowDeskMessage(this, TDeskMessageKind::Warning, "Validation", Join(FSession.ValidationErrors, "\n"));
}

void TMetadataEditForm::ClearCustomFieldRows() {
  // A row holds plain pointers to widgets owned by the host, so destroying the row would leave
  // them on screen. They are deleted by hand, which also takes them off their parent, and only
  // then are the rows dropped.
  for (const auto& row : FCustomFieldRows) {
    delete row->ModeCombo;
    delete row->SummaryLabel;
    delete row->ValueControl;
  }
  FCustomFieldRows.clear();
}

// Builds the widgets of one row, remembers the state and value it opened with, and lays all rows
// out again. FSession must already be set, because BulkMode decides whether the selector shows.
void TMetadataEditForm::AddCustomFieldRow(const TFSCustomFieldDefinition& definition, TFSValueState state,
                                          const std::string& value, bool isNewDefinition) {
  auto row = std::make_unique<TFSCustomFieldRow>();
  row->Definition = definition;
  row->IsNewDefinition = isNewDefinition;
  row->LoadedState = state;
  row->LoadedValue = value;
  row->SummaryLabel =
      new QLabel(Q(definition.DisplayName + " (" + FsCustomFieldKindToString(definition.FieldKind) + ")"),
                 FCustomFieldsHost);
  row->ModeCombo = ModeSelector();
  // Setting the parent hides a widget, so visibility has to be set after this call, not before.
  row->ModeCombo->setParent(FCustomFieldsHost);
  row->ModeCombo->setVisible(BulkMode());
  row->ModeCombo->setCurrentIndex(BulkMode() ? fsmmKeep : fsmmSet);
  if (definition.FieldKind == fscfkBoolean || definition.FieldKind == fscfkSingleChoice) {
    auto* combo = new QComboBox(FCustomFieldsHost);
    combo->addItem("");
    if (definition.FieldKind == fscfkBoolean) combo->addItems({"true", "false"});
    else
      for (const std::string& option : definition.ChoiceOptions) combo->addItem(Q(option));
    // The items must be in the list by now, since the value is selected by its text. A stored
    // value that is no longer among them leaves the list unselected.
    SetControlText(combo, value);
    row->ValueControl = combo;
  } else {
    auto* edit = WholeLineEdit(FCustomFieldsHost);
    edit->setText(Q(value));
    row->ValueControl = edit;
  }
  // Children added to a host that is already on screen stay hidden until shown. This matters for
  // rows added by the person while the editor is open.
  row->SummaryLabel->show();
  row->ValueControl->show();
  FCustomFieldRows.push_back(std::move(row));
  ReflowCustomFieldRows();
}

// Places rows from the top down in steps of 56 pixels: 18 for the label, 26 for the control and 12
// of space. The first label sits at 8 with its control at 26, the second label at 64 with its
// control at 82.
void TMetadataEditForm::ReflowCustomFieldRows() {
  int top = 8;
  for (const auto& row : FCustomFieldRows) {
    row->SummaryLabel->setGeometry(8, top, 500, 18);
    // Asks whether the selector would be visible once the host is. isVisible would be false for
    // all rows while the editor itself is not yet shown, and bulk rows would then be laid out
    // without room for their selector.
    if (row->ModeCombo->isVisibleTo(FCustomFieldsHost)) {
      row->ModeCombo->setGeometry(8, top + 18, 88, 26);
      row->ValueControl->setGeometry(104, top + 18, 410, 26);
    } else {
      row->ValueControl->setGeometry(8, top + 18, 506, 26);
    }
    top += 56;
  }
  // The host must be as tall as its rows, or the scroll area would not reach the last ones. With
  // two rows top ends at 120 and the height becomes 128.
  FCustomFieldsHost->resize(520, top + 8);
}

// The true flag makes BuildSaveRequest send the definition along with the value and makes Rebase
// leave the row alone.
void TMetadataEditForm::AddNewCustomField(const TFSCustomFieldDefinition& definition) {
  AddCustomFieldRow(definition, fsvsEmpty, "", true);
}

void TMetadataEditForm::HandleAddCustomField() {
  TCustomFieldDialog dialog(this);
  TFSCustomFieldDefinition definition;
  if (dialog.Execute(definition)) AddNewCustomField(definition);
}

// Reads the controls without changing them. Single mode works out the changes by comparison with
// FSession, while bulk mode takes them from the selectors; the loaded values and custom fields are
// then added for both.
TFSMetadataSaveRequest TMetadataEditForm::BuildSaveRequest() const {
  TFSMetadataSaveRequest request;
  for (const TFSMetadataTarget& target : FSession.Targets) request.Paths.push_back(target.DisplayPath());
  const std::string importanceText = Trim(FImportanceEdit->text().toStdString());
  if (!BulkMode()) {
    // Only what was changed since the editor opened goes to the index, which
    // puts it onto the item as stored then: another desk's save of the other
    // fields or tags meanwhile stays.
    const auto text = [](const std::string& now, const TFSStringValueSummary& opened, bool memo) {
      // An emptied text is sent as Set with an empty value, not as Clear; only an unchanged one
      // becomes Keep.
      return ShowsOpened(now, opened.Value, memo) ? TFSStringFieldChange {fsmmKeep, ""}
                                                  : TFSStringFieldChange {fsmmSet, now, opened};
    };
    request.DescriptionChange = text(FDescriptionMemo->toPlainText().toStdString(), FSession.DescriptionSummary, true);
    request.NotesChange = text(FNotesMemo->toPlainText().toStdString(), FSession.NotesSummary, true);
    request.KeywordsChange = text(FKeywordsEdit->text().toStdString(), FSession.KeywordsSummary, false);
    request.CategoryChange = text(FCategoryEdit->text().toStdString(), FSession.CategorySummary, false);
    // Both sides are text, so a box left blank for an item without importance is Keep and not
    // Clear. Opened as "3": "3" keeps, blank clears, "4" sets 4, and "x" throws before anything is
    // sent.
    if (importanceText == ImportanceText(FSession.ImportanceSummary)) {
      request.ImportanceChange.Mode = fsmmKeep;
    } else if (importanceText.empty()) {
      request.ImportanceChange.Mode = fsmmClear;
    } else {
      if (!ParseInt(importanceText, request.ImportanceChange.Value)) throw EError("Importance must be an integer.");
      request.ImportanceChange.Mode = fsmmSet;
    }
    // A list without a selection counts as its blank item. Opened as False the index is 2, so
    // leaving it keeps, picking "True" sets true and picking the blank item clears.
    if (std::max(0, FFavoriteCombo->currentIndex()) == FavoriteIndex(FSession.IsFavoriteSummary))
      request.IsFavoriteChange.Mode = fsmmKeep;
    else if (FFavoriteCombo->currentIndex() <= 0) request.IsFavoriteChange.Mode = fsmmClear;
    else request.IsFavoriteChange = {fsmmSet, FFavoriteCombo->currentIndex() == 1};
    const std::vector<std::string> tags = SplitDelimitedItems(FTagsSingleEdit->text().toStdString());
    const auto holds = [](const std::vector<std::string>& list, const std::string& tag) {
      return std::any_of(list.begin(), list.end(), [&](const std::string& t) { return EqualsIgnoreCase(Trim(t), Trim(tag)); });
    };
    // The typed list is turned into two differences instead of a full replacement, so a tag added
    // elsewhere meanwhile is not removed. With a and b opened and A and c typed, c is added and b
    // removed; A matches a because letter case is ignored.
    for (const std::string& tag : tags)
      if (!holds(FSession.AllTags, tag)) request.TagsToAdd.push_back(tag);
    for (const std::string& tag : FSession.AllTags)
      if (!holds(tags, tag)) request.TagsToRemove.push_back(tag);
  } else {
    // The selector's index is the mode itself, and no selection counts as index 0. The control's
    // value goes along whatever the mode is.
    auto mode = [](const QComboBox* combo) { return static_cast<TFSMutationMode>(std::max(0, combo->currentIndex())); };
    request.DescriptionChange = {mode(FDescriptionMode), FDescriptionMemo->toPlainText().toStdString()};
    request.NotesChange = {mode(FNotesMode), FNotesMemo->toPlainText().toStdString()};
    request.KeywordsChange = {mode(FKeywordsMode), FKeywordsEdit->text().toStdString()};
    request.CategoryChange = {mode(FCategoryMode), FCategoryEdit->text().toStdString()};
    request.ImportanceChange.Mode = mode(FImportanceMode);
    // The number is parsed only for Set, so leftover text in the box cannot block a save that
    // keeps or clears the importance.
    if (request.ImportanceChange.Mode == fsmmSet && !ParseInt(importanceText, request.ImportanceChange.Value))
      throw EError("Importance must be an integer when set in bulk mode.");
    request.IsFavoriteChange = {mode(FFavoriteMode), FFavoriteCombo->currentIndex() == 1};
    request.TagsToAdd = SplitDelimitedItems(FTagsAddEdit->text().toStdString());
    request.TagsToRemove = SplitDelimitedItems(FTagsRemoveEdit->text().toStdString());
  }
  // Each change goes with the field as the editor showed it (the worker
  // leaves a field kept alone).
  request.DescriptionChange.Loaded = FSession.DescriptionSummary;
  request.NotesChange.Loaded = FSession.NotesSummary;
  request.KeywordsChange.Loaded = FSession.KeywordsSummary;
  request.CategoryChange.Loaded = FSession.CategorySummary;
  request.ImportanceChange.Loaded = FSession.ImportanceSummary;
  request.IsFavoriteChange.Loaded = FSession.IsFavoriteSummary;
  // New definitions get a pass of their own, before the values, so the request lists them apart
  // from the changes that name their fields.
  for (const auto& row : FCustomFieldRows)
    if (row->IsNewDefinition) request.AddNewCustomField() = row->Definition;
  for (const auto& row : FCustomFieldRows) {
    TFSCustomFieldValueChange& change = request.AddCustomFieldChange();
    change.FieldName = row->Definition.FieldName;
    change.Value = ControlText(row->ValueControl);
    change.Loaded = TFSStringValueSummary {row->LoadedState, row->LoadedValue};
    // In bulk mode the selector decides. In single mode a row still showing its loaded value is
    // kept, but a new field is never kept: it is set, or cleared when its value is blank or only
    // spaces.
    if (BulkMode()) change.Mode = static_cast<TFSMutationMode>(std::max(0, row->ModeCombo->currentIndex()));
    else if (!row->IsNewDefinition && ShowsLoaded(*row)) change.Mode = fsmmKeep;
    else change.Mode = Trim(change.Value).empty() ? fsmmClear : fsmmSet;
  }
  return request;
}

void TMetadataEditForm::HandleSave() {
  // Built before the hold is taken and before anything is sent, so an importance that does not
  // parse escapes here with nothing started. The request is a snapshot: typing during the save
  // does not alter it.
  const TFSMetadataSaveRequest request = BuildSaveRequest();
  // The editor stays live, and its close and the desk's wait until the
  // outcome is told: what the person typed is never cut off half-saved.
  const std::shared_ptr<void> hold = TCloseHold::HoldFor(this, "the metadata save");
  // The handler reads the request by reference, so the request has to outlive this call; as a
  // local of this method it does.
  TFSMetadataSaveResponse response = RunBesideWindow(this, [&] { return FSaveHandler(request); });
  if (!response.Success) {
    std::string text = response.ValidationErrors.empty() ? response.Message : Join(response.ValidationErrors, "\n");
    // A save that met another save's change brings the stored state back.
    if (!response.Session.Targets.empty()) {
      Rebase(std::move(response.Session));
      text = response.Message + "\n" + text +
             "\n\nYour changes are still in the editor, and the other fields show what is stored now. Save again to "
             "replace what is named above with yours.";
    }
    ShowDeskMessage(this, TDeskMessageKind::Error, "Save failed", text);
    return;
  }
  // The returned session becomes the new baseline before binding, so an immediate second save
  // finds nothing changed in single mode.
  FSession = std::move(response.Session);
  BindSession();
  ShowDeskMessage(this, TDeskMessageKind::Information, "Saved", response.Message);
}

// Merges a newer stored state into the controls, using three versions of each value: opened, shown
// and stored. Every comparison needs the opened one, so FSession and the rows' loaded values are
// overwritten only after use.
void TMetadataEditForm::Rebase(TFSMetadataLoadResponse stored) {
  // A control still showing what was opened shows what is stored now; one
  // the person changed keeps their change, and a free text another save
  // changed too shows both, joined, as the worker would keep them (a save
  // made again then keeps the other's text).
  const auto shown = [](const std::string& now, bool untouched, const std::string& opened, const std::string& stored,
                        bool freeText) {
    // With importance opened as "3" and now stored as "4", a box still at "3" becomes "4", while
    // one changed to "5" stays "5" and counts as a change again on the next save.
    if (untouched) return stored;
    return freeText ? JoinEditedText(opened, now, stored) : now;
  };
  const auto memo = [&](QPlainTextEdit* control, const std::string& opened, const std::string& stored) {
    const std::string now = control->toPlainText().toStdString();
    control->setPlainText(Q(shown(now, ShowsOpened(now, opened, true), opened, stored, true)));
  };
  const auto line = [&](QLineEdit* control, const std::string& opened, const std::string& stored, bool freeText) {
    const std::string now = control->text().toStdString();
    control->setText(Q(shown(now, now == opened, opened, stored, freeText)));
  };
  memo(FDescriptionMemo, FSession.DescriptionSummary.Value, stored.DescriptionSummary.Value);
  memo(FNotesMemo, FSession.NotesSummary.Value, stored.NotesSummary.Value);
  line(FKeywordsEdit, FSession.KeywordsSummary.Value, stored.KeywordsSummary.Value, true);
  line(FCategoryEdit, FSession.CategorySummary.Value, stored.CategorySummary.Value, false);
  line(FImportanceEdit, ImportanceText(FSession.ImportanceSummary), ImportanceText(stored.ImportanceSummary), false);
  // A list the person changed is left as it is; there is nothing to join in a yes or no value.
  if (std::max(0, FFavoriteCombo->currentIndex()) == FavoriteIndex(FSession.IsFavoriteSummary))
    FFavoriteCombo->setCurrentIndex(FavoriteIndex(stored.IsFavoriteSummary));
  if (!BulkMode()) {
    // The tags stored now, with the person's additions and removals.
    const auto holds = [](const std::vector<std::string>& list, const std::string& tag) {
      return std::any_of(list.begin(), list.end(),
                         [&](const std::string& t) { return EqualsIgnoreCase(Trim(t), Trim(tag)); });
    };
    const std::vector<std::string> typed = SplitDelimitedItems(FTagsSingleEdit->text().toStdString());
    std::vector<std::string> tags;
    // A stored tag stays if it is still typed or was unknown when the editor opened; otherwise the
    // person removed it. Opened a, b; typed a, d; stored b, c: b is dropped and c kept, and the
    // next loop adds d, giving c, d.
    for (const std::string& tag : stored.AllTags)
      if (holds(typed, tag) || !holds(FSession.AllTags, tag)) tags.push_back(tag);
    // Typed tags that were already there at opening are not added back: if the stored list lacks
    // one, another save removed it, and that removal stands.
    for (const std::string& tag : typed)
      if (!holds(FSession.AllTags, tag) && !holds(tags, tag)) tags.push_back(tag);
    FTagsSingleEdit->setText(Q(CommaText(tags)));
  }
  for (const auto& row : FCustomFieldRows) {
    // A field defined in this window has no stored value to merge, so its row keeps what was
    // entered and is sent again with the next save.
    if (row->IsNewDefinition) continue;
    for (const TFSCustomFieldValueSummary& summary : stored.CustomFieldSummaries) {
      if (!EqualsIgnoreCase(summary.Definition.FieldName, row->Definition.FieldName)) continue;
      // ShowsLoaded compares with the old loaded value, so this must run before the two
      // assignments below. Only plain text fields are joined; for other kinds a changed value
      // stays as typed.
      SetControlText(row->ValueControl, shown(ControlText(row->ValueControl), ShowsLoaded(*row), row->LoadedValue,
                                              summary.Value, row->Definition.FieldKind == fscfkText));
      row->LoadedState = summary.State;
      row->LoadedValue = summary.Value;
    }
  }
  // Last of the merge, since all comparisons above needed the opened session. The next save then
  // sends these stored values as the loaded ones.
  FSession = std::move(stored);
  FTagSummaryLabel->setText(
      Q("Common tags: " + CommaText(FSession.CommonTags) + "\nAll tags: " + CommaText(FSession.AllTags)));
}

}  // namespace tarvon::fs

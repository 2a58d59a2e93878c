#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "filesearch/sharedcore/FsDomainTypes.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

namespace tarvon {
class TCloseHold;
}

namespace tarvon::fs {

// Sends a save request to the worker and returns its answer; throws what the
// worker client throws.
using TMetadataSaveHandler = std::function<TFSMetadataSaveResponse(const TFSMetadataSaveRequest&)>;

// One row of the custom-field box.
struct TFSCustomFieldRow {
  TFSCustomFieldDefinition Definition;
  bool IsNewDefinition = false;
  QComboBox* ModeCombo = nullptr;
  QLabel* SummaryLabel = nullptr;
  QWidget* ValueControl = nullptr;  // a QLineEdit or a QComboBox
  // As the editor opened with it (or took it from a refused save).
  TFSValueState LoadedState = fsvsEmpty;
  std::string LoadedValue;
};

// The modal editor of the stored metadata of one or more files and folders.
// With one target it edits the values directly; with several (bulk mode) each
// field has a Keep/Set/Clear selector and tags are added and removed rather
// than replaced. Every save goes through the save handler; after a successful
// save the editor shows the session the worker returned. Each changed field
// goes with the value it was opened with, so the worker can tell another
// save's change meanwhile (it joins texts, and refuses a typed value naming
// it); a refused save brings the stored state back, which the editor takes
// as what it opened: the person's own changes stay in the controls, every
// other control shows the stored value, and Save again replaces what was
// named. A close while a save runs waits for it and for its outcome, as the
// desk's does.
class TMetadataEditForm : public QDialog {
  Q_OBJECT
public:
  explicit TMetadataEditForm(QWidget* owner);
  ~TMetadataEditForm() override;

  void Configure(const TFSMetadataLoadResponse& session, TMetadataSaveHandler saveHandler);
  // The request the controls describe; throws EError for an importance that
  // is not an integer.
  TFSMetadataSaveRequest BuildSaveRequest() const;
  // "Save": builds, sends, shows the outcome (errors escape to the caller's
  // error box, as from a button).
  void HandleSave();
  // Adds a row for a field defined in this window (what "Add Custom Field"
  // does with the dialog's answer).
  void AddNewCustomField(const TFSCustomFieldDefinition& definition);

  const TFSMetadataLoadResponse& Session() const { return FSession; }
  bool BulkMode() const { return FSession.Targets.size() > 1; }
  QLabel* MessageLabel() const { return FMessageLabel; }
  QListWidget* TargetsListBox() const { return FTargetsListBox; }
  QPlainTextEdit* DescriptionMemo() const { return FDescriptionMemo; }
  QPlainTextEdit* NotesMemo() const { return FNotesMemo; }
  QLineEdit* KeywordsEdit() const { return FKeywordsEdit; }
  QLineEdit* CategoryEdit() const { return FCategoryEdit; }
  QLineEdit* ImportanceEdit() const { return FImportanceEdit; }
  QComboBox* FavoriteCombo() const { return FFavoriteCombo; }
  QComboBox* DescriptionMode() const { return FDescriptionMode; }
  QComboBox* ImportanceMode() const { return FImportanceMode; }
  QComboBox* FavoriteMode() const { return FFavoriteMode; }
  QLabel* TagSummaryLabel() const { return FTagSummaryLabel; }
  QLineEdit* TagsSingleEdit() const { return FTagsSingleEdit; }
  QLineEdit* TagsAddEdit() const { return FTagsAddEdit; }
  QLineEdit* TagsRemoveEdit() const { return FTagsRemoveEdit; }
  const std::vector<std::unique_ptr<TFSCustomFieldRow>>& CustomFieldRows() const { return FCustomFieldRows; }

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void BuildUI();
  void BindSession();
  void ClearCustomFieldRows();
  void AddCustomFieldRow(const TFSCustomFieldDefinition& definition, TFSValueState state, const std::string& value,
                         bool isNewDefinition);
  // Takes stored as what the editor opened (see the class comment).
  void Rebase(TFSMetadataLoadResponse stored);
  void ReflowCustomFieldRows();
  void HandleAddCustomField();

  QLabel* FMessageLabel = nullptr;
  QLabel* FDatabaseLabel = nullptr;
  QListWidget* FTargetsListBox = nullptr;
  QPlainTextEdit* FDescriptionMemo = nullptr;
  QPlainTextEdit* FNotesMemo = nullptr;
  QLineEdit* FKeywordsEdit = nullptr;
  QLineEdit* FCategoryEdit = nullptr;
  QLineEdit* FImportanceEdit = nullptr;
  QComboBox* FFavoriteCombo = nullptr;
  QComboBox* FDescriptionMode = nullptr;
  QComboBox* FNotesMode = nullptr;
  QComboBox* FKeywordsMode = nullptr;
  QComboBox* FCategoryMode = nullptr;
  QComboBox* FImportanceMode = nullptr;
  QComboBox* FFavoriteMode = nullptr;
  QLabel* FTagSummaryLabel = nullptr;
  QLineEdit* FTagsSingleEdit = nullptr;
  QLineEdit* FTagsAddEdit = nullptr;
  QLineEdit* FTagsRemoveEdit = nullptr;
  QPushButton* FAddCustomFieldButton = nullptr;
  QScrollArea* FCustomFieldsBox = nullptr;
  QWidget* FCustomFieldsHost = nullptr;
  QPushButton* FSaveButton = nullptr;
  std::vector<std::unique_ptr<TFSCustomFieldRow>> FCustomFieldRows;
  TFSMetadataLoadResponse FSession;
  TMetadataSaveHandler FSaveHandler;
  // The save under way, which a close of this editor waits for.
  std::unique_ptr<TCloseHold> FCloseHold;
};

}  // namespace tarvon::fs

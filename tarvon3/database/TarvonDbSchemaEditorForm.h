#pragma once
#include <QWidget>
#include <memory>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTabWidget;

// The schema editor window: a table's fields and indexes, the buttons that
// change them, and an SQL box that shows what ran and runs what is typed.
namespace tarvon::t3 {

class IDatabaseOperationPrompter;
class TDatabaseTableSchemaEditor;

class TDatabaseTableSchemaEditorForm : public QWidget {
  Q_OBJECT
public:
  explicit TDatabaseTableSchemaEditorForm(QWidget* owner = nullptr);
  ~TDatabaseTableSchemaEditorForm() override;

  // Resolves the path and loads the schema, read beside the window under a
  // note whose Cancel ends the read; false when the person cancelled.
  // Throws EError.
  bool LoadTablePath(const std::string& path);
  // Tests answer the prompts themselves.
  void SetPrompter(IDatabaseOperationPrompter* prompter);

  TDatabaseTableSchemaEditor* Editor() const { return FEditor.get(); }
  QTableWidget* ColumnGrid() const { return FColumnGrid; }
  QTableWidget* IndexGrid() const { return FIndexGrid; }
  QPlainTextEdit* SqlMemo() const { return FSqlMemo; }
  QLabel* StatusLabel() const { return FStatusLabel; }
  QPushButton* Button(const QString& caption) const;

private:
  void ShowSchema();
  // Refreshes the editor beside the window; false when cancelled.
  bool ReadSchema(TDatabaseTableSchemaEditor& editor);
  void Run(bool (TDatabaseTableSchemaEditor::*action)(IDatabaseOperationPrompter&));
  void RunOnRow(bool (TDatabaseTableSchemaEditor::*action)(int, IDatabaseOperationPrompter&), QTableWidget* grid);

  std::unique_ptr<TDatabaseTableSchemaEditor> FEditor;
  std::unique_ptr<IDatabaseOperationPrompter> FOwnPrompter;
  IDatabaseOperationPrompter* FPrompter = nullptr;
  QTabWidget* FTabs = nullptr;
  QTableWidget* FColumnGrid = nullptr;
  QTableWidget* FIndexGrid = nullptr;
  QPlainTextEdit* FSqlMemo = nullptr;
  QLabel* FStatusLabel = nullptr;
};

// Opens a schema editor on the table path; when loading fails no window
// stays and the error goes on; when the person cancels the loading, no
// window stays and the result is null. The window deletes itself when closed.
TDatabaseTableSchemaEditorForm* OpenDatabaseTableSchemaEditor(const std::string& path);

}  // namespace tarvon::t3

#pragma once
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QToolButton;

// The table viewer window: one page of a table in an editable grid, paging
// buttons, a row navigator, and Apply/Revert for the cached edits. Modeless;
// every refresh and apply uses a connection of its own.
namespace tarvon::t3 {

class TDatabaseTableGrid;

class TDatabaseTableViewerForm : public QWidget {
  Q_OBJECT
public:
  explicit TDatabaseTableViewerForm(QWidget* owner = nullptr);
  ~TDatabaseTableViewerForm() override;

  // Resolves the table path and shows its first page, read beside the
  // window under a note whose Cancel ends the read; false when the person
  // cancelled it. Throws EError.
  bool LoadTablePath(const std::string& path);

  // What the buttons do; each asks before dropping unapplied edits.
  void BeginPage();
  void PreviousPage();
  void NextPage();
  void EndPage();
  void RefreshPage();
  // False when the apply failed (the box has been shown).
  bool ApplyChanges();
  void RevertChanges();
  bool HasPendingChanges() const;

  TDatabaseTableGrid* Grid() const { return FGrid.get(); }
  QTableView* GridView() const { return FGridView; }
  QLineEdit* LimitEdit() const { return FLimitEdit; }
  QLabel* StatusLabel() const { return FStatusLabel; }
  QPlainTextEdit* SqlMemo() const { return FSqlMemo; }
  QPushButton* ApplyButton() const { return FApplyButton; }

  // Asks "Discard unapplied row changes?" when there are any; the window's
  // tests replace it.
  std::function<bool()> ConfirmDiscard;
  // Shows the "Apply table edits failed" box with the text; the window's
  // tests replace it.
  std::function<void(const std::string&)> ShowApplyFailure;

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  bool ConfirmDiscardPendingChanges();
  void Navigate(long long offset);
  // False when the person cancelled the read (the page stays as it was).
  bool RefreshData(long long offset);
  // Runs the work on a thread of its own under the note, with a Cancel.
  void RunCancellable(const std::string& note, const std::function<void()>& work);
  void UpdateButtons();
  void Guarded(const std::function<void()>& fn);
  int LimitValue();

  std::unique_ptr<TDatabaseTableGrid> FGrid;
  QLineEdit* FLimitEdit = nullptr;
  QPushButton *FBeginButton = nullptr, *FPreviousButton = nullptr, *FNextButton = nullptr, *FEndButton = nullptr,
              *FRefreshButton = nullptr, *FApplyButton = nullptr, *FRevertButton = nullptr;
  QToolButton* FNavigator[9] = {};
  QLabel* FStatusLabel = nullptr;
  QPlainTextEdit* FSqlMemo = nullptr;
  QTableView* FGridView = nullptr;
  bool FRefreshing = false;
};

// Opens a viewer window on the table path; when loading fails no window
// stays and the error goes on; when the person cancels the loading, no
// window stays and the result is null. The window deletes itself when closed.
TDatabaseTableViewerForm* OpenDatabaseTableViewer(const std::string& path);

}  // namespace tarvon::t3

#pragma once
#include <functional>
#include <string>

#include <QDialog>

#include "tarvon3/workspace/WorkspaceModel.h"

class QLabel;
class QListWidget;
class QPushButton;

// The "Directory Bookmarks" dialog: open a bookmark, bookmark the current
// folder, or rename a bookmark. It changes nothing itself; the caller applies
// the answer. Main thread only.
namespace tarvon::t3 {

enum class TBookmarkDialogResult : int { bdrCancel = 0, bdrNavigate = 1, bdrAdd = 2, bdrEdit = 3 };

// The name "Add Current" proposes: the last element of the path, else the
// whole path ("/"), else "Bookmark".
std::string ProposedBookmarkName(const std::string& currentPath);

class TBookmarkDialogForm : public QDialog {
  Q_OBJECT
public:
  TBookmarkDialogForm(const std::string& currentPath, const TBookmarkEntryArray& bookmarks, QWidget* parent = nullptr);

  void GoClick();
  void AddClick();
  void EditClick();

  const std::string& SelectedPath() const { return FSelectedPath; }
  const std::string& BookmarkName() const { return FBookmarkName; }
  TBookmarkDialogResult Action() const { return FAction; }
  QListWidget* List() const { return FListBox; }
  QPushButton* GoButton() const { return FGoButton; }
  QPushButton* EditButton() const { return FEditButton; }

  // Asks for a name (title, proposal); false when cancelled. An input box
  // unless replaced.
  std::function<bool(const std::string& title, std::string& name)> AskName;

private:
  void UpdateButtons();

  QLabel* FInfoLabel = nullptr;
  QListWidget* FListBox = nullptr;
  QLabel* FPathLabel = nullptr;
  QLabel* FPathValueLabel = nullptr;
  QWidget* FButtonPanel = nullptr;
  QPushButton *FGoButton = nullptr, *FAddButton = nullptr, *FEditButton = nullptr, *FCancelButton = nullptr;
  TBookmarkEntryArray FBookmarks;
  std::string FSelectedPath;
  std::string FBookmarkName;
  TBookmarkDialogResult FAction = TBookmarkDialogResult::bdrCancel;
  std::string FCurrentPath;
};

// True when the dialog closed with OK; the outputs are empty and bdrCancel otherwise.
bool ExecuteBookmarkDialog(const std::string& currentPath, const TBookmarkEntryArray& bookmarks,
                           std::string& selectedPath, std::string& bookmarkName, TBookmarkDialogResult& action,
                           QWidget* parent = nullptr);

}  // namespace tarvon::t3

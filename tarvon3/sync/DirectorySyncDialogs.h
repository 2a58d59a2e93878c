#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QDialog>

#include "tarvon3/sync/DirectorySync.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTableView;

// The windows of a directory synchronisation: the options dialog (other
// pane, direction, rules), the preview dialog (planned actions with check
// boxes, commit or patch ZIP) and the progress window of a running
// comparison. Main thread only.
namespace tarvon::t3 {

class TDirectorySyncDialog : public QDialog {
public:
  // paneIds, paneLabels, panePaths: the other panes, index by index.
  TDirectorySyncDialog(const std::string& leftPath, const TStringArray& paneIds, const TStringArray& paneLabels,
                       const TStringArray& panePaths, const TTarvonDirectorySyncOptions& options,
                       QWidget* parent = nullptr);
  // After "Preview...": the choices into options; false (options untouched)
  // without a chosen pane. The result is true when at least one rule is set.
  bool ReadOptions(TTarvonDirectorySyncOptions& options) const;

  QComboBox* PaneList() const { return FPaneList; }
  QLabel* TargetLabel() const { return FTargetLabel; }
  QRadioButton* RightToLeftButton() const { return FRightToLeft; }
  QCheckBox* MissingBox() const { return FMissing; }
  QCheckBox* ChangedBox() const { return FChanged; }
  QPushButton* PreviewButton() const { return FPreview; }

private:
  TStringArray FPaneIds;
  QComboBox* FPaneList = nullptr;
  QLabel* FTargetLabel = nullptr;
  QRadioButton* FRightToLeft = nullptr;
  QCheckBox* FMissing = nullptr;
  QCheckBox* FChanged = nullptr;
  QPushButton* FPreview = nullptr;
};

// The planned actions with one check box per row; every row starts checked.
class TSyncPreviewModel : public QAbstractTableModel {
public:
  explicit TSyncPreviewModel(TSyncPreviewItemArray items, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  void SetAllChecked(bool checked);
  // Copies of the checked rows' items, in list order.
  TSyncPreviewItemArray CheckedItems() const;

private:
  TSyncPreviewItemArray FItems;
  std::vector<char> FChecked;
};

class TSyncPreviewDialog : public QDialog {
public:
  // The dialog's results besides Rejected.
  static constexpr int kCommit = 2;
  static constexpr int kCreatePatchZip = 3;

  TSyncPreviewDialog(const std::string& sourcePath, const std::string& targetPath, const TSyncPreviewItemArray& items,
                     QWidget* parent = nullptr);

  TSyncPreviewModel* Model() const { return FModel; }
  QTableView* List() const { return FList; }
  QPushButton* Button(const QString& caption) const;

private:
  TSyncPreviewModel* FModel = nullptr;
  QTableView* FList = nullptr;
};

// Shows the options dialog modally; see TDirectorySyncDialog::ReadOptions.
bool ExecuteDirectorySyncDialog(const std::string& leftPath, const TStringArray& paneIds,
                                const TStringArray& paneLabels, const TStringArray& panePaths,
                                TTarvonDirectorySyncOptions& options);
// Shows the preview modally. True with the checked items and the action
// after "Commit Sync" or "Create Patch ZIP" with at least one row checked;
// with none checked an information box says so and the result is false.
bool ExecuteDirectorySyncPreviewDialog(const std::string& sourcePath, const std::string& targetPath,
                                       const TSyncPreviewItemArray& items, TSyncPreviewItemArray& selectedItems,
                                       TSyncPreviewAction& action);

// The progress window of a comparison: caption "Building Sync Preview".
class TSyncPreviewProgressWindow : public QDialog {
public:
  explicit TSyncPreviewProgressWindow(QWidget* owner);
  void ShowProgress(const TSyncProgress& progress);

  QLabel* Caption() const { return FLabel; }
  QProgressBar* Bar() const { return FBar; }
  QLabel* Detail() const { return FDetail; }

private:
  QLabel* FLabel = nullptr;
  QProgressBar* FBar = nullptr;
  QLabel* FDetail = nullptr;
};

// Compares the two trees on a thread of its own while the progress window
// shows how far it got and the caller's event loop keeps running, so every
// window stays answering. Closing the progress window cancels. Throws what
// the comparison throws (EError(kSyncPreviewCancelledMessage) when cancelled,
// also when the application quits meanwhile). progressWindow, when given,
// receives the window while it exists (tests watch it).
TSyncPreviewItemArray RunSyncPreview(QWidget* owner, const TTarvonDirectorySyncOptions& options,
                                     const std::string& sourceFolder, const std::string& targetFolder,
                                     const std::function<void(TSyncPreviewProgressWindow*)>& onWindow = {});

// The questions of a sync request; the main window uses the Qt dialogs
// above, tests a script.
class IDirectorySyncPrompter {
public:
  virtual ~IDirectorySyncPrompter() = default;
  virtual bool ExecuteOptions(const std::string& leftPath, const TStringArray& paneIds, const TStringArray& paneLabels,
                              const TStringArray& panePaths, TTarvonDirectorySyncOptions& options) = 0;
  virtual bool ExecutePreview(const std::string& sourcePath, const std::string& targetPath,
                              const TSyncPreviewItemArray& items, TSyncPreviewItemArray& selectedItems,
                              TSyncPreviewAction& action) = 0;
  // The ZIP file to create; false when cancelled. overwrite: a file of that
  // name is there and the person agreed to replace it.
  virtual bool AskPatchZipFileName(std::string& fileName, bool& overwrite) = 0;
  virtual void ShowInformation(const std::string& caption, const std::string& text) = 0;
};

class TQtDirectorySyncPrompter : public IDirectorySyncPrompter {
public:
  explicit TQtDirectorySyncPrompter(QWidget* owner) : FOwner(owner) {}
  bool ExecuteOptions(const std::string& leftPath, const TStringArray& paneIds, const TStringArray& paneLabels,
                      const TStringArray& panePaths, TTarvonDirectorySyncOptions& options) override;
  bool ExecutePreview(const std::string& sourcePath, const std::string& targetPath,
                      const TSyncPreviewItemArray& items, TSyncPreviewItemArray& selectedItems,
                      TSyncPreviewAction& action) override;
  bool AskPatchZipFileName(std::string& fileName, bool& overwrite) override;
  void ShowInformation(const std::string& caption, const std::string& text) override;

private:
  QWidget* FOwner;
};

}  // namespace tarvon::t3

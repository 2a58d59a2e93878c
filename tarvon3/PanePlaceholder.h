#pragma once
#include <string>

#include <QWidget>

#include "TarvonAppSettings.h"
#include "WorkspaceModel.h"

class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;
class QToolButton;
class QFrame;

// A pane that browses local folders in a plain details list, standing in for
// the full pane form until that form replaces it. It offers the same calls the
// main window makes on a pane (open a path, select an entry, show a result
// list, hand back its source), so the main window does not change when the
// full form arrives. Main thread only.
namespace tarvon::t3 {

class TPanePlaceholder : public QWidget {
  Q_OBJECT
public:
  TPanePlaceholder(const TPaneState& state, const TPaneSource& source, QWidget* parent = nullptr);

  const std::string& PaneId() const { return FPaneId; }

  // A copy of the main window's settings (sizes follow its display mode).
  void ConfigureAppSettings(const TTarvonAppSettings& settings);
  // Points the pane at a local folder; a file opens its folder with the file
  // selected. A path this pane cannot list (an archive or a remote location)
  // is kept as the pane's location with a note instead of a listing.
  void OpenPath(const std::string& path);
  // Selects and shows the entry with that full path, when it is listed.
  void SelectPathEntry(const std::string& path);
  // Lists the given paths under the title instead of a folder.
  void ShowSearchResults(const std::string& title, const TStringArray& paths, const std::string& targetPath);
  // The pane's source as it stands now (location, accent), with the focused
  // and selected entry ids.
  TPaneSource SourceSnapshot() const;
  std::string SelectedEntryId() const;
  TStringArray SelectedEntryIds() const;
  std::string CurrentPath() const;
  // Takes a changed state and source (accent colour, title) and redraws.
  void RefreshPane(const TPaneState& state, const TPaneSource& source);
  void FocusFileBrowser();
  // The header, for the dock host to use as the pane's title bar.
  QWidget* HeaderWidget() const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  void BuildControls();
  void ApplyChrome();
  // A hidden pane lists its folder when it is first shown, not before.
  void EnsureListed();
  void ListLocation();
  void ShowEntries(const TFileEntryArray& entries, const QString& note);
  void ActivateItem(QTreeWidgetItem* item);
  void OpenParent();
  void OpenTypedPath();
  void Reload();
  void UpdateFooter(const TFileEntryArray& entries);

  std::string FPaneId;
  TPaneSource FSource;
  TTarvonAppSettings FSettings;
  TFileEntryArray FEntries;
  bool FShowingResults = false;
  bool FListingStale = false;

  QFrame* FHeader = nullptr;
  QLabel* FTitleLabel = nullptr;
  QLabel* FLocationLabel = nullptr;
  QFrame* FAccentLine = nullptr;
  QFrame* FToolbar = nullptr;
  QToolButton* FUpButton = nullptr;
  QToolButton* FRefreshButton = nullptr;
  QLineEdit* FPathEdit = nullptr;
  QTreeWidget* FList = nullptr;
  QLabel* FFooterLabel = nullptr;
};

}  // namespace tarvon::t3

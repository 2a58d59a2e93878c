#pragma once
#include <functional>
#include <string>
#include <vector>

#include <QStringList>
#include <QWidget>

#include "tarvon3/workspace/WorkspaceModel.h"

class QHBoxLayout;

namespace tarvon::t3 {

struct TBreadcrumb {
  std::string Caption;
  std::string Target;  // the path a click opens
  bool operator==(const TBreadcrumb&) const = default;
};

// The target of the "Drives" crumb: it opens the drive choice.
inline constexpr const char* kChooseDriveCrumbTarget = "__choose_drive__";

// The title of a location: its path, "Drives" or the result set's label.
std::string LocationDisplayPath(const TFileLocation& location);

// The crumbs of a location: "/" and one per folder for a local path, one per
// inner folder after an archive's own crumbs, the location's name and one per
// folder for an FTP or SFTP folder, "Drives" for the drive list and the
// result set's label for search results.
std::vector<TBreadcrumb> BreadcrumbsOfLocation(const TFileLocation& location);

// A strip of crumb buttons separated by "›". A path longer than the strip
// shows its last crumbs: the ones that do not fit are hidden from the left, so
// the current folder always stays in view; the fit is redone whenever the
// strip itself changes size (it may live in a dock's title bar, apart from
// the pane's own geometry). Main thread only.
class TBreadcrumbBar : public QWidget {
public:
  explicit TBreadcrumbBar(QWidget* parent = nullptr);

  void SetCrumbs(const std::vector<TBreadcrumb>& crumbs);
  QStringList Captions() const;
  QStringList VisibleCaptions() const;

  // A crumb was clicked (its target); the free strip was double-clicked.
  std::function<void(const std::string& target)> OnCrumbClicked;
  std::function<void()> OnDoubleClicked;

protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
  void Fit();

  QHBoxLayout* FLayout = nullptr;
  std::vector<QWidget*> FWidgets;  // crumbs and separators, left to right
};

}  // namespace tarvon::t3

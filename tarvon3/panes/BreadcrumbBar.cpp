/*
 * Turns a location into a trail of crumbs, each a caption paired with the target it leads to, and
 * shows that trail as a row of flat buttons. BreadcrumbsOfLocation tries the special kinds first
 * (search results, drives, transfer folders) and splits what is left at its slashes, going on
 * inside an archive. SetCrumbs rebuilds the row from such a list, and a click hands the crumb's
 * target to OnCrumbClicked. Fit then hides crumbs from the left until the rest fits, and runs
 * again whenever the bar is resized or shown.
 */
#include "tarvon3/panes/BreadcrumbBar.h"

#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/locations/LocationPaths.h"
#include "tarvon3/remote/TarvonFtpLocations.h"
#include "tarvon3/remote/TransferLocationSettings.h"
#include "tarvon3/TarvonUiStyle.h"
#include "base/Strings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>

#include <cstring>
#include <functional>

namespace tarvon::t3 {

std::string LocationDisplayPath(const TFileLocation& location) {
  if (location.Protocol == TLocationProtocol::lpSearchResults)
    return Trim(location.LabelText).empty() ? "File Search Results" : Trim(location.LabelText);
  if (TLocation::Parse(location.Path).IsDrives()) return "Drives";
  return location.Path;
}

namespace {

// An FTP or SFTP folder: its location, by the name it was given, then each
// folder of its path by its own name, each crumb leading there. The path's
// encoded form and its kind word are no part of what a person sees. False
// for a path that names no such folder.
bool AddTransferCrumbs(const std::string& path, const std::function<void(const std::string&, const std::string&)>& add) {
  TTransferLocationProtocol protocol;
  std::string key, logical;
  TTransferPathKind kind;
  // Every refusal comes before the first add, so on false the caller's list is untouched and can
  // be filled another way.
  if (!IsTransferVirtualPath(path) || !ParseTransferPath(path, protocol, key, kind, logical) ||
      kind == TTransferPathKind::tpkUnknown)
    return false;
  const TTarvonAppSettings settings = TransferSettingsNow();
  const int index = FindTransferLocationIndex(settings, key);
  // A location missing from the settings is still shown, under its key.
  add(index >= 0 ? TransferLocationDisplayName(settings, index) : key, BuildTransferRootPath(protocol, key));
  std::string folder;
  for (const std::string& segment : Split(logical, '/')) {
    if (segment.empty()) continue;
    folder += (folder.empty() ? "" : "/") + segment;
    add(segment, BuildTransferDirPath(protocol, key, folder));
  }
  return true;
}

}  // namespace

// An empty list is possible, for an empty path.
std::vector<TBreadcrumb> BreadcrumbsOfLocation(const TFileLocation& location) {
  std::vector<TBreadcrumb> crumbs;
  auto add = [&](const std::string& caption, const std::string& target) {
    if (!caption.empty()) crumbs.push_back({caption, target});
  };
  if (location.Protocol == TLocationProtocol::lpSearchResults) {
    add(LocationDisplayPath(location), kSearchResultsVirtualPath);
    return crumbs;
  }
  const TLocation shown = TLocation::Parse(location.Path);
  if (shown.IsDrives()) {
    add("Drives", kChooseDriveCrumbTarget);
    return crumbs;
  }
  // Must come before the plain split below, which would show the encoded path piece by piece.
  if (AddTransferCrumbs(location.Path, add)) return crumbs;
  std::string base = shown.IsArchive() ? shown.ArchiveFile() : shown.Text();
  const std::string inner = shown.InnerPath();
  std::string target;
  // The loop skips the empty piece before the first slash, so the root needs its own crumb.
  if (StartsWith(base, "/")) add("/", "/");
  for (const std::string& segment : Split(base, '/')) {
    if (segment.empty()) continue;
    // "/a/b" gives the targets "/a" and "/a/b"; the relative "a/b" gives "a" and "a/b".
    target = StartsWith(base, "/") || !target.empty() ? target + "/" + segment : segment;
    add(segment, target);
  }
  if (!base.empty() && !inner.empty()) {
    // The archive's own crumb leads to the file; only crumbs inside it carry the separator. For
    // the inner path "x/y" the targets end in "x", then "x/y".
    target = base + kArchiveVirtualSeparator;
    bool first = true;
    for (const std::string& segment : Split(inner, '/')) {
      if (segment.empty()) continue;
      target += (first ? "" : "/") + segment;
      first = false;
      add(segment, target);
    }
  }
  return crumbs;
}

TBreadcrumbBar::TBreadcrumbBar(QWidget* parent) : QWidget(parent) {
  setObjectName("BreadcrumbPanel");
  // The ignored width lets the bar become narrower than its crumbs, so a long path cannot widen
  // the window.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  FLayout = new QHBoxLayout(this);
  FLayout->setContentsMargins(0, 0, 0, 0);
  FLayout->setSpacing(2);
}

void TBreadcrumbBar::SetCrumbs(const std::vector<TBreadcrumb>& crumbs) {
  // Deleted later, not at once: a click handler may call this while the clicked button is still
  // emitting its signal.
  for (QWidget* widget : FWidgets) widget->deleteLater();
  FWidgets.clear();
  while (QLayoutItem* item = FLayout->takeAt(0)) delete item;
  for (const TBreadcrumb& crumb : crumbs) {
    if (!FWidgets.empty()) {
      auto* separator = new QLabel(QString::fromUtf8("\u203A"), this);
      StyleMutedLabel(separator);
      FLayout->addWidget(separator);
      FWidgets.push_back(separator);
    }
    auto* button = new QToolButton(this);
    button->setText(QString::fromStdString(crumb.Caption));
    button->setToolTip(QString::fromStdString(crumb.Target));
    button->setAutoRaise(true);
    StyleSpeedButton(button, false);
    button->setMinimumWidth(22);
    button->setFixedHeight(24);
    const std::string target = crumb.Target;
    connect(button, &QToolButton::clicked, this, [this, target] {
      if (OnCrumbClicked) OnCrumbClicked(target);
    });
    FLayout->addWidget(button);
    FWidgets.push_back(button);
  }
  FLayout->addStretch(1);
  Fit();
}

QStringList TBreadcrumbBar::Captions() const {
  QStringList captions;
  for (QWidget* widget : FWidgets)
    if (auto* button = qobject_cast<QToolButton*>(widget)) captions << button->text();
  return captions;
}

// Asks isHidden, not isVisible, so the answer also holds while the bar itself is not on screen.
QStringList TBreadcrumbBar::VisibleCaptions() const {
  QStringList captions;
  for (QWidget* widget : FWidgets)
    if (auto* button = qobject_cast<QToolButton*>(widget); button && !button->isHidden()) captions << button->text();
  return captions;
}

// Counts widths from the right, so the deepest folders stay; the last crumb is shown even when it
// alone is too wide. With crumbs of 60, separators of 10 (spacing included) and 150 available,
// three crumbs need 200: the sum stops at 140 on a separator, which is skipped, leaving two
// crumbs.
void TBreadcrumbBar::Fit() {
  if (FWidgets.empty()) return;
  const int count = static_cast<int>(FWidgets.size());
  const int available = std::max(width(), 1);
  int used = 0;
  int firstShown = count;
  for (int i = count - 1; i >= 0; --i) {
    const int w = FWidgets[static_cast<std::size_t>(i)]->sizeHint().width() + FLayout->spacing();
    if (used + w > available && i < count - 1) break;
    used += w;
    firstShown = i;
  }
  // Never start the visible part with a separator.
  if (firstShown < count && !qobject_cast<QToolButton*>(FWidgets[static_cast<std::size_t>(firstShown)])) ++firstShown;
  for (int i = 0; i < count; ++i) FWidgets[static_cast<std::size_t>(i)]->setVisible(i >= firstShown);
}

void TBreadcrumbBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Fit();
}

void TBreadcrumbBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Fit();
}

// Crumb buttons take their own double clicks, so this one comes from the space around them.
void TBreadcrumbBar::mouseDoubleClickEvent(QMouseEvent* event) {
  if (OnDoubleClicked) OnDoubleClicked();
  event->accept();
}

}  // namespace tarvon::t3

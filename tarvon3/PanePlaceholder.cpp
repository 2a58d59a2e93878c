/*
 * Shows a local folder, or a list of search hits, as rows with name, size and time, under a path
 * box and Up and Refresh buttons. OpenPath records a new location and marks the listing stale; a
 * visible pane then lists at once, while a hidden one waits for showEvent or for a selection
 * request. ListLocation chooses between directory entries and an explanatory note, and ShowEntries
 * turns the result into rows. Each row carries an index into FEntries, so the rows and that array
 * have to be replaced together. While FShowingResults is set, listing is skipped and the hits stay
 * in place.
 */
#include "PanePlaceholder.h"

#include "TarvonUiStyle.h"
#include "base/AppDirs.h"
#include "base/FileIo.h"
#include "base/Strings.h"

#include <QEvent>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>

namespace tarvon::t3 {

namespace {
// The values are column positions and must match the order of the header labels and of the texts
// given to each row.
enum TColumn { colName = 0, colSize = 1, colModified = 2 };
constexpr int kEntryIndexRole = Qt::UserRole + 1;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Gives local time such as "2024-03-09 14:05", or an empty text when the time cannot be converted.
std::string FormatModified(std::time_t time) {
  std::tm local{};
  if (!::localtime_r(&time, &local)) return "";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

// One local directory entry, links followed for kind and size; a broken link
// is listed as a link without size.
TFileEntry LocalEntry(const std::string& path, const std::string& name, TFileSizeDisplayMode sizeMode) {
  TFileEntry entry;
  entry.Id = path;
  entry.Name = name;
  entry.FullPath = path;
  struct stat linkInfo {};
  struct stat info {};
  // lstat describes the link itself and stat its target, so both are needed. A broken link passes
  // the first and fails the second: it gets kind ikLink, size -1 and the link's own time.
  const bool exists = ::lstat(path.c_str(), &linkInfo) == 0;
  const bool isLink = exists && S_ISLNK(linkInfo.st_mode);
  const bool resolved = ::stat(path.c_str(), &info) == 0;
  if (resolved && S_ISDIR(info.st_mode)) {
    // A link to a folder keeps the link kind but can be entered, which is why sorting, icons and
    // counts test CanEnter and not Kind.
    entry.Kind = isLink ? TItemKind::ikLink : TItemKind::ikFolder;
    entry.CanEnter = true;
    entry.SizeBytes = -1;
  } else {
    entry.Kind = isLink ? TItemKind::ikLink : TItemKind::ikFile;
    // -1 marks an unknown size. Devices, pipes and sockets get it too, since their st_size is not
    // a file length.
    entry.SizeBytes = resolved && S_ISREG(info.st_mode) ? static_cast<std::int64_t>(info.st_size) : -1;
  }
  entry.SizeText = FormatFileSizeForDisplay(entry.SizeBytes, sizeMode);
  if (exists) entry.ModifiedAt = FormatModified(resolved ? info.st_mtime : linkInfo.st_mtime);
  return entry;
}

TFileEntryArray ListLocalFolder(const std::string& folder, TFileSizeDisplayMode sizeMode) {
  TFileEntryArray entries;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be read gives an empty list, without even the parent row.
  if (!dir) return entries;
  while (dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back(LocalEntry(JoinPath(folder, name), name, sizeMode));
  }
  ::closedir(dir);
  // Puts entries that can be entered first, then orders by name without regard to ASCII case:
  // folder "Zeta" comes before file "alpha.txt". Names that differ just in case compare as equal,
  // so their relative order is not fixed.
  std::sort(entries.begin(), entries.end(), [](const TFileEntry& a, const TFileEntry& b) {
    if (a.CanEnter != b.CanEnter) return a.CanEnter;
    return ToLowerAscii(a.Name) < ToLowerAscii(b.Name);
  });
  // The parent row is inserted after sorting so that it stays on top; the root has no parent and
  // gets none. For "/srv/data" the row leads to "/srv".
  if (folder != "/") {
    TFileEntry parent;
    parent.Id = parent.FullPath = ExtractFileDir(folder);
    parent.Name = "..";
    parent.Kind = TItemKind::ikFolder;
    parent.IsParentLink = parent.CanEnter = true;
    parent.SizeText = "--";
    entries.insert(entries.begin(), parent);
  }
  return entries;
}

// Whatever lacks a leading slash counts as virtual, including an empty text, a relative name and
// the "::search-results" marker.
bool IsVirtualPath(const std::string& path) { return !StartsWith(path, "/"); }
}  // namespace

// The controls must exist before ApplyChrome writes to them. Nothing is listed here: FListingStale
// starts false, so the list stays empty until a later call asks for a listing.
TPanePlaceholder::TPanePlaceholder(const TPaneState& state, const TPaneSource& source, QWidget* parent)
    : QWidget(parent), FPaneId(state.Id), FSource(source) {
  setObjectName(Q(state.Id));
  BuildControls();
  ApplyChrome();
}

void TPanePlaceholder::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The header is a child of the pane but is left out of its layout, because HeaderWidget hands it
  // out to be placed elsewhere.
  FHeader = new QFrame(this);
  auto* headerLayout = new QVBoxLayout(FHeader);
  headerLayout->setContentsMargins(UI_SPACE_3, UI_SPACE_1, UI_SPACE_3, 0);
  headerLayout->setSpacing(2);
  FTitleLabel = new QLabel(FHeader);
  FLocationLabel = new QLabel(FHeader);
  FLocationLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FAccentLine = new QFrame(FHeader);
  FAccentLine->setFixedHeight(3);
  headerLayout->addWidget(FTitleLabel);
  headerLayout->addWidget(FLocationLabel);
  headerLayout->addSpacing(UI_SPACE_1 - 2);
  headerLayout->addWidget(FAccentLine);

  FToolbar = new QFrame(this);
  auto* toolbarLayout = new QHBoxLayout(FToolbar);
  toolbarLayout->setContentsMargins(UI_SPACE_1, UI_SPACE_1 - 2, UI_SPACE_1, UI_SPACE_1 - 2);
  toolbarLayout->setSpacing(UI_SPACE_1);
  FUpButton = new QToolButton(FToolbar);
  FUpButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
  FUpButton->setToolTip("Up one folder (Backspace)");
  FRefreshButton = new QToolButton(FToolbar);
  FRefreshButton->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  FRefreshButton->setToolTip("Refresh");
  FPathEdit = new QLineEdit(FToolbar);
  toolbarLayout->addWidget(FUpButton);
  toolbarLayout->addWidget(FRefreshButton);
  toolbarLayout->addWidget(FPathEdit, 1);

  FList = new QTreeWidget(this);
  FList->setColumnCount(3);
  FList->setHeaderLabels({"Name", "Size", "Modified"});
  FList->setRootIsDecorated(false);
  FList->setUniformRowHeights(true);
  FList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FList->setAllColumnsShowFocus(true);
  FList->setAlternatingRowColors(true);
  // With the last section no longer stretching, the name column takes up the spare width and the
  // other two keep the sizes set below.
  FList->header()->setStretchLastSection(false);
  FList->header()->setSectionResizeMode(colName, QHeaderView::Stretch);
  FList->header()->setSectionResizeMode(colSize, QHeaderView::Interactive);
  FList->header()->setSectionResizeMode(colModified, QHeaderView::Interactive);
  FList->header()->resizeSection(colSize, 96);
  FList->header()->resizeSection(colModified, 132);
  FList->headerItem()->setTextAlignment(colSize, Qt::AlignRight | Qt::AlignVCenter);
  // Lets eventFilter see Backspace before the list handles it.
  FList->installEventFilter(this);

  FFooterLabel = new QLabel(this);
  FFooterLabel->setContentsMargins(UI_SPACE_2, UI_SPACE_1 - 2, UI_SPACE_2, UI_SPACE_1 - 2);

  layout->addWidget(FToolbar);
  layout->addWidget(FList, 1);
  layout->addWidget(FFooterLabel);

  // Passing this as the context object ends the connections when the pane is destroyed, so the
  // lambdas cannot run on a dead pane.
  connect(FUpButton, &QToolButton::clicked, this, [this] { OpenParent(); });
  connect(FRefreshButton, &QToolButton::clicked, this, [this] { Reload(); });
  connect(FPathEdit, &QLineEdit::returnPressed, this, [this] { OpenTypedPath(); });
  connect(FList, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) { ActivateItem(item); });
}

// Runs again on each RefreshPane, so it must stay repeatable: it sets colours and texts but
// creates no widgets.
void TPanePlaceholder::ApplyChrome() {
  StyleHeaderPanel(FHeader, BlendPaneColor(UI_COLOR_WINDOW, FSource.AccentColor, 24));
  StyleHeaderPanel(FAccentLine, BlendPaneColor(UI_COLOR_BORDER, FSource.AccentColor, 42));
  StyleTitleLabel(FTitleLabel);
  StyleMutedLabel(FLocationLabel);
  StyleToolbarPanel(FToolbar);
  StyleSpeedButton(FUpButton, false);
  StyleSpeedButton(FRefreshButton, false);
  StyleInput(FPathEdit, "Type a folder and press Enter");
  StyleListView(FList);
  StyleMutedLabel(FFooterLabel);
  FTitleLabel->setText(Q(FSource.Title));
  FLocationLabel->setText(Q(FSource.Location.LabelText));
}

void TPanePlaceholder::ConfigureAppSettings(const TTarvonAppSettings& settings) {
  // Compared before FSettings is overwritten, as the old mode is gone afterwards.
  const bool sizesChange = settings.FileSizeDisplayMode != FSettings.FileSizeDisplayMode;
  FSettings = settings;
  // Size texts are made when entries are built, so a new mode needs a new listing. Search hits
  // keep the texts they were built with.
  if (!sizesChange || FShowingResults) return;
  FListingStale = true;
  if (isVisible()) Reload();
}

void TPanePlaceholder::OpenPath(const std::string& path) {
  const std::string trimmed = Trim(path);
  // Has to be cleared before any listing, or ListLocation would return early and leave the old
  // hits on screen.
  FShowingResults = false;
  // For a file, the nested call opens its folder and the file is then selected. SelectPathEntry
  // forces the listing, so in this case even a hidden pane reads the folder right away.
  if (!IsVirtualPath(trimmed) && FileExists(trimmed) && !DirectoryExists(trimmed)) {
    OpenPath(ExtractFileDir(ExpandFileName(trimmed)));
    SelectPathEntry(ExpandFileName(trimmed));
    return;
  }
  FSource.Location.Protocol = TLocationProtocol::lpFile;
  FSource.Location.Kind = TPaneKind::pkDirectory;
  // A virtual path is stored as given, since expanding it as a file name would change its meaning.
  FSource.Location.Path = IsVirtualPath(trimmed) ? trimmed : ExpandFileName(trimmed);
  FListingStale = true;
  if (isVisible()) EnsureListed();
}

void TPanePlaceholder::EnsureListed() {
  if (FListingStale) ListLocation();
}

void TPanePlaceholder::ListLocation() {
  FListingStale = false;
  if (FShowingResults) return;
  // Tested before DirectoryExists, so that an archive or remote location gets its own note and is
  // not reported as a missing folder.
  if (IsVirtualPath(FSource.Location.Path))
    ShowEntries({}, "Archive, cloud and database locations open in a later version of Tarvon.");
  else if (!DirectoryExists(FSource.Location.Path))
    ShowEntries({}, "This folder does not exist.");
  else
    ShowEntries(ListLocalFolder(FSource.Location.Path, FSettings.FileSizeDisplayMode), "");
}

void TPanePlaceholder::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  EnsureListed();
}

void TPanePlaceholder::Reload() {
  // Read before listing, because ShowEntries deletes the rows. If the entry has gone since,
  // SelectPathEntry finds no match and the first row stays current.
  const std::string selected = SelectedEntryId();
  ListLocation();
  if (!selected.empty()) SelectPathEntry(selected);
}

void TPanePlaceholder::ShowEntries(const TFileEntryArray& entries, const QString& note) {
  // Until clear() runs below, the old rows still hold indexes into the previous array, so no row
  // may be looked up in between.
  FEntries = entries;
  FPathEdit->setText(Q(FSource.Location.Path));
  FLocationLabel->setText(Q(FSource.Location.LabelText));
  FUpButton->setEnabled(!FShowingResults && FSource.Location.Path != "/" && !IsVirtualPath(FSource.Location.Path));
  FList->clear();
  QFileIconProvider icons;
  const QIcon folderIcon = icons.icon(QAbstractFileIconProvider::Folder);
  const QIcon fileIcon = icons.icon(QAbstractFileIconProvider::File);
  QList<QTreeWidgetItem*> items;
  for (std::size_t i = 0; i < FEntries.size(); ++i) {
    const TFileEntry& entry = FEntries[i];
    auto* item = new QTreeWidgetItem({Q(entry.Name), Q(entry.SizeText), Q(entry.ModifiedAt)});
    item->setIcon(colName, entry.CanEnter ? folderIcon : fileIcon);
    item->setTextAlignment(colSize, Qt::AlignRight | Qt::AlignVCenter);
    // The index leads from a row back to its entry; the activation and selection methods rely on
    // it.
    item->setData(colName, kEntryIndexRole, static_cast<int>(i));
    item->setToolTip(colName, Q(entry.FullPath));
    items.push_back(item);
  }
  // The list takes ownership of the items here, and a later clear() deletes them.
  FList->addTopLevelItems(items);
  // NoUpdate makes the first row current without selecting it: the arrow keys have a starting
  // point while SelectedEntryIds stays empty.
  if (!items.isEmpty()) FList->setCurrentItem(items.front(), colName, QItemSelectionModel::NoUpdate);
  if (note.isEmpty()) UpdateFooter(FEntries);
  else FFooterLabel->setText(note);
}

void TPanePlaceholder::UpdateFooter(const TFileEntryArray& entries) {
  int folders = 0, files = 0;
  std::int64_t bytes = 0;
  for (const TFileEntry& entry : entries) {
    // The parent row is navigation, not content, so it is left out of the counts.
    if (entry.IsParentLink) continue;
    if (entry.CanEnter) ++folders;
    else ++files;
    // Skips the -1 of folders and unknown sizes, which would otherwise lower the total.
    if (entry.SizeBytes > 0) bytes += entry.SizeBytes;
  }
  // Each arg() fills the lowest marker left, so the calls must follow the numbering. One folder
  // and two files start the text with "1 folder, 2 files".
  FFooterLabel->setText(QString("%1 folder%2, %3 file%4 \u00B7 %5")
                            .arg(folders)
                            .arg(folders == 1 ? "" : "s")
                            .arg(files)
                            .arg(files == 1 ? "" : "s")
                            .arg(Q(FormatFileSizeForDisplay(bytes, FSettings.FileSizeDisplayMode))));
}

void TPanePlaceholder::SelectPathEntry(const std::string& path) {
  // A stale list still shows the previous folder, so it is refreshed before the search.
  EnsureListed();
  for (int i = 0; i < FList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = FList->topLevelItem(i);
    const TFileEntry& entry = FEntries[static_cast<std::size_t>(item->data(colName, kEntryIndexRole).toInt())];
    // The parent row is passed over because its FullPath is a real folder and could match.
    if (!entry.IsParentLink && (entry.FullPath == path || entry.Id == path)) {
      FList->setCurrentItem(item);
      FList->scrollToItem(item);
      return;
    }
  }
}

void TPanePlaceholder::ShowSearchResults(const std::string& title, const TStringArray& paths,
                                         const std::string& targetPath) {
  FShowingResults = true;
  FListingStale = false;
  // The path has no leading slash, so IsVirtualPath holds and ShowEntries disables the Up button.
  FSource.Location = {TLocationProtocol::lpSearchResults, title, "::search-results", TPaneKind::pkDirectory};
  TFileEntryArray entries;
  // Hits keep the caller's order and get no parent row. A path that no longer exists still gets a
  // row, without size or time.
  for (const std::string& path : paths) entries.push_back(LocalEntry(path, ExtractFileName(path), FSettings.FileSizeDisplayMode));
  ShowEntries(entries, "");
  SelectPathEntry(targetPath);
}

void TPanePlaceholder::ActivateItem(QTreeWidgetItem* item) {
  if (!item) return;
  // Copied, not referenced: OpenPath can replace FEntries while the entry is still needed below.
  const TFileEntry entry = FEntries[static_cast<std::size_t>(item->data(colName, kEntryIndexRole).toInt())];
  if (entry.CanEnter) {
    const std::string from = FSource.Location.Path;
    OpenPath(entry.FullPath);
    // Going up selects the folder just left, for which its path was saved before OpenPath changed
    // the location.
    if (entry.IsParentLink) SelectPathEntry(from);
  }
}

void TPanePlaceholder::OpenParent() {
  const std::string current = FSource.Location.Path;
  // Repeats the Up button's conditions, since Backspace gets here even when the button is
  // disabled.
  if (FShowingResults || current == "/" || IsVirtualPath(current)) return;
  OpenPath(ExtractFileDir(current));
  SelectPathEntry(current);
}

void TPanePlaceholder::OpenTypedPath() {
  std::string typed = Trim(FPathEdit->text().toStdString());
  // substr(1) drops the tilde and keeps the slash, so "~/docs" becomes the home folder followed by
  // "/docs".
  if (typed == "~" || StartsWith(typed, "~/")) typed = HomeDir() + typed.substr(1);
  else if (!typed.empty() && !StartsWith(typed, "/") && !IsVirtualPath(FSource.Location.Path))
    typed = JoinPath(FSource.Location.Path, typed);
  if (!DirectoryExists(typed) && !FileExists(typed)) {
    // A failed lookup changes just the footer; the location, rows and typed text stay for another
    // try.
    FFooterLabel->setText("Folder not found: " + Q(typed));
    return;
  }
  OpenPath(typed);
  FList->setFocus();
}

TPaneSource TPanePlaceholder::SourceSnapshot() const { return FSource; }

// Reports the current row, which need not be selected, so it can return an id while
// SelectedEntryIds is empty. The parent row gives an empty id.
std::string TPanePlaceholder::SelectedEntryId() const {
  QTreeWidgetItem* item = FList->currentItem();
  if (!item) return "";
  const TFileEntry& entry = FEntries[static_cast<std::size_t>(item->data(colName, kEntryIndexRole).toInt())];
  return entry.IsParentLink ? "" : entry.Id;
}

TStringArray TPanePlaceholder::SelectedEntryIds() const {
  TStringArray ids;
  for (QTreeWidgetItem* item : FList->selectedItems()) {
    const TFileEntry& entry = FEntries[static_cast<std::size_t>(item->data(colName, kEntryIndexRole).toInt())];
    if (!entry.IsParentLink) ids.push_back(entry.Id);
  }
  return ids;
}

std::string TPanePlaceholder::CurrentPath() const { return FSource.Location.Path; }

// Takes over the title and accent alone. The location remains the pane's own, so a refresh does
// not undo the user's browsing.
void TPanePlaceholder::RefreshPane(const TPaneState&, const TPaneSource& source) {
  FSource.Title = source.Title;
  FSource.AccentColor = source.AccentColor;
  ApplyChrome();
}

void TPanePlaceholder::FocusFileBrowser() { FList->setFocus(); }

QWidget* TPanePlaceholder::HeaderWidget() const { return FHeader; }

bool TPanePlaceholder::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FList) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Backspace) {
      OpenParent();
      // Returning true keeps the list from handling the key as well.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tarvon::t3

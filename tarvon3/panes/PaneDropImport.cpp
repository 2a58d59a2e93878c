/*
 * Imports into the folder a pane shows what other programs drop on it or leave on the clipboard,
 * and offers the pane's own selection for dragging out. A drag is accepted only while the source
 * allows copying and the pane shows an existing local folder; the drop itself is copied and worked
 * on in a later turn of the event loop. Real files are tried first, then virtual files, links and
 * pictures, and the first kind found settles the import. Links and, when a handler is connected,
 * real files go to callbacks; other content is written on the main thread under a free name. Each
 * import that writes here ends by selecting the last entry saved.
 */
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/panes/PaneDropFormats.h"

#include "base/ExceptionGuard.h"
#include "base/FileIo.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/remote/TarvonDownloadSupport.h"
#include "tarvon3/tasks/CrossPaneOperations.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

namespace tarvon::t3 {

namespace {

// Precise to the second only, so two saves within one second ask for the same name;
// SaveBytesUnderFreeName then keeps them apart.
std::string LocalTimeStamp() { return QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss").toStdString(); }

// Writes bytes under the first free form of the name; a name someone takes
// between the check and the write is passed over, never replaced. The saved
// path, or empty when the file could not be written.
std::string SaveBytesUnderFreeName(const std::string& folder, const std::string& name, const QByteArray& bytes) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string target = UniqueSiblingPath(JoinPath(folder, name));
    if (SaveBytesToFile(bytes, target)) return target;
    // A failed save with nothing at the target is no name clash, so another try would not help. If
    // something stands there, the name is chosen afresh, at most 16 times, so that a busy folder
    // cannot hold the loop forever.
    if (!PathExists(target)) return "";
  }
  return "";
}

// The same folder by device and inode (a drop of a folder's own items onto it).
bool LiesDirectlyIn(const std::string& path, const std::string& folder) {
  // The trailing slash goes first: for "/a/b/" the parent must be "/a", not "/a/b" itself.
  const std::string parent = ExtractFileDir(StripTrailingSlash(path));
  return !parent.empty() && IsSameFile(parent, folder);
}

}  // namespace

// Drop target --------------------------------------------------------------------

void TPaneDockForm::InitializeExternalDropSupport() {
  // Qt delivers drag events to the widget under the pointer, which for a scrolling list is its
  // viewport, so accepting drops is switched on for the form, the list and the viewport.
  setAcceptDrops(true);
  FListView->setAcceptDrops(true);
  FListView->viewport()->setAcceptDrops(true);
  FListView->setDragEnabled(true);
  FListView->OnStartDrag = [this] {
    RunGuarded([this] { StartExternalFileDrag(); }, [this](const std::string& m) { ShowError("Tarvon", m); });
  };
}

// Looks at the pane's folder, not at the formats offered: a drag with nothing usable is accepted
// too, and HandleExternalDropData tells the user after the drop. The folder is looked up anew on
// each call, so one that vanishes during the drag turns the drop away.
bool TPaneDockForm::AcceptsExternalDrop(const QMimeData* data) const {
  if (!data) return false;
  const std::string path = FSource.Location.Path;  // as read: "dir " is not "dir"
  return TLocation::Parse(path).IsLocal() && DirectoryExists(path);
}

// True means the event was one of the four drag kinds and has been answered, even when the answer
// was to ignore it; false leaves any other event to the caller.
bool TPaneDockForm::HandleExternalDragEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // QDragEnterEvent derives from QDragMoveEvent, so this one cast serves both cases.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      // Only a copy is ever made; a source that allows nothing but a move
      // would delete its files while the copy is still queued.
      if ((drag->possibleActions() & Qt::CopyAction) && AcceptsExternalDrop(drag->mimeData())) {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
      } else {
        drag->ignore();
      }
      return true;
    }
    case QEvent::DragLeave:
      event->accept();
      return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      // Checked again at the drop, because the folder may have changed since the last move event.
      if (!(drop->possibleActions() & Qt::CopyAction) || !AcceptsExternalDrop(drop->mimeData())) {
        drop->ignore();
        return true;
      }
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      // The event's data is valid only during the event, while the import may open dialogs and
      // take long. The lambda's shared pointer keeps the copy alive until the import ends, and
      // with the pane as the timer's context nothing runs if the pane is destroyed first.
      std::shared_ptr<QMimeData> copy = CopyDropData(drop->mimeData());
      QTimer::singleShot(0, this, [this, copy] {
        RunGuarded([&] { HandleExternalDropData(copy.get()); },
                   [this](const std::string& m) { ShowError("Tarvon", m); });
      });
      return true;
    }
    default:
      return false;
  }
}

void TPaneDockForm::dragEnterEvent(QDragEnterEvent* event) { HandleExternalDragEvent(event); }
void TPaneDockForm::dragMoveEvent(QDragMoveEvent* event) { HandleExternalDragEvent(event); }
void TPaneDockForm::dragLeaveEvent(QDragLeaveEvent* event) { HandleExternalDragEvent(event); }
void TPaneDockForm::dropEvent(QDropEvent* event) { HandleExternalDragEvent(event); }

void TPaneDockForm::HandleExternalDropData(const QMimeData* data) {
  if (!data) return;
  TStringArray files = DataObjectDroppedFiles(data);
  if (!files.empty()) {
    std::string folder;
    if (!CurrentImportDirectory(folder)) return;
    // Items already in this folder are left out: dropping "/a/x" and "/b/y" on "/a" imports only
    // "/b/y". If none remain, the drop ends without a message.
    std::erase_if(files, [&](const std::string& path) { return LiesDirectlyIn(path, folder); });
    if (!files.empty()) ImportDroppedFiles(files);
    return;
  }
  const TStringArray urls = DataObjectUrls(data);
  // A browser may offer a promised file together with its link. The file wins, and the links go
  // along to help name it.
  if (!DataObjectVirtualFileNames(data).empty()) return ImportDroppedVirtualFiles(data, urls);
  if (!urls.empty()) return TriggerUrlImport(urls);
  QByteArray bytes;
  std::string extension;
  if (TryGetDroppedBrowserImageBytes(data, bytes, extension)) {
    std::string folder;
    if (!CurrentImportDirectory(folder)) return;
    const std::string name = "dropped_image_" + LocalTimeStamp() + (extension.empty() ? ".png" : extension);
    const std::string saved = SaveBytesUnderFreeName(folder, name, bytes);
    if (saved.empty()) return ShowError("Drop image", "Could not save the dropped browser image.");
    SelectEntryById(saved);
    return;
  }
  FPrompter->ShowInformation("Drop not supported",
                             "This drag source did not expose a file, virtual file, or URL format that Tarvon could "
                             "import yet.");
}

// On false the user has already been told why and the directory is empty, so callers simply
// return.
bool TPaneDockForm::CurrentImportDirectory(std::string& directory) {
  directory.clear();
  const std::string path = FSource.Location.Path;  // as read: "dir " is not "dir"
  const TLocation where = TLocation::Parse(path);
  if (where.IsDrives()) {
    FPrompter->ShowInformation("Drop files", "Open a directory before importing files or URLs.");
    return false;
  }
  if (path.empty() || !where.IsLocal() || !DirectoryExists(path)) {
    ShowError("Drop files", "The current pane path is not available for imports.");
    return false;
  }
  directory = path;
  return true;
}

void TPaneDockForm::ImportDroppedFiles(const TStringArray& fileNames) {
  if (fileNames.empty()) return;
  std::string folder;
  if (!CurrentImportDirectory(folder)) return;
  TStringArray existing;
  for (const std::string& name : fileNames)
    if (FileExists(name) || DirectoryExists(name)) existing.push_back(name);
  // The handler takes over the whole list, and nothing is copied here. With no existing file left,
  // the code below copies nothing and just refreshes the pane.
  if (!existing.empty() && OnRequestDroppedFilesCopy) {
    OnRequestDroppedFilesCopy(FPane.Id, existing, folder);
    return;
  }
  std::string lastTarget;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  for (const std::string& source : existing) {
    // An entry of the same name in the folder is kept; the copy gets a free name beside it.
    const std::string target = UniqueSiblingPath(JoinPath(folder, ExtractFileName(StripTrailingSlash(source))));
    if (!CopyPathRecursive(source, target)) {
      // Override cursors are stacked: the wait cursor is taken off while the message shows, then
      // put back so that the restore after the loop has its match. Files copied before the failure
      // stay, and the rest are not tried.
      QApplication::restoreOverrideCursor();
      ShowError("Drop files", "Could not import \"" + source + "\".");
      QApplication::setOverrideCursor(Qt::WaitCursor);
      break;
    }
    lastTarget = target;
  }
  QApplication::restoreOverrideCursor();
  if (!lastTarget.empty()) SelectEntryById(lastTarget);
  else RefreshCurrentLocation();
}

void TPaneDockForm::ImportDroppedVirtualFiles(const QMimeData* data, const TStringArray& preferredUrls) {
  const TStringArray names = DataObjectVirtualFileNames(data);
  if (names.empty()) return;
  std::string folder;
  if (!CurrentImportDirectory(folder)) return;
  TStringArray links;
  std::string lastSaved;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const int index = static_cast<int>(i);
    std::string link;
    // Content that is itself a link, such as an Internet shortcut, is not saved as a file; the
    // links are gathered and requested together after the loop.
    if (TryExtractUrlFromVirtualFileContent(data, index, link)) {
      links.push_back(link);
      continue;
    }
    std::string name = names[i];
    // Links are matched to files by position: a second file named "download-2" takes its name from
    // the second link, and keeps its own if there is only one.
    if (IsGenericDroppedVirtualName(name) && i < preferredUrls.size() && !Trim(preferredUrls[i]).empty())
      name = GuessDownloadFileName(preferredUrls[i]);
    // The name comes from the drag source: it may only name an entry of the folder.
    name = SafeDroppedFileName(name);
    // A first file named ".." comes back empty and is saved as "download-1".
    if (name.empty()) name = "download-" + std::to_string(i + 1);
    QByteArray bytes;
    const std::string saved =
        TryGetVirtualFileBytes(data, index, bytes) ? SaveBytesUnderFreeName(folder, name, bytes) : std::string();
    if (saved.empty()) {
      QApplication::restoreOverrideCursor();
      ShowError("Drop file", "Could not import \"" + name + "\".");
      QApplication::setOverrideCursor(Qt::WaitCursor);
      break;
    }
    lastSaved = saved;
  }
  QApplication::restoreOverrideCursor();
  // Also reached after a failed file, so links gathered before the failure are still requested.
  TriggerUrlImport(links);
  if (!lastSaved.empty()) SelectEntryById(lastSaved);
  else RefreshCurrentLocation();
}

void TPaneDockForm::TriggerUrlImport(const TStringArray& urls) {
  if (urls.empty()) return;
  if (OnRequestUrlImport) OnRequestUrlImport(FPane.Id, urls);
  else FPrompter->ShowInformation("Drop URL", "URL downloads are not available because no task handler is connected.");
}

bool TPaneDockForm::CopyPathRecursive(const std::string& sourcePath, const std::string& targetPath) {
  try {
    return CopyFileSystemItem(sourcePath, targetPath);
  } catch (const std::exception&) {
    // The reason is dropped here, so the caller can report only which item failed.
    return false;
  }
}

// Clipboard -------------------------------------------------------------------------

TStringArray TPaneDockForm::ClipboardFileNames() const {
  return DataObjectDroppedFiles(QGuiApplication::clipboard()->mimeData());
}

void TPaneDockForm::SaveClipboardContentToFile() {
  const TStringArray files = ClipboardFileNames();
  // The folder is not checked first, since ImportDroppedFiles does that itself. Unlike a drop,
  // files that already lie in this folder are passed on too.
  if (!files.empty()) return ImportDroppedFiles(files);
  std::string folder;
  if (!CurrentImportDirectory(folder)) return;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  const std::string stamp = LocalTimeStamp();
  if (data && data->hasImage()) {
    const QImage image = qvariant_cast<QImage>(data->imageData());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // A picture that cannot be read or encoded ends the command with an error; text offered beside
    // it is not tried instead.
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "BMP"))
      return ShowError("Save clipboard", "Clipboard image data could not be read.");
    const std::string saved = SaveBytesUnderFreeName(folder, "clipboard_" + stamp + ".bmp", bytes);
    if (saved.empty())
      return ShowError("Save clipboard", "Could not save \"clipboard_" + stamp + ".bmp\" in " + folder + ".");
    return SelectEntryById(saved);
  }
  if (data && data->hasText() && !data->text().isEmpty()) {
    // One LF-ended line per text line, whatever line ends the source used.
    QString text = data->text();
    // CR LF must be replaced before single CRs, or each pair would become two line ends.
    // "a\r\nb\r" becomes "a\nb\n", and no further LF is added.
    text.replace("\r\n", "\n").replace('\r', '\n');
    if (!text.endsWith('\n')) text += '\n';
    const std::string saved = SaveBytesUnderFreeName(folder, "clipboard_" + stamp + ".txt", text.toUtf8());
    if (saved.empty())
      return ShowError("Save clipboard", "Could not save \"clipboard_" + stamp + ".txt\" in " + folder + ".");
    return SelectEntryById(saved);
  }
  FPrompter->ShowInformation("Save clipboard",
                             "Clipboard does not currently contain text or image data that can be saved.");
}

// Dragging out ---------------------------------------------------------------------

std::unique_ptr<QMimeData> TPaneDockForm::BuildExternalDragData() {
  // Remote, archive and database entries have no file another program could
  // open, so only local paths that exist are offered.
  TStringArray paths;
  for (const std::string& path : StringArrayFromEntryPaths(GetSelectedEntries()))
    if (TLocation::Parse(path).IsLocal() && PathExists(path)) paths.push_back(path);
  return BuildExternalFileDragData(paths);
}

void TPaneDockForm::StartExternalFileDrag() {
  std::unique_ptr<QMimeData> data = BuildExternalDragData();
  if (!data) return;
  // Qt deletes the drag object once the drag is over, and setMimeData takes ownership of the data,
  // hence the release().
  auto* drag = new QDrag(FListView);
  drag->setMimeData(data.release());
  // The files are offered for copying only and never deleted here, whatever
  // the target did with them.
  drag->exec(Qt::CopyAction, Qt::CopyAction);
}

}  // namespace tarvon::t3

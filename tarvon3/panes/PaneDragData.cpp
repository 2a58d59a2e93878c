/*
 * Supplies both ends of a pane drag: the gesture is handed to a callback, and data objects are
 * built for other programs or kept from a drop. Outgoing paths become three parallel
 * representations of one list, so a receiver can take whichever it knows. An incoming drop is
 * filtered by format name and its raw bytes stored, without being interpreted here.
 */
#include "tarvon3/panes/PaneDragData.h"

#include "tarvon3/panes/PaneDropFormats.h"

#include <QByteArray>
#include <QMimeData>
#include <QStringList>
#include <QUrl>

#include "base/Strings.h"

namespace tarvon::t3 {

void TPaneFileListView::startDrag(Qt::DropActions) {
  if (OnStartDrag) OnStartDrag();
}

TStringArray StringArrayFromEntryPaths(const TFileEntryArray& entries) {
  TStringArray paths;
  for (const TFileEntry& entry : entries)
    if (!entry.IsParentLink) paths.push_back(entry.FullPath);
  return paths;
}

std::unique_ptr<QMimeData> BuildExternalFileDragData(const TStringArray& paths) {
  if (paths.empty()) return nullptr;
  QByteArray uriList;
  QByteArray copied = "copy";
  QStringList text;
  for (const std::string& path : paths) {
    // Escaped from the path's bytes: a name that is not UTF-8 keeps them.
    const QByteArray uri = QByteArray::fromStdString("file://" + UriEncode(path, true));
    uriList += uri + "\r\n";
    copied += "\n" + uri;
    text << QString::fromStdString(path);
  }
  auto data = std::make_unique<QMimeData>();
  data->setData(kMimeUriList, uriList);
  data->setData(kMimeGnomeCopiedFiles, copied);
  data->setText(text.join('\n'));
  return data;
}

std::unique_ptr<QMimeData> CopyDropData(const QMimeData* data) {
  if (!data) return nullptr;
  auto copy = std::make_unique<TRawMimeData>();
  // A format missing here is lost to code that reads the copy, so the list must cover what the
  // drop readers ask for.
  static const QStringList read = {kMimeUriList,         kMimeGnomeCopiedFiles, kMimeMozUrl,
                                   kMimeNetscapeUrl,     kMimeHtml,             "text/plain;charset=utf-8",
                                   "text/plain",         kMimePromiseFileName,  kMimePromiseUrl,
                                   kMimeOctetStream};
  for (const QString& format : data->formats())
    if (read.contains(format, Qt::CaseInsensitive) || format.startsWith("image/", Qt::CaseInsensitive))
      copy->SetRaw(format, data->data(format));
  return copy;
}

}  // namespace tarvon::t3

#pragma once
#include <functional>
#include <memory>

#include <QTreeView>

#include "tarvon3/workspace/WorkspaceModel.h"

class QMimeData;

// What a pane needs around its drop, drag-out and clipboard methods (which
// are TPaneDockForm's own and live in PaneDropImport.cpp): its file list's
// drag gesture and the data a drag offers or a drop is read from.
namespace tarvon::t3 {

// The pane's file list. The view keeps its own drag gesture (a press on a
// selected row keeps the selection until the mouse either moves or is
// released), but the drag itself is the pane's: OnStartDrag runs instead of
// the view's model-based drag.
class TPaneFileListView : public QTreeView {
public:
  using QTreeView::QTreeView;
  std::function<void()> OnStartDrag;

protected:
  void startDrag(Qt::DropActions supportedActions) override;
};

// The FullPath of every entry that is not the parent link, in order.
TStringArray StringArrayFromEntryPaths(const TFileEntryArray& entries);

// What a drag of local paths offers other programs: "text/uri-list" with
// one file URL per path (CR LF ended, as the format asks), the same list as
// "x-special/gnome-copied-files" after a "copy" line, and the paths as plain
// text. Null when no path is given.
std::unique_ptr<QMimeData> BuildExternalFileDragData(const TStringArray& paths);

// A copy of the formats the drop readers look at, so a drop can be handled
// after the drag source has been told the drop is done (a message box inside
// the drop event would keep the source waiting).
std::unique_ptr<QMimeData> CopyDropData(const QMimeData* data);

}  // namespace tarvon::t3

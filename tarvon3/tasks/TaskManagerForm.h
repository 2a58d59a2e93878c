#pragma once
#include <functional>
#include <string>

#include <QWidget>

#include "tarvon3/workspace/WorkspaceModel.h"

class QLabel;
class QPushButton;
class QSpinBox;
class QTreeWidget;

// The docked pane that lists the workspace's background tasks: status,
// progress, source, target, details and a Cancel or Delete action per task,
// with the number of parallel workers, pause/resume all, cancel all and
// moving a task up or down in the start order. It reads the task list of the
// workspace it was given (not owned) and changes it only by reordering and by
// the worker limit; cancelling, deleting and pausing go through the request
// callbacks. Main thread only.
namespace tarvon::t3 {

class TTaskManagerForm : public QWidget {
public:
  TTaskManagerForm(const TPaneState& pane, const TPaneSource& source, TWorkspaceState& workspace,
                   QWidget* parent = nullptr);

  const std::string& PaneId() const { return FPane.Id; }
  // Shows the list again when anything shown changed (selection and scroll
  // position survive a refresh that changes nothing).
  void PopulateTasks();
  void RefreshPane(const TPaneState& pane, const TPaneSource& source);
  void FocusPrimaryControl();
  QTreeWidget* ListView() const { return FListView; }
  QString CaptionText() const;

  std::function<void(const std::string& paneId)> OnPaneFocused;
  std::function<void(const std::string& paneId, bool acrossGroups)> OnRequestFocusCycle;
  std::function<void(const std::string& taskId)> OnRequestCancelTask;
  std::function<void(const std::string& taskId)> OnRequestDeleteTask;
  std::function<void()> OnRequestPauseAllTasks;
  std::function<void()> OnRequestCancelAllTasks;

  // "Task #: details | error" text of a task, as the Details column shows it.
  static std::string BuildTaskDetailsText(const TTaskEntry& task);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void BuildUi();
  void UpdateChrome();
  void MoveSelectedTask(int delta);
  void ActOnTask(int index);
  int SelectedIndex() const;

  TPaneState FPane;
  TPaneSource FSource;
  TWorkspaceState& FWorkspace;
  std::string FLastRenderSignature;
  QLabel* FCaptionLabel = nullptr;
  QSpinBox* FParallelSpin = nullptr;
  QPushButton* FPauseAllButton = nullptr;
  QPushButton* FCancelAllButton = nullptr;
  QPushButton* FMoveUpButton = nullptr;
  QPushButton* FMoveDownButton = nullptr;
  QTreeWidget* FListView = nullptr;
};

}  // namespace tarvon::t3

#pragma once
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "TarvonDbPaneOperations.h"
#include "tarvon3/tasks/CrossPaneOperations.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

class QHBoxLayout;
class QLabel;
class QListWidget;

// The windows' side of the database tools: message-box questions for the
// operations and the tool windows.
namespace tarvon::t3 {

class TQtDatabasePrompter : public IDatabaseOperationPrompter {
public:
  explicit TQtDatabasePrompter(QWidget* parent) : FParent(parent) {}
  TDbPromptAnswer Ask(const std::string& caption, const std::string& text, bool withCancel) override;
  bool AskText(const std::string& caption, const std::string& prompt, std::string& answer) override;
  void RunWork(const std::string& note, const std::function<void()>& work) override;

private:
  QWidget* FParent;
};

// Runs database work on a thread of its own while the window stays live: it
// repaints, and after a moment a note modal to the application says what
// runs (nothing else can be started meanwhile; input of the first moment
// waits). The work's exception is thrown again here. With a cancel, the
// note has a Cancel button, which calls it once (on this thread; it must
// not wait) and keeps the note up, saying it cancels, until the work ends.
// The close of parent's window waits for the work meanwhile (TCloseHold).
void RunDatabaseWorkWithNote(QWidget* parent, const std::string& note, const std::function<void()>& work,
                             const std::function<void()>& cancel = {});
// The same with a Cancel: every connection the work makes takes one cancel
// (TDbCancelScope), which the button presses; the work then ends with
// EDbCancelled, thrown here.
void RunCancellableDatabaseWork(QWidget* parent, const std::string& note, const std::function<void()>& work);

// The panes' own prompter for the questions it can ask (Yes/No, a name);
// Yes/No/Cancel questions are message boxes.
class TFilePrompterDatabaseAdapter : public IDatabaseOperationPrompter {
public:
  TFilePrompterDatabaseAdapter(IFileOperationPrompter& prompter, QWidget* parent)
      : FPrompter(prompter), FParent(parent) {}
  TDbPromptAnswer Ask(const std::string& caption, const std::string& text, bool withCancel) override;
  bool AskText(const std::string& caption, const std::string& prompt, std::string& answer) override;
  void RunWork(const std::string& note, const std::function<void()>& work) override;

private:
  IFileOperationPrompter& FPrompter;
  QWidget* FParent;
};

// Gives a table tool window its layout (a column without margins) topped by
// a tool band of that height; returns the band's row for its controls.
QHBoxLayout* AddFormToolBand(QWidget* form, int height);

// An error or notice box for a result with a message; its status text goes
// to the status callback.
void ShowDatabaseOperationResult(QWidget* parent, const TDbOperationResult& result,
                                 const std::function<void(const std::string&)>& showStatus);

}  // namespace tarvon::t3

#include "TarvonDbPaneUi.h"
#include "tarvon3/QtText.h"

#include "TarvonDbSession.h"

#include "base/WindowCloseHold.h"
#include "tarvon3/TarvonUiStyle.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QCloseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <exception>
#include <thread>
#include <utility>

namespace tarvon::t3 {

namespace {

// The note over running work. It stays up until the work ends: Escape or
// the title bar's close would hide it and give the windows their input back
// while the work runs on (a second export could then take its file name).
class TBusyNote : public QProgressDialog {
public:
  TBusyNote(const QString& text, QWidget* parent, const std::function<void()>& cancel)
      : QProgressDialog(text, QString(), 0, 0, parent), FText(text), FCancel(cancel) {
    setWindowTitle("Database");
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint) & ~Qt::WindowCloseButtonHint);
    setCancelButton(nullptr);
    if (FCancel) {
      FButton = new QPushButton("Cancel", this);
      setCancelButton(FButton);
      // The dialog's own cancel would hide the note while the work still runs.
      disconnect(this, SIGNAL(canceled()), this, SLOT(cancel()));
      connect(this, &QProgressDialog::canceled, this, [this] { Cancel(); });
    }
    setMinimumDuration(0);
  }
  // Escape cancels where the work can be cancelled; it never hides the note.
  void reject() override {
    if (FCancel) Cancel();
  }

protected:
  void closeEvent(QCloseEvent* event) override { event->ignore(); }

private:
  void Cancel() {
    if (!FButton || !FButton->isEnabled()) return;
    FButton->setEnabled(false);
    setLabelText("Cancelling: " + FText);
    FCancel();
  }
  QString FText;
  std::function<void()> FCancel;
  QPushButton* FButton = nullptr;
};
}  // namespace

TDbPromptAnswer TQtDatabasePrompter::Ask(const std::string& caption, const std::string& text, bool withCancel) {
  // Nobody answers once the system has asked the program to end.
  if (NoteQuestionForNextStart(caption + ": " + text))
    return withCancel ? TDbPromptAnswer::dpaCancel : TDbPromptAnswer::dpaNo;
  QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
  if (withCancel) buttons |= QMessageBox::Cancel;
  const auto answer = QMessageBox::question(FParent, Q(caption), Q(text), buttons);
  if (answer == QMessageBox::Yes) return TDbPromptAnswer::dpaYes;
  if (answer == QMessageBox::No) return TDbPromptAnswer::dpaNo;
  return TDbPromptAnswer::dpaCancel;
}

bool TQtDatabasePrompter::AskText(const std::string& caption, const std::string& prompt, std::string& answer) {
  bool ok = false;
  const QString text = QInputDialog::getText(FParent, Q(caption), Q(prompt), QLineEdit::Normal, Q(answer), &ok);
  if (!ok) return false;
  answer = text.toStdString();
  return true;
}

void TQtDatabasePrompter::RunWork(const std::string& note, const std::function<void()>& work) {
  RunCancellableDatabaseWork(FParent, note, work);
}

void RunDatabaseWorkWithNote(QWidget* parent, const std::string& note, const std::function<void()>& work,
                             const std::function<void()>& cancel) {
  // The work writes a person's database or file: the window's close waits for it.
  const std::shared_ptr<void> hold = TCloseHold::HoldFor(parent, "the database operation under way");
  bool first = true;
  RunWhileLoopTurns(work, [&](QEventLoop& loop, const std::atomic<bool>& finished) {
    // Most work ends at once: the note comes only for work that lasts, and
    // input meanwhile waits rather than starting something beside it.
    if (std::exchange(first, false)) {
      QTimer::singleShot(300, &loop, &QEventLoop::quit);
      loop.exec(QEventLoop::ExcludeUserInputEvents);
      if (finished) return;
    }
    TBusyNote busy(Q(note), parent, cancel);
    busy.show();
    while (!finished) loop.exec();
  });
}

void RunCancellableDatabaseWork(QWidget* parent, const std::string& note, const std::function<void()>& work) {
  const auto cancel = std::make_shared<TDbCancel>();
  RunDatabaseWorkWithNote(
      parent, note,
      [&] {
        TDbCancelScope scope(cancel);
        work();
      },
      [cancel] { cancel->Cancel(); });
}

QHBoxLayout* AddFormToolBand(QWidget* form, int height) {
  auto* layout = new QVBoxLayout(form);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* band = new QWidget(form);
  StyleToolbarPanel(band);
  band->setFixedHeight(height);
  auto* row = new QHBoxLayout(band);
  row->setContentsMargins(8, 4, 8, 4);
  layout->addWidget(band);
  return row;
}

void ShowDatabaseOperationResult(QWidget* parent, const TDbOperationResult& result,
                                 const std::function<void(const std::string&)>& showStatus) {
  if (!result.StatusText.empty() && showStatus) showStatus(result.StatusText);
  if (result.Message.empty() || NoteForNextStart(result.Caption + ": " + result.Message)) return;
  if (result.IsError) QMessageBox::critical(parent, Q(result.Caption), Q(result.Message));
  else QMessageBox::information(parent, Q(result.Caption), Q(result.Message));
}

TDbPromptAnswer TFilePrompterDatabaseAdapter::Ask(const std::string& caption, const std::string& text,
                                                  bool withCancel) {
  if (!withCancel) return FPrompter.Confirm(caption, text) ? TDbPromptAnswer::dpaYes : TDbPromptAnswer::dpaNo;
  return TQtDatabasePrompter(FParent).Ask(caption, text, true);
}

void TFilePrompterDatabaseAdapter::RunWork(const std::string& note, const std::function<void()>& work) {
  RunCancellableDatabaseWork(FParent, note, work);
}

bool TFilePrompterDatabaseAdapter::AskText(const std::string& caption, const std::string& prompt,
                                           std::string& answer) {
  return FPrompter.PromptForText(caption, prompt, answer);
}

}  // namespace tarvon::t3

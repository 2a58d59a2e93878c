#include "tarvon3/panes/PaneOperationRunner.h"

#include <QPointer>

namespace tarvon::t3 {

TPaneOperationRunner::~TPaneOperationRunner() {
  if (FOperation) FOperation->RequestCancel();
  JoinWorker();
}

bool TPaneOperationRunner::Start(std::shared_ptr<TPaneOperation> operation, TAsk ask, TDone done) {
  if (FOperation) return false;
  FOperation = std::move(operation);
  FAsk = std::move(ask);
  FDone = std::move(done);
  RunNextStep();
  return true;
}

void TPaneOperationRunner::Cancel() {
  if (FOperation) FOperation->RequestCancel();
}

void TPaneOperationRunner::JoinWorker() {
  if (FWorker.joinable()) FWorker.join();
}

void TPaneOperationRunner::RunNextStep() {
  JoinWorker();
  std::shared_ptr<TPaneOperation> operation = FOperation;
  FWorker = std::thread([this, operation] {
    operation->RunStep();
    // The runner joins this thread before it goes, so it is alive here; the
    // queued call is dropped if it is destroyed before the call is delivered.
    QMetaObject::invokeMethod(this, [this] { StepEnded(); }, Qt::QueuedConnection);
  });
}

void TPaneOperationRunner::StepEnded() {
  JoinWorker();
  if (!FOperation) return;
  const std::shared_ptr<TPaneOperation> operation = FOperation;
  if (!operation->Finished() && !operation->CancelRequested() && !operation->Question().empty()) {
    // The question is modal; the pane may be closed while it is open.
    const QPointer<TPaneOperationRunner> self(this);
    const bool yes = FAsk ? FAsk(*operation) : false;
    if (!self || FOperation != operation) return;
    operation->Answer(yes);
    if (!operation->CancelRequested()) {
      RunNextStep();
      return;
    }
  }
  // Keep the operation alive through the callback, and free the runner for
  // a new start from inside it.
  std::shared_ptr<TPaneOperation> finished = std::move(FOperation);
  TDone done = std::move(FDone);
  FAsk = nullptr;
  if (done) done(*finished);
}

}  // namespace tarvon::t3

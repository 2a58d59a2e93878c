#pragma once
#include <functional>
#include <memory>
#include <thread>

#include <QObject>

#include "tarvon3/panes/PaneFileOperations.h"

namespace tarvon::t3 {

// Runs one operation at a time for its owner: each step on a thread of its
// own, the hand-back through a queued call to the main thread. Destroying the
// runner cancels a running operation and waits for its step to stop (a
// cancelled step ends at the next entry or block), so no thread outlives the
// pane and no answer is asked of a pane that is gone.
class TPaneOperationRunner : public QObject {
public:
  // Asked on the main thread when a step ends with a question; the answer
  // goes to the operation.
  using TAsk = std::function<bool(TPaneOperation& operation)>;
  // Called on the main thread once the operation is finished or cancelled.
  using TDone = std::function<void(TPaneOperation& operation)>;

  explicit TPaneOperationRunner(QObject* parent = nullptr) : QObject(parent) {}
  ~TPaneOperationRunner() override;

  // False (and nothing started) while another operation runs.
  bool Start(std::shared_ptr<TPaneOperation> operation, TAsk ask, TDone done);
  bool Running() const { return FOperation != nullptr; }
  // The running operation, or null.
  TPaneOperation* Current() const { return FOperation.get(); }
  void Cancel();

private:
  void RunNextStep();
  void StepEnded();
  void JoinWorker();

  std::shared_ptr<TPaneOperation> FOperation;
  TAsk FAsk;
  TDone FDone;
  std::thread FWorker;
};

}  // namespace tarvon::t3

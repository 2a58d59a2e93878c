#include "tarvon3/panes/PaneFileOperations.h"

#include "base/Errors.h"
#include "base/FileDigest.h"
#include "base/FileIo.h"
#include "base/SafeFileOps.h"
#include "platform/Trash.h"

#include <QPointer>

#include <sys/stat.h>

namespace tarvon::t3 {

bool TryComputeFileSha256Hex(const std::string& filePath, std::string& hex, std::string& errorMessage) {
  TFileSha256Operation operation(filePath);
  operation.RunStep();
  hex = operation.Hex();
  errorMessage = operation.Failure();
  return errorMessage.empty();
}

// Base -------------------------------------------------------------------------------

void TPaneOperation::RunStep() {
  try {
    Work();
  } catch (const std::exception& e) {
    FFailure = e.what();
    FFinished = true;
  }
}

void TPaneOperation::Answer(bool) { FQuestion.clear(); }

TPaneOperationProgress TPaneOperation::Progress() const {
  std::lock_guard<std::mutex> guard(FProgressLock);
  return FProgress;
}

void TPaneOperation::Publish(std::uint64_t done, const std::string& path) {
  std::lock_guard<std::mutex> guard(FProgressLock);
  FProgress.Done = done;
  FProgress.CurrentPath = path;
}

void TPaneOperation::PublishTotal(std::uint64_t total) {
  std::lock_guard<std::mutex> guard(FProgressLock);
  FProgress.Total = total;
}

// Delete -----------------------------------------------------------------------------

TPaneDeleteOperation::TPaneDeleteOperation(std::string caption, TStringArray localPaths,
                                           std::vector<TRemoteItem> remoteItems, bool permanent)
    : TPaneOperation(std::move(caption)),
      FLocal(std::move(localPaths)),
      FRemote(std::move(remoteItems)),
      FPermanent(permanent) {}

void TPaneDeleteOperation::Answer(bool yes) {
  FQuestion.clear();
  // Yes deletes the refused item for good; No leaves it where it is.
  if (yes) FCurrentPermanently = true;
  else ++FNextLocal;
}

void TPaneDeleteOperation::Work() {
  TTreeRemoveProgress progress;
  progress.Cancelled = [this] { return CancelRequested(); };
  progress.OnRemoved = [this](const std::string& path) { Publish(++FDone, path); };
  while (FNextLocal < FLocal.size()) {
    if (CancelRequested()) {
      FFinished = true;
      return;
    }
    const std::string& path = FLocal[FNextLocal];
    if (!FPermanent && !FCurrentPermanently) {
      try {
        platform::MoveToTrash(path);
        Publish(++FDone, path);
        ++FNextLocal;
        continue;
      } catch (const std::exception& e) {
        // Never a silent permanent delete: the person decides.
        FQuestion = std::string(e.what()) + "\nDelete \"" + ExtractFileName(path) + "\" permanently instead?";
        return;
      }
    }
    FCurrentPermanently = false;
    try {
      SafeRemoveTree(path, progress);
    } catch (const std::exception& e) {
      if (!CancelRequested())
        FFailure = std::string("Could not delete one or more selected filesystem items.\n") + e.what();
      FFinished = true;
      return;
    }
    ++FNextLocal;
  }
  while (FNextRemote < FRemote.size()) {
    if (CancelRequested()) {
      FFinished = true;
      return;
    }
    const TRemoteItem& item = FRemote[FNextRemote];
    try {
      LocationSchemeFor(item.Kind)->DeletePath(item.Path);
    } catch (const std::exception& e) {
      FFailure = "Could not delete \"" + item.Path + "\": " + e.what();
      FFinished = true;
      return;
    }
    Publish(++FDone, item.Path);
    ++FNextRemote;
  }
  FFinished = true;
}

// SHA-256 ----------------------------------------------------------------------------

TFileSha256Operation::TFileSha256Operation(std::string path) : TPaneOperation("SHA-256"), FPath(std::move(path)) {}

void TFileSha256Operation::Work() {
  FFinished = true;
  FHex.clear();
  struct stat st {};
  if (::stat(FPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    FFailure = "The selected file is no longer available on disk.";
    return;
  }
  PublishTotal(static_cast<std::uint64_t>(st.st_size));
  try {
    FHex = Sha256HexOfFile(FPath, true, [this](std::uint64_t done) {
      Publish(done, FPath);
      return !CancelRequested();
    });
  } catch (const std::exception& e) {
    if (!CancelRequested()) FFailure = std::string("Could not hash the selected file: ") + e.what();
  }
}

// Runner -----------------------------------------------------------------------------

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

/*
 * Copies files into staging folders on a few threads, or directly inside Add when the thread count
 * is one. Add queues jobs, the workers run them, and Finish waits until none is waiting or
 * running, then hands back the stamps and tags. With threads, one mutex guards the queue, the busy
 * count, the results and the first failure, which surfaces from the next Add or Finish.
 */
#include "VrHostCopyQueue.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/SafeFileOps.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::vr {

namespace {
// Enough waiting copies to keep the threads busy while the walk lists the
// next folder, few enough to keep memory flat on trees of millions of files.
constexpr std::size_t kMaxWaiting = 4096;
}  // namespace

unsigned TVrHostCopyQueue::DefaultThreadCount() {
  unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown; the clamp makes that 1, and 16
  // cores give 4.
  return std::clamp(cores, 1u, 4u);
}

TVrHostCopyQueue::TVrHostCopyQueue(unsigned threads, bool liveSources, bool durable)
    : FLiveSources(liveSources), FDurable(durable) {
  if (threads == 0) threads = DefaultThreadCount();
  if (threads > 1)
    for (unsigned i = 0; i < threads; ++i) FThreads.emplace_back([this] { WorkerLoop(); });
}

// Drops the waiting jobs but lets copies already running end, since join waits for them.
TVrHostCopyQueue::~TVrHostCopyQueue() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStopping = true;
    FJobs.clear();
  }
  FWork.notify_all();
  FRoom.notify_all();
  for (std::thread& thread : FThreads) thread.join();
}

void TVrHostCopyQueue::Run(TJob& job) {
  TCopiedFileStamp stamp;
  try {
    // One flush of the file system in Finish serves every copy.
    // Every target is a free name in a staging folder.
    stamp = CopyFileIntoStagingAt(job.Source, job.Target, FLiveSources);
  } catch (const EError&) {
    // Looks at the source again to explain the failure. A live source that has vanished is skipped
    // and leaves no entry in the results; other errors go on to the caller.
    struct stat st {};
    const int folder = job.Source.Folder ? job.Source.Folder->Fd() : AT_FDCWD;
    const int flags = job.Source.Follow ? 0 : AT_SYMLINK_NOFOLLOW;
    if (FLiveSources && ::fstatat(folder, job.Source.Name.c_str(), &st, flags) != 0 && errno == ENOENT) return;
    if (FLiveSources && ::fstatat(folder, job.Source.Name.c_str(), &st, flags) == 0 && S_ISLNK(st.st_mode))
      throw EError(job.Source.Path() + " became a link while the version was made; make the version again.");
    throw;
  }
  std::lock_guard<std::mutex> lock(FMutex);
  // The first finished copy names the file system that Finish flushes, so all targets must lie on
  // that one.
  if (!FFlushFolder) FFlushFolder = job.Target.Folder;
  FCopied.push_back({std::move(job.Tag), stamp});
}

void TVrHostCopyQueue::WorkerLoop() {
  std::unique_lock<std::mutex> lock(FMutex);
  for (;;) {
    FWork.wait(lock, [this] { return FStopping || !FJobs.empty(); });
    if (FStopping) return;
    TJob job = std::move(FJobs.front());
    FJobs.pop_front();
    // Raised under the same lock that took the job, so Finish cannot see an empty queue and no
    // busy worker while a copy is still pending.
    ++FBusy;
    FRoom.notify_one();
    lock.unlock();
    std::exception_ptr failure;
    try {
      Run(job);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    --FBusy;
    if (failure && !FFailure) {
      FFailure = failure;
      FJobs.clear();
      // Wakes an Add blocked on a full queue so that it can throw.
      FRoom.notify_all();
    }
    if (FBusy == 0 && FJobs.empty()) FIdle.notify_all();
  }
}

void TVrHostCopyQueue::ThrowIfFailed() {
  if (FFailure) std::rethrow_exception(FFailure);
}

void TVrHostCopyQueue::Add(TSourceAt source, TEntryAt target, std::string tag) {
  TJob job{std::move(source), std::move(target), std::move(tag)};
  // Without threads an error leaves Add directly and is not kept for Finish.
  if (FThreads.empty()) {
    Run(job);
    return;
  }
  std::unique_lock<std::mutex> lock(FMutex);
  FRoom.wait(lock, [this] { return FFailure || FJobs.size() < kMaxWaiting; });
  ThrowIfFailed();
  FJobs.push_back(std::move(job));
  FWork.notify_one();
}

std::vector<TVrCopiedFile> TVrHostCopyQueue::Finish() {
  std::unique_lock<std::mutex> lock(FMutex);
  FIdle.wait(lock, [this] { return FBusy == 0 && FJobs.empty(); });
  ThrowIfFailed();
  if (FDurable && FFlushFolder && ::syncfs(FFlushFolder->Fd()) != 0)
    throw EError("Cannot write " + FFlushFolder->Path() + ": " + Reason());
  FFlushFolder.reset();
  // Entries stand in the order the copies ended, not the order of Add; the tag tells which is
  // which.
  return std::move(FCopied);
}

}  // namespace tarvon::vr

#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/SafeFileOps.h"

namespace tarvon::vr {

// Copies files on a few threads of its own, so a version of many files is not
// bound to one file at a time. The caller walks the source, creates the
// target folders itself (before adding the files that go into them) and adds
// one copy per file; Finish waits for them all. Targets are free names in a
// staging folder that takes its real name only when complete
// (CopyFileIntoStagingAt): no temporary file and rename per file. Each file
// is read in the folder the walk holds open (TSourceAt), never by a path
// named again later: a link swapped in for a folder or file on the way after
// the walk listed it leads nowhere (a walk's entries are not followed).
//
// Used from one thread (the caller's); the copies run on the queue's threads.
// After the first failed copy no further copy starts, Add and Finish throw
// that failure, and the copies already done stay on disk for the caller to
// clean up. Live sources (a person's files, which may change while they are
// copied): a source that has vanished when its copy runs (deleted since the
// walk listed it) is skipped, not a failure, and each file is copied only
// while it holds still (SafeCopySteadyFile), so no copy is torn. Sources that
// never change (a stored version) are copied as they are, and a vanished one
// is a failure.
// One file a queue copied: the tag it was added with, and the mode and
// modification time its copy was given.
struct TVrCopiedFile {
  std::string Tag;
  TCopiedFileStamp Stamp;
};

class TVrHostCopyQueue {
public:
  // threads 0 picks DefaultThreadCount(); 1 copies inline in Add.
  // liveSources: see above. durable: Finish waits until the copies are on
  // the disk (a version; a copy about to take the place of a person's
  // entries); false leaves them to the system's own writing, as cp does, for
  // a copy that replaces nothing.
  explicit TVrHostCopyQueue(unsigned threads = 0, bool liveSources = true, bool durable = true);
  // Stops the threads; copies still waiting are dropped.
  ~TVrHostCopyQueue();
  TVrHostCopyQueue(const TVrHostCopyQueue&) = delete;
  TVrHostCopyQueue& operator=(const TVrHostCopyQueue&) = delete;

  // Queues the copy of source to target (a free name in its held folder);
  // tag is what Finish reports for it. Blocks while many copies are waiting.
  void Add(TSourceAt source, TEntryAt target, std::string tag);
  // Waits for every copy (and, when durable, for the copies to be on the disk); returns the
  // files copied (in no fixed order). Throws the first failure.
  std::vector<TVrCopiedFile> Finish();

  // Up to four threads, fewer on smaller machines: the copies are bound by the
  // disk and the kernel, and more threads only add contention.
  static unsigned DefaultThreadCount();

private:
  struct TJob {
    TSourceAt Source;
    TEntryAt Target;
    std::string Tag;
  };
  void Run(TJob& job);
  void WorkerLoop();
  void ThrowIfFailed();

  const bool FLiveSources;
  const bool FDurable;
  std::mutex FMutex;
  std::condition_variable FWork;
  std::condition_variable FRoom;
  std::condition_variable FIdle;
  std::deque<TJob> FJobs;
  std::size_t FBusy = 0;
  bool FStopping = false;
  std::exception_ptr FFailure;
  std::vector<TVrCopiedFile> FCopied;
  TFolderRef FFlushFolder;  // a folder on the file system the copies went to
  std::vector<std::thread> FThreads;
};

}  // namespace tarvon::vr

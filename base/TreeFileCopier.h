#pragma once
// The files of one tree walk, copied on a few threads while the walk goes on
// (see TTreeFileCopier). Used by the tree copy of SafeFileOps.

#include "StagedCopy.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvon::staged {

// How many files of a tree are copied at once (1 to 8, never more than the
// cores this process may run on).
unsigned TreeCopyThreads();

// The files of one tree walk, copied on a few threads while the walk goes on.
// The threads copy each file to its temporary sibling and give the copies
// their names in the walk's order (a durable batch names them itself, after
// its sync); the walk's thread reports them in that order. So a failure, a
// cancel and the progress read as they would if the files were copied one
// after another: the named files are always the first ones the walk met, a
// failure is the first one in the walk's order, and every copy after it is
// removed.
class TTreeFileCopier {
public:
  // skipVanished: a source deleted since the walk listed it is left out.
  // replace false: a file at a target is never replaced; the copy fails
  // there with ETargetExists. unchangedSince: the targets lie in a folder
  // merged into, and one is replaced only as it was then (StageCopyAt).
  // goOnPastChanged (with unchangedSince): a target that changed since is
  // left as it is and the copy goes on with the others (LeftChanged names
  // it); without it, the copy fails there.
  TTreeFileCopier(TCopyBatch& batch, bool skipVanished, bool replace = true,
                  std::optional<std::int64_t> unchangedSince = std::nullopt, bool goOnPastChanged = false)
      : FBatch(batch), FDurable(batch.Durable()), FSkipVanished(skipVanished), FReplace(replace),
        FUnchangedSince(unchangedSince), FGoOnPastChanged(goOnPastChanged && unchangedSince),
        FMostThreads(TreeCopyThreads()) {}
  ~TTreeFileCopier() { Abandon(); }
  TTreeFileCopier(const TTreeFileCopier&) = delete;
  TTreeFileCopier& operator=(const TTreeFileCopier&) = delete;

  // Queues the copy of source to target (replacing an existing target;
  // fresh: see StageCopy). Reports the copies named so far first, and throws
  // the failure of the first failed copy once everything before it is reported.
  void Add(TSourceAt source, TEntryAt target, bool fresh) {
    if (FBroken) return;
    const bool newRun = target.Folder.get() != FLastFolder;
    FLastFolder = target.Folder.get();
    FOpenRuns += newRun;
    FPending.push_back({std::move(source), std::move(target), fresh, newRun});
    // Handed over a few at a time, unless a thread is waiting for work: each
    // hand-over takes the lock the threads take for every copy.
    if (FPending.size() >= kHandOver || FIdle.load(std::memory_order_relaxed) > 0) HandOver();
  }

  // Waits for every queued copy and reports them in order; throws the first failure.
  void Finish() {
    HandOver();
    while (!FBroken && FQueued > 0) TakeDone(true);
  }

  // The targets left as they were because they changed after the moment
  // (goOnPastChanged), in the walk's order, of the copies reported so far.
  const std::vector<std::string>& LeftChanged() const { return FLeftChanged; }

  // Drops the copies not started yet, then finishes the ones under way and
  // the ones before them.
  void StopAndFinish() {
    for (const TPending& pending : FPending) FOpenRuns -= pending.NewRun;
    FPending.clear();
    {
      std::lock_guard<std::mutex> lock(FMutex);
      for (TRun& run : FRuns)
        for (; run.Next < run.End; ++run.Next) Job(run.Next).State = TState::tsDropped;
    }
    Finish();
  }

private:
  // Enough to keep every thread busy while the first one waits for a large
  // file; few enough that memory stays flat on trees of millions of files.
  static constexpr std::size_t kMostQueued = 4096;
  static constexpr std::size_t kHandOver = 32;
  // Each queued copy holds its two folders open: the folders that queued
  // copies lie in are kept few, well below a process's usual 1024 files.
  static constexpr std::size_t kMostFolders = 128;
  // How many copies one thread names at a time, between two takes of the lock.
  static constexpr std::size_t kNameAtOnce = 64;

  struct TPending {
    TSourceAt Source;
    TEntryAt Target;
    bool Fresh;
    bool NewRun;  // the first of its folder's files since another folder's
  };

  // Queues the pending copies, after reporting the ones done so far (and,
  // while too many are queued, waiting for them).
  void HandOver() {
    if (FBroken || FPending.empty()) return;
    TakeDone(false);
    while (!FBroken && (FQueued + FPending.size() > kMostQueued || (FQueued > 0 && FOpenRuns > kMostFolders))) TakeDone(true);
    if (FBroken) return;
    std::unique_lock<std::mutex> lock(FMutex);
    for (TPending& pending : FPending) {
      const TFolderHandle* folder = pending.Target.Folder.get();
      const std::size_t number = FFirst + FJobs.size();
      FJobs.emplace_back();
      TJob& job = FJobs.back();
      job.Source = std::move(pending.Source);
      job.Target = std::move(pending.Target);
      job.Fresh = pending.Fresh;
      job.NewRun = pending.NewRun;
      if (!FRuns.empty() && FRuns.back().End == number && FRuns.back().Folder == folder) ++FRuns.back().End;
      else FRuns.push_back({folder, number, number + 1});
    }
    FQueued += FPending.size();
    const std::size_t added = FPending.size();
    FPending.clear();
    lock.unlock();
    const std::size_t idle = FIdle.load(std::memory_order_relaxed);
    if (idle > 1 && added > 1) FWork.notify_all();
    else if (idle > 0) FWork.notify_one();
    for (std::size_t i = idle; i < added && FThreads.size() < FMostThreads; ++i)
      FThreads.emplace_back([this] { WorkerLoop(); });
  }

  // Wakes the walk's thread when it waits for the head and the head is done.
  void WakeMainIfDone(std::unique_lock<std::mutex>& lock) {
    if (!FMainWaits || !HeadIsDone()) return;
    FMainWaits = false;
    lock.unlock();
    FChanged.notify_one();
    lock.lock();
  }

  enum class TState { tsWaiting, tsRunning, tsStaged, tsNamed, tsSkipped, tsFailed, tsDropped };
  struct TJob {
    TSourceAt Source;
    TEntryAt Target;
    bool Fresh = false;
    bool NewRun = false;
    TState State = TState::tsWaiting;
    std::optional<TStagedCopy> Staged;
    std::exception_ptr Failure;
    std::string Changed;  // skipped: the target, left as it changed since (goOnPastChanged)
  };
  // Consecutive jobs whose targets lie in one folder. Files are created and
  // named under their folder's lock in the kernel, so the threads take
  // different folders where they can.
  struct TRun {
    const TFolderHandle* Folder = nullptr;
    std::size_t Next = 0, End = 0;  // the jobs not started yet, by number
    unsigned Threads = 0;           // threads working on one of its jobs
  };

  TJob& Job(std::size_t number) { return FJobs[number - FFirst]; }

  static bool SourceExists(const TSourceAt& source) {
    struct stat st {};
    return ::fstatat(source.Folder ? source.Folder->Fd() : AT_FDCWD, source.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }

  // Whether the first job is through with the threads: named or skipped (in
  // a durable batch: copied or skipped), failed or dropped.
  bool HeadIsDone() const {
    if (FJobs.empty()) return false;
    const TState state = FJobs.front().State;
    if (state == TState::tsFailed || state == TState::tsDropped) return true;
    if (FDurable) return state == TState::tsStaged || state == TState::tsSkipped;
    return FNamed > FFirst;
  }

  // Reports the jobs at the head of the queue that are done (with wait, at
  // least the head once it is done).
  void TakeDone(bool wait) {
    // Room reused from one take to the next: fresh room for thousands of
    // jobs costs the walk's thread more than the jobs' moves. (Taken, not
    // shared, so a report that comes back here gets room of its own.)
    struct TRoom {
      std::vector<TJob>& Kept;
      std::vector<TJob> Jobs;
      explicit TRoom(std::vector<TJob>& kept) : Kept(kept), Jobs(std::move(kept)) {}
      ~TRoom() {
        Jobs.clear();
        Kept = std::move(Jobs);
      }
    } room(FDone);
    std::vector<TJob>& done = room.Jobs;
    {
      std::unique_lock<std::mutex> lock(FMutex);
      if (wait && !FJobs.empty()) {
        // A thread that finds the head done clears FMainWaits and wakes this one.
        FMainWaits = true;
        FChanged.wait(lock, [this] { return HeadIsDone(); });
        FMainWaits = false;
      }
      while (HeadIsDone()) {
        done.push_back(std::move(FJobs.front()));
        FJobs.pop_front();
        ++FFirst;
        --FQueued;
        FOpenRuns -= done.back().NewRun;
        if (done.back().State == TState::tsFailed || done.back().State == TState::tsDropped) break;
      }
    }
    try {
      for (TJob& job : done) {
        if (job.State == TState::tsFailed) std::rethrow_exception(job.Failure);
        if (job.State == TState::tsDropped) return Abandon();  // the copies after it are not wanted
        if (job.State == TState::tsStaged) FBatch.Add(std::move(*job.Staged), job.Source.Path());
        else if (job.State == TState::tsNamed) FBatch.Named(job.Source.Path(), job.Staged->Size);
        else if (job.State == TState::tsSkipped && !job.Changed.empty()) FLeftChanged.push_back(std::move(job.Changed));
      }
    } catch (...) {
      Abandon();
      throw;
    }
  }

  // The next job for a thread that just left run (null: none): the first one
  // not started of the earliest folder no other thread works in, else of the
  // earliest folder with one.
  TRun* PickRun() {
    while (!FRuns.empty() && FRuns.front().Next == FRuns.front().End && FRuns.front().Threads == 0) FRuns.pop_front();
    TRun* shared = nullptr;
    for (TRun& run : FRuns) {
      if (run.Next == run.End) continue;
      if (run.Threads == 0) return &run;
      if (!shared) shared = &run;
    }
    return shared;
  }

  void WorkerLoop() {
    std::unique_lock<std::mutex> lock(FMutex);
    for (;;) {
      TRun* run = PickRun();
      if (!run && !FStopping) {
        ++FIdle;
        FWork.wait(lock, [&] { return FStopping || (run = PickRun()) != nullptr; });
        --FIdle;
      }
      if (FStopping) return;
      TJob& job = Job(run->Next++);
      ++run->Threads;
      job.State = TState::tsRunning;
      lock.unlock();
      TState state = TState::tsStaged;
      try {
        job.Staged.emplace(StageClosed(job.Source, job.Target, FDurable, job.Fresh, FReplace,
                                       FUnchangedSince ? &*FUnchangedSince : nullptr));
      } catch (const EOverwriteTargetChanged& changed) {
        // Left as another program made it since the person chose; the other
        // files of the folder merged into are theirs to have all the same.
        if (FGoOnPastChanged) {
          state = TState::tsSkipped;
          job.Changed = changed.Path;
        } else {
          state = TState::tsFailed;
          job.Failure = std::current_exception();
        }
      } catch (const EError&) {
        // A file deleted since the listing is skipped, as the walk skips vanished entries.
        if (FSkipVanished && !SourceExists(job.Source)) {
          state = TState::tsSkipped;
        } else {
          state = TState::tsFailed;
          job.Failure = std::current_exception();
        }
      } catch (...) {
        state = TState::tsFailed;
        job.Failure = std::current_exception();
      }
      lock.lock();
      --run->Threads;
      job.State = state;
      if (!FDurable) NameInOrder(lock);
      WakeMainIfDone(lock);
    }
  }

  // Names the copies from the first one not named yet on, in the walk's
  // order, as long as they are copied; one thread at a time. Stops at a copy
  // that failed, that fails to take its name, or that was dropped.
  void NameInOrder(std::unique_lock<std::mutex>& lock) {
    if (FNaming) return;
    FNaming = true;
    std::vector<TJob*> chunk;
    // A failed or dropped copy taken from the head ends the naming for good.
    while (!FStopping && FNamed >= FFirst) {
      chunk.clear();
      for (std::size_t number = FNamed; number < FFirst + FJobs.size() && chunk.size() < kNameAtOnce; ++number) {
        TJob& job = Job(number);
        if (job.State != TState::tsStaged && job.State != TState::tsSkipped) break;
        chunk.push_back(&job);
      }
      if (chunk.empty()) break;
      lock.unlock();
      std::size_t named = 0;
      std::exception_ptr failure;
      std::vector<std::pair<TJob*, std::string>> changed;  // targets changed as the copy took the name
      for (; named < chunk.size(); ++named) {
        if (chunk[named]->State == TState::tsSkipped) continue;
        try {
          NameStaged(*chunk[named]->Staged);
        } catch (const EOverwriteTargetChanged& error) {
          // The temporary is gone; with goOnPastChanged the target stays as
          // it was made and the others take their names.
          if (!FGoOnPastChanged) {
            failure = std::current_exception();
            break;
          }
          changed.emplace_back(chunk[named], error.Path);
        } catch (...) {
          failure = std::current_exception();  // the temporary is gone
          break;
        }
      }
      lock.lock();
      for (std::size_t i = 0; i < named; ++i)
        if (chunk[i]->State == TState::tsStaged) chunk[i]->State = TState::tsNamed;
      for (auto& [job, path] : changed) {
        job->State = TState::tsSkipped;
        job->Changed = std::move(path);
        job->Staged.reset();
      }
      FNamed += named;
      if (failure) {
        chunk[named]->State = TState::tsFailed;
        chunk[named]->Failure = failure;
        chunk[named]->Staged.reset();
        break;
      }
      WakeMainIfDone(lock);
    }
    FNaming = false;
  }

  // Stops the threads once the copies under way end, and removes every
  // temporary not named yet.
  void Abandon() {
    FBroken = true;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FStopping = true;
    }
    FWork.notify_all();
    for (std::thread& thread : FThreads) thread.join();
    FThreads.clear();
    for (const TJob& job : FJobs)
      if (job.State == TState::tsStaged) DropStaged(*job.Staged);
    FJobs.clear();
    FRuns.clear();
    FQueued = 0;
    FOpenRuns = 0;
    FLastFolder = nullptr;
  }

  TCopyBatch& FBatch;
  const bool FDurable;
  const bool FSkipVanished;
  const bool FReplace;
  const std::optional<std::int64_t> FUnchangedSince;
  const bool FGoOnPastChanged;
  const unsigned FMostThreads;
  bool FBroken = false;
  std::size_t FQueued = 0;  // FJobs.size(), for the walk's thread without the lock
  // The runs of one folder's copies among those queued and pending (walk's thread only).
  std::size_t FOpenRuns = 0;
  const TFolderHandle* FLastFolder = nullptr;
  std::mutex FMutex;
  std::condition_variable FWork;     // a copy to start, or stop
  std::condition_variable FChanged;  // the head is done
  // In the walk's order, from the first one not reported yet (numbered
  // FFirst); the jobs before FNamed are named or skipped. A thread works on
  // its job outside the lock: a deque keeps its elements in place while
  // others are added at the back or taken from the front.
  std::deque<TJob> FJobs;
  std::deque<TRun> FRuns;
  std::size_t FFirst = 0;
  std::size_t FNamed = 0;
  std::atomic<std::size_t> FIdle{0};  // threads waiting for work
  std::vector<TPending> FPending;      // not handed to the threads yet
  std::vector<TJob> FDone;             // the jobs TakeDone reports (walk's thread)
  std::vector<std::string> FLeftChanged;  // walk's thread
  bool FNaming = false;     // a thread is naming copies
  bool FMainWaits = false;  // the walk's thread waits for the head
  bool FStopping = false;
  std::vector<std::thread> FThreads;
};


}  // namespace tarvon::staged

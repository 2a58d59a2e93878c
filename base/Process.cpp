/*
 * Starts other programs by fork and exec in three ways: run to the end with captured output, kept
 * as a child the caller must reap, or detached through an intermediate process. In each, TArgv
 * prepares path, arguments and environment before the fork, the child side ends in ExecChild, and
 * a close-on-exec pipe brings back the errno of a failed chdir or exec, which the starter throws
 * as EError. Children that must end with the program first pass through TieChildToParent, with a
 * tree lock object alive across the fork. Ids from StartChildProcess later go to the functions
 * that poll, wait for or stop a child.
 */
#include "Process.h"

#include "AppDirs.h"
#include "Errors.h"
#include "FileIo.h"
#include "ProcessTree.h"
#include "RunSteps.h"
#include "Strings.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarvon {

void TieChildToParent(pid_t parent, int treeLockFd) noexcept {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died between fork and prctl: the signal would never come.
  if (::getppid() != parent) ::_exit(127);
  // Clearing close-on-exec keeps this descriptor open in the program that exec starts. The
  // parent's flag stays as it was, since the child has its own descriptor table.
  if (treeLockFd >= 0) ::fcntl(treeLockFd, F_SETFD, 0);
}

namespace {

// The system sends the parent-death signal when the thread that forked the
// child ends, not the process. A child that must live past the call starting
// it (a tunnel opened from a pool thread) is forked from this thread, which
// lasts as long as the program.
template <typename T>
T RunOnLastingThread(const std::function<T()>& job) {
  // Each result type T has its own queue and thread, because the static below belongs to one
  // instantiation.
  struct TQueue {
    std::mutex Lock;
    std::condition_variable Wake;
    std::deque<std::packaged_task<void()>> Jobs;
  };
  // Never destroyed: the thread still waits on it while the program exits.
  static TQueue& queue = *[] {
    auto* created = new TQueue;
    std::thread([created] {
      for (;;) {
        std::packaged_task<void()> next;
        {
          std::unique_lock<std::mutex> lock(created->Lock);
          created->Wake.wait(lock, [created] { return !created->Jobs.empty(); });
          next = std::move(created->Jobs.front());
          created->Jobs.pop_front();
        }
        // The job runs with the lock released, so other threads can queue theirs meanwhile. What
        // it throws is kept in its future and does not end this thread.
        next();
      }
    }).detach();
    return created;
  }();
  T result{};
  // The task refers to job and result on the caller's stack; that holds because done.get() blocks
  // until it has run. A job must not call this function for the same T: it would wait for the very
  // thread it runs on.
  std::packaged_task<void()> task([&] { result = job(); });
  std::future<void> done = task.get_future();
  {
    std::lock_guard<std::mutex> lock(queue.Lock);
    queue.Jobs.push_back(std::move(task));
  }
  queue.Wake.notify_one();
  done.get();  // rethrows the job's exception
  return result;
}

// Everything the child needs is built before fork: after it only
// async-signal-safe calls are allowed.
struct TArgv {
  std::string Program;
  std::vector<std::string> Storage;
  std::vector<char*> Pointers;
  std::vector<std::string> EnvStorage;
  std::vector<char*> EnvPointers;

  TArgv(const std::string& program, const std::vector<std::string>& arguments,
        const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    // The search uses this process's PATH, even when environment changes PATH for the child. A
    // name with a slash is taken as given, and a bad one shows only when exec fails.
    Program = program.find('/') == std::string::npos ? FindExecutableOnPath(program) : program;
    if (Program.empty()) throw EError("Cannot start " + program + ": program not found on PATH");
    // The child's argv[0] is the name as the caller gave it, not the path found.
    Storage.push_back(program);
    Storage.insert(Storage.end(), arguments.begin(), arguments.end());
    // Pointers are taken only once the vector is complete: a later push_back could move the
    // strings and leave them dangling. The same holds for EnvPointers below.
    for (std::string& s : Storage) Pointers.push_back(s.data());
    Pointers.push_back(nullptr);
    // Inherited entries that the caller changes are left out here and added below only with a
    // non-empty value: {"LANG", "C"} gives one "LANG=C", {"LANG", ""} gives no LANG at all.
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      std::string name = entry.substr(0, entry.find('='));
      bool overridden = false;
      for (const auto& change : environment) overridden = overridden || change.first == name;
      if (!overridden) EnvStorage.push_back(entry);
    }
    for (const auto& [name, value] : environment)
      if (!value.empty()) EnvStorage.push_back(name + "=" + value);
    for (std::string& s : EnvStorage) EnvPointers.push_back(s.data());
    EnvPointers.push_back(nullptr);
  }
};

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Child side after fork: only async-signal-safe calls, then exec.
[[noreturn]] void ExecChild(const TArgv& argv, const std::string& workingDir, int errorPipe) {
  // This comes before exec, so a relative program path with a slash is looked up from workingDir.
  if (!workingDir.empty() && ::chdir(workingDir.c_str()) != 0) {
    int e = errno;
    (void)!::write(errorPipe, &e, sizeof e);
    ::_exit(127);
  }
  ::execve(argv.Program.c_str(), argv.Pointers.data(), argv.EnvPointers.data());
  int e = errno;
  (void)!::write(errorPipe, &e, sizeof e);
  ::_exit(127);
}

// Reads the exec-failure pipe; returns errno of a failed exec, or 0.
int ReadExecError(int fd) {
  // A successful exec closes the child's write end, so read gives 0 bytes; a failed one sends a
  // whole int. The caller must close its own write end first, or the end of file would never come
  // and this would block.
  int e = 0;
  ssize_t n;
  do {
    n = ::read(fd, &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof e) ? e : 0;
}

}  // namespace

TProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const TProcessOptions& options) {
  TArgv argv(program, arguments, options.Environment);
  int inPipe[2], outPipe[2], errPipe[2], execPipe[2];
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 ||
      ::pipe2(execPipe, O_CLOEXEC) != 0)
    throw EError("Cannot start " + program + ": " + std::strerror(errno));

  const pid_t parent = ::getpid();
  pid_t pid = -1;
  {
    // Lives until the end of this block, and so across the fork. The child never leaves the block,
    // as ExecChild does not return.
    const TTreeLockForStart treeLock;
    RunStep("process: forking");
    // Forked on the calling thread, which stays in this function until the child is reaped, so the
    // thread's end cannot set off the parent-death signal early.
    pid = ::fork();
    if (pid < 0) throw EError("Cannot start " + program + ": " + std::strerror(errno));
    if (pid == 0) {
      TieChildToParent(parent, treeLock.Fd());
      ::dup2(inPipe[0], 0);
      ::dup2(options.StdOutFd >= 0 ? options.StdOutFd : outPipe[1], 1);
      ::dup2(options.MergeStdErr ? outPipe[1] : errPipe[1], 2);
      // Done after the fork, so the flags change in this child alone and the parent's descriptors
      // stay close-on-exec.
      for (const int fd : options.InheritFds) ::fcntl(fd, F_SETFD, 0);
      ExecChild(argv, options.WorkingDir, execPipe[1]);
    }
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ::close(execPipe[1]);
  int execError = ReadExecError(execPipe[0]);
  if (execError != 0) {
    ::close(inPipe[1]);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    ::waitpid(pid, nullptr, 0);
    throw EError("Cannot start " + program + ": " + std::strerror(execError));
  }

  TProcessResult result;
  std::size_t written = 0;
  int stdinFd = inPipe[1];
  // With nothing to send, closing the pipe at once lets the child read end of file instead of
  // waiting. From here on, -1 marks a stream that is finished.
  if (options.StdIn.empty()) {
    ::close(stdinFd);
    stdinFd = -1;
  } else {
    SetNonBlocking(stdinFd);
  }
  SetNonBlocking(outPipe[0]);
  SetNonBlocking(errPipe[0]);
  int outFd = outPipe[0], errFd = errPipe[0];
  // The child writes to StdOutFd itself, so the pipe would bring nothing. With MergeStdErr it
  // stays, since standard error comes through it.
  if (options.StdOutFd >= 0 && !options.MergeStdErr) {
    ::close(outFd);
    outFd = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.TimeoutMs);
  char buffer[65536];
  // Without this, writing to a child that has closed its input would kill this process; now write
  // fails with EPIPE, handled below.
  std::signal(SIGPIPE, SIG_IGN);
  // Input is fed and both outputs are drained in one loop: a child that fills an output pipe
  // before reading all its input would otherwise block while this side blocks on writing.
  while (outFd >= 0 || errFd >= 0 || stdinFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (stdinFd >= 0) fds[n++] = {stdinFd, POLLOUT, 0};
    int wait = -1;
    if (options.TimeoutMs >= 0) {
      // Cut to whole milliseconds, so less than 1 ms left already counts as timed out, and
      // TimeoutMs 0 kills on the first turn. Output captured so far stays in the result.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        ::kill(pid, SIGKILL);
        result.TimedOut = true;
        break;
      }
      wait = static_cast<int>(left);
    }
    if (options.Abort || options.Watch) {
      if ((options.Abort && options.Abort()) ||
          (options.Watch && options.Watch(pid, result.StdOut.size() + result.StdErr.size()))) {
        ::kill(pid, SIGKILL);
        result.Aborted = true;
        break;
      }
      // Caps the sleep so that the callbacks are asked again in time: no time-out gives 100, 250
      // ms left gives 100, 40 ms left gives 40.
      wait = wait < 0 ? 100 : std::min(wait, 100);
    }
    int rc = ::poll(fds, static_cast<nfds_t>(n), wait);
    // After an interrupted poll rc is -1, so the loop below handles nothing and the next turn
    // works out the remaining time afresh.
    if (rc < 0 && errno != EINTR) break;
    for (int i = 0; i < n && rc > 0; ++i) {
      if (!fds[i].revents) continue;
      int fd = fds[i].fd;
      if (fd == stdinFd) {
        ssize_t w = ::write(fd, options.StdIn.data() + written, options.StdIn.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // The child no longer takes input: the rest is counted as written, which closes the pipe
        // below, and its output is still read.
        if (w < 0 && errno != EAGAIN && errno != EINTR) written = options.StdIn.size();
        if (written >= options.StdIn.size()) {
          ::close(stdinFd);
          stdinFd = -1;
        }
        continue;
      }
      // A hang-up also sets revents; the read then returns what is left in the pipe, and 0 on a
      // later turn. Only 0 or a real error closes the stream.
      ssize_t r = ::read(fd, buffer, sizeof buffer);
      if (r > 0) {
        (fd == outFd ? result.StdOut : result.StdErr).append(buffer, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        ::close(fd);
        if (fd == outFd) outFd = -1;
        else errFd = -1;
      }
    }
  }
  // Streams are still open here only when the loop was left early by a time-out, an abort or a
  // failed poll.
  if (stdinFd >= 0) ::close(stdinFd);
  if (outFd >= 0) ::close(outFd);
  if (errFd >= 0) ::close(errFd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.ExitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // ExitCode keeps its initial -1 in this case.
    result.Signal = WTERMSIG(status);
  }
  return result;
}

pid_t StartDetachedProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& workingDir) {
  TArgv argv(program, arguments);
  int execPipe[2], pidPipe[2];
  if (::pipe2(execPipe, O_CLOEXEC) != 0 || ::pipe2(pidPipe, O_CLOEXEC) != 0)
    throw EError("Cannot start " + program + ": " + std::strerror(errno));
  pid_t first = ::fork();
  if (first < 0) throw EError("Cannot start " + program + ": " + std::strerror(errno));
  if (first == 0) {
    // The intermediate child starts a new session and forks the real child, so
    // that the real child is adopted and reaped by the system.
    ::setsid();
    int devNull = ::open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      ::dup2(devNull, 0);
      ::dup2(devNull, 1);
      ::dup2(devNull, 2);
    }
    pid_t second = ::fork();
    // In the intermediate child, second is the real child's id, or -1 when the fork failed; it
    // reports that and exits at once. In the real child it is 0, and exec follows.
    if (second != 0) {
      (void)!::write(pidPipe[1], &second, sizeof second);
      ::_exit(second < 0 ? 1 : 0);
    }
    ExecChild(argv, workingDir, execPipe[1]);
  }
  ::close(execPipe[1]);
  ::close(pidPipe[1]);
  // Stays -1 when the intermediate child ends without reporting an id, which is thrown as a failed
  // start below.
  pid_t child = -1;
  while (::read(pidPipe[0], &child, sizeof child) < 0 && errno == EINTR) {
  }
  ::close(pidPipe[0]);
  ::waitpid(first, nullptr, 0);
  int execError = ReadExecError(execPipe[0]);
  // Tested before the id, because a failed exec has a valid id too and carries the system's
  // reason.
  if (execError != 0) throw EError("Cannot start " + program + ": " + std::strerror(execError));
  if (child <= 0) throw EError("Cannot start " + program + ".");
  return child;
}

pid_t StartChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& stdErrFile, TChildLife life) {
  const bool tied = life == TChildLife::EndsWithProgram;
  TArgv argv(program, arguments);
  const pid_t parent = ::getpid();
  // Optional, so that an untied child takes no lock and a tied one's can end right after the fork,
  // before the wait for exec.
  std::optional<TTreeLockForStart> treeLockForStart;
  if (tied) treeLockForStart.emplace();
  const int treeLock = tied ? treeLockForStart->Fd() : -1;
  const int errFd = ::open(stdErrFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (errFd < 0) throw EError("Cannot start " + program + ": " + std::strerror(errno));
  int execPipe[2];
  if (::pipe2(execPipe, O_CLOEXEC) != 0) {
    ::close(errFd);
    throw EError("Cannot start " + program + ": " + std::strerror(errno));
  }
  // The child side runs inside the job: forked on the lasting thread, the
  // child has no other thread to return to.
  int forkError = 0;
  const std::function<pid_t()> start = [&]() -> pid_t {
    const pid_t forked = ::fork();
    // errno belongs to the thread that forked, which for a tied child is not the caller's, so it
    // is carried out in a variable.
    if (forked < 0) forkError = errno;
    if (forked != 0) return forked;
    if (tied) TieChildToParent(parent, treeLock);
    ::setsid();
    int devNull = ::open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      ::dup2(devNull, 0);
      ::dup2(devNull, 1);
    }
    ::dup2(errFd, 2);
    ExecChild(argv, "", execPipe[1]);
  };
  const pid_t child = tied ? RunOnLastingThread(start) : start();
  treeLockForStart.reset();
  if (child < 0) {
    ::close(errFd);
    ::close(execPipe[0]);
    ::close(execPipe[1]);
    throw EError("Cannot start " + program + ": " + std::strerror(forkError));
  }
  ::close(errFd);
  ::close(execPipe[1]);
  const int execError = ReadExecError(execPipe[0]);
  // The failed child has already exited with 127; it is reaped here because the caller never
  // learns its id.
  if (execError != 0) {
    ::waitpid(child, nullptr, 0);
    throw EError("Cannot start " + program + ": " + std::strerror(execError));
  }
  return child;
}

namespace {
int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
}  // namespace

bool ChildProcessEnded(pid_t pid, int& exitCode) {
  // waitpid would read 0 or a negative id as a group of children or any child, and reap one that
  // belongs to other code. exitCode is left untouched here.
  if (pid < 1) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  // A child already reaped elsewhere makes waitpid fail: it counts as ended, with code -1.
  exitCode = r == pid ? ExitCodeOf(status) : -1;
  return true;
}

int StopChildProcess(pid_t pid, int graceMs) {
  // kill would take 0 as this process's own group and -1 as every process it may signal.
  if (pid < 1) return -1;
  int code = -1;
  if (ChildProcessEnded(pid, code)) return code;
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  // Looks every 10 ms, so a child that obeys SIGTERM is reaped soon after it ends: the default
  // 2000 ms is the longest wait, not a fixed one.
  while (std::chrono::steady_clock::now() < deadline) {
    if (ChildProcessEnded(pid, code)) return code;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ExitCodeOf(status);
}

int WaitForChildProcess(pid_t pid) {
  if (pid < 1) return -1;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  return r == pid ? ExitCodeOf(status) : -1;
}

bool ProcessIsAlive(pid_t pid) {
  if (pid < 1) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  // A child killed but not yet reaped still answers kill(); its state in
  // /proc says it has ended.
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(stat.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing entry means the process ended since kill() found it; when the state cannot be read
  // for another reason, kill()'s answer stands.
  if (fd < 0) return errno != ENOENT;
  char buffer[512];
  ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return true;
  buffer[n] = '\0';
  // The name in parentheses may itself hold ")", so the state is looked for after the last one:
  // "42 (a) b) Z 1" gives Z, a zombie.
  const char* close = std::strrchr(buffer, ')');
  return !(close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X'));
}

std::string FindExecutableOnPath(const std::string& name) {
  if (name.empty()) return "";
  // A name with a slash is not searched for, only checked for execute permission.
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  if (!path) return "";
  for (const std::string& entry : Split(path, ':')) {
    // A relative entry would make the result depend on the current directory: of "bin:/usr/bin"
    // only /usr/bin is searched.
    if (entry.empty() || entry[0] != '/') continue;
    std::string candidate = JoinPath(entry, name);
    struct stat st {};
    // Directories usually have execute permission too, so the file type is checked as well; stat
    // follows links, so a link to a program counts.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

// Gives the empty text when neither place has the program.
std::string FindOwnProgram(const std::string& name) {
  std::string beside = JoinPath(ExecutableDir(), name);
  if (::access(beside.c_str(), X_OK) == 0 && FileExists(beside)) return beside;
  return FindExecutableOnPath(name);
}

}  // namespace tarvon

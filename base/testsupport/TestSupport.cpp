/*
 * Surrounds the programs under test with what a test needs: temporary folders and mounts that are
 * undone by destructors, child processes with a home of their own, waits with a ceiling, and small
 * helpers for files and /proc. StartProgram and StartChild fork and return a process id that must
 * be reaped once, by WaitProgram or KillProgram, directly or through a TStartedChild. The mount
 * classes do not throw when the machine cannot mount but keep the reason in FProblem.
 * StopChildWhen and LookAtProcessTree freeze a child at a chosen moment, so that a test can act
 * before ContinueChild lets it go on.
 */
#include "TestSupport.h"

#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/ProcessTree.h"
#include "base/RunMarks.h"
#include "base/RunSteps.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"

#include <fstream>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace tarvon::test {

TTempDir::TTempDir() : TTempDir(std::string()) {}

TTempDir::TTempDir(const std::string& parent) {
  const char* tmp = std::getenv("TMPDIR");
  // A given parent wins over TMPDIR, and an empty TMPDIR counts as unset.
  std::string base = !parent.empty() ? parent : (tmp && *tmp) ? tmp : "/tmp";
  std::string tmpl = base + "/tarvon-test-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  FPath = tmpl;
}

TTempDir::~TTempDir() {
  try {
    SafeRemoveTree(FPath);
  } catch (...) {
  }
}

// Size 0 means that any other file system will do; a size asks for a tmpfs of just that many
// bytes.
TOtherFileSystemDir::TOtherFileSystemDir(const std::string& beside) : TOtherFileSystemDir(beside, 0) {}

TOtherFileSystemDir::TOtherFileSystemDir(const std::string& beside, std::uint64_t size) {
  struct stat near {}, shm {};
  if (::stat(beside.c_str(), &near) != 0) {
    FProblem = "cannot read " + beside + ": " + std::strerror(errno);
    return;
  }
  std::string parent;
  // /dev/shm serves without root, but only when no size is asked for and its device number differs
  // from that of beside. On the same device a rename between the two would succeed, and the folder
  // would be no other file system.
  if (size == 0 && ::stat("/dev/shm", &shm) == 0 && shm.st_dev != near.st_dev && ::access("/dev/shm", W_OK) == 0) {
    parent = "/dev/shm";
  } else if (::geteuid() == 0) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvon-mount-XXXXXX";
    const std::string options = "size=" + (size ? std::to_string(size) : std::string("1g")) + ",mode=0700";
    if (!::mkdtemp(tmpl.data()) || ::mount("tmpfs", tmpl.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      // The text is put together before the rmdir, which could overwrite errno.
      FProblem = "cannot mount a tmpfs at " + tmpl + ": " + std::strerror(errno);
      ::rmdir(tmpl.c_str());
      return;
    }
    // Set only once the mount stands, so the destructor unmounts only what was mounted here. It
    // does so also when the mkdtemp below fails and FPath stays empty.
    FMountPoint = parent = tmpl;
  } else {
    FProblem = size ? "mounting a small tmpfs needs root"
                    : "no second file system: /dev/shm is missing, not writable or on the same one as " + beside +
                          ", and mounting a tmpfs needs root";
    return;
  }
  std::string tmpl = parent + "/tarvon-test-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    FProblem = "cannot create a folder in " + parent + ": " + std::strerror(errno);
    return;
  }
  FPath = tmpl;
}

// True says that the file could be opened and was written until a write failed. The file stays,
// and deleting it gives the space back.
bool FillFileSystem(const std::string& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // Blocks of 65536 bytes do most of the work, and the single bytes after them take up the rest. A
  // write cut short still returns more than 0, so the first loop ends only when nothing at all
  // could be written.
  const std::string block(1 << 16, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // What is left is less than a block.
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
  return true;
}

namespace {
// Mounts the folder from onto the folder onto; "" when it is, else why not.
std::string BindFolder(const std::string& from, const std::string& onto) {
  if (::geteuid() != 0) return "a bind mount needs root";
  if (::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return "cannot bind " + from + " onto " + onto + ": " + std::strerror(errno);
  return "";
}
}  // namespace

TReadOnlyFolder::TReadOnlyFolder(const std::string& folder) {
  // The folder is bound onto itself so that it becomes a mount of its own, which can be read-only
  // while the rest of its file system stays writable. This takes two calls, because Linux ignores
  // the read-only flag in the call that makes the bind.
  FProblem = BindFolder(folder, folder);
  if (!FProblem.empty()) return;
  // Recorded between the two calls, so that the bind is taken off again even if the change to
  // read-only fails.
  FFolder = folder;
  if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    FProblem = "cannot make " + folder + " read-only: " + std::strerror(errno);
}

TReadOnlyFolder::~TReadOnlyFolder() {
  // MNT_DETACH takes the mount out of the tree at once even if a process still has a file open in
  // it; a plain unmount would fail as busy.
  if (!FFolder.empty()) ::umount2(FFolder.c_str(), MNT_DETACH);
}

TBindMount::TBindMount(const std::string& from, const std::string& onto) : FProblem(BindFolder(from, onto)) {
  // FOnto stays empty after a failure, which tells the destructor that there is nothing to
  // unmount.
  if (FProblem.empty()) FOnto = onto;
}

TBindMount::~TBindMount() {
  if (!FOnto.empty()) ::umount2(FOnto.c_str(), MNT_DETACH);
}

TOtherFileSystemDir::~TOtherFileSystemDir() {
  try {
    // The content goes while the file system is still mounted. The mount point can be removed only
    // after the unmount, so its rmdir depends on that call's success.
    if (!FPath.empty()) SafeRemoveTree(FPath);
  } catch (...) {
  }
  if (!FMountPoint.empty() && ::umount2(FMountPoint.c_str(), MNT_DETACH) == 0) ::rmdir(FMountPoint.c_str());
}

std::string ProgramPath(const std::string& name) { return std::string(TARVON_BIN_DIR) + "/" + name; }

std::string TestProgramPath(const std::string& name) { return std::string(TARVON_TEST_BIN_DIR) + "/" + name; }

std::string SourcePath(const std::string& relative) { return std::string(TARVON_SOURCE_DIR) + "/" + relative; }

namespace {
std::vector<std::pair<std::string, std::string>> ProgramEnvironment(const std::string& home) {
  // Data, configuration and temporary files all lead below home, so a program under test does not
  // touch those of the person who runs the tests.
  return {{"HOME", home},
          {"LOCALAPPDATA", home + "/appdata"},
          {"XDG_DATA_HOME", home + "/data"},
          {"XDG_CONFIG_HOME", home + "/config"},
          {"XDG_RUNTIME_DIR", ""},
          {"TMPDIR", home}};
}
}  // namespace

// Changes the calling process itself: an empty value, as XDG_RUNTIME_DIR has, removes the
// variable. StartProgram calls it in the forked child, which leaves the test's own environment as
// it was.
void UseProgramEnvironment(const std::string& home) {
  for (const auto& [variable, value] : ProgramEnvironment(home)) {
    if (value.empty())
      ::unsetenv(variable.c_str());
    else
      ::setenv(variable.c_str(), value.c_str(), 1);
  }
}

pid_t StartProgram(const std::string& name, const std::vector<std::string>& arguments, const std::string& home) {
  const std::string program = ProgramPath(name);
  std::vector<std::string> storage{program};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into storage, so storage must not grow after this loop: a reallocation would leave
  // the pointers dangling.
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    UseProgramEnvironment(home);
    const int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    ::dup2(devNull, 2);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// True only if the SIGKILL ended the child; one that had already exited by itself gives false. pid
// must name a child not yet reaped, because kill and waitpid give 0 and negative numbers a wider
// meaning. The child is reaped here, so its id must not be used afterwards.
bool KillProgram(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

int WaitProgram(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit code 3 gives 3, while a child ended by a signal has no exit code and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TStartedChild::~TStartedChild() {
  if (FPid > 0) KillProgram(FPid);
}

bool WaitForEventOf(pid_t child, const std::function<bool()>& event, std::chrono::milliseconds poll) {
  bool ended = false;
  // The event is asked for first, so ended is set only in a round in which it had not yet come.
  // Watching the child as well ends the wait soon after a crash instead of at the ceiling.
  if (!WaitUntil([&] { return event() || (ended = !ProcessIsAlive(child)); }, kHungAfter, poll)) return false;
  // Its last act may have brought the event about.
  if (!ended || event()) return true;
  ADD_FAILURE() << "the child process " << child << " ended before the event the test waited for";
  return false;
}

bool TStartedChild::WaitFor(const std::function<bool()>& event, std::chrono::milliseconds poll) const {
  return WaitForEventOf(FPid, event, poll);
}

// FPid is set to -1 before the wait, so the destructor does not signal an id that has been reaped
// and may belong to another process by then.
int TStartedChild::Wait() { return WaitProgram(std::exchange(FPid, -1)); }

bool TStartedChild::Kill() { return KillProgram(std::exchange(FPid, -1)); }

pid_t StartChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The code when body throws, as an exception must not travel on into the child's copy of the
    // test program. _exit likewise skips the exit handlers and unwritten output buffers copied by
    // the fork, which belong to the parent.
    int code = 70;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  return pid;
}

void MarkAsLeftByEndedRun(const std::vector<std::string>& paths) {
  // The marks are set by a child, and the wait for its end below ensures that the process that set
  // them is gone when this function returns. A file that cannot be opened, which includes a
  // symbolic link, makes the child exit with 1 and the caller throw.
  const pid_t child = StartChild([&] {
    for (const std::string& path : paths) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return 1;
      MarkRunsFile(fd);
      ::close(fd);
    }
    return 0;
  });
  if (WaitProgram(child) != 0) throw std::runtime_error("the files could not be marked");
}

namespace {

// Waits until the child pid has stopped (or ended: false) and consumes the
// stop report, so that a later wait sees only the child's end.
bool AwaitStop(pid_t pid) {
  siginfo_t info {};
  // WNOWAIT only looks: if the child has ended, its exit status stays for WaitProgram or
  // KillProgram. Only a stop is consumed, by the second waitid.
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  if (info.si_code != CLD_STOPPED) return false;
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace

TStartedChild LookAtProcessTree(pid_t pid, const std::string& step) {
  int looking[2];
  if (::pipe(looking) != 0) throw std::runtime_error("pipe failed");
  TStartedChild looker(StartChild([&] {
    ::close(looking[0]);
    // Runs in the child: at the named step it writes one byte and then stops itself, so the byte
    // tells the parent that the step was reached.
    SetRunStepHook([&](const char* at) {
      if (step != at) return;
      (void)!::write(looking[1], "x", 1);
      ::raise(SIGSTOP);
    });
    // The exit code carries the answer to whoever waits for the looker: 0 if the tree counted as
    // ended, 1 if not.
    return ProcessTreeEnded(pid) ? 0 : 1;
  }));
  ::close(looking[1]);
  char looked = 0;
  // The read can see the end of the pipe only because the parent closed its own write end above.
  const bool there = ::read(looking[0], &looked, 1) == 1;  // nothing read: it ended first
  ::close(looking[0]);
  // The byte is sent shortly before the SIGSTOP, so the parent waits for the stop itself. The
  // looker is returned frozen and needs ContinueChild before it can finish.
  if (there) AwaitStop(looker.Pid());
  return looker;
}

bool StopChildWhen(pid_t pid, const std::function<bool()>& ready, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (ready()) break;
    // A child that ended is left unreaped (WNOWAIT) for KillProgram or WaitProgram.
    siginfo_t info {};
    // With WNOHANG waitid also returns 0 when there is nothing to report, and then si_pid stays 0;
    // only the child's own id means that it ended.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return false;
    if (std::chrono::steady_clock::now() > deadline) return false;
    ::usleep(200);
  }
  ::kill(pid, SIGSTOP);
  // False if the child ended between the last look and the signal.
  return AwaitStop(pid);
}

void ContinueChild(pid_t pid) { ::kill(pid, SIGCONT); }

TProcessResult RunProgram(const std::string& name, const std::vector<std::string>& arguments, const std::string& home,
                          const std::vector<std::pair<std::string, std::string>>& extraEnv,
                          const std::string& workingDir) {
  TProcessOptions options;
  options.WorkingDir = workingDir;
  options.Environment = ProgramEnvironment(home);
  // An extra variable takes the place of the standard one of the same name, so the list does not
  // hold it twice: {"TMPDIR", "/x"} replaces home as the temporary folder. Other names are added
  // at the end.
  for (const auto& e : extraEnv) {
    bool replaced = false;
    for (auto& existing : options.Environment)
      if (existing.first == e.first) {
        existing.second = e.second;
        replaced = true;
      }
    if (!replaced) options.Environment.push_back(e);
  }
  options.TimeoutMs = kHungAfterMs;
  return RunProcess(ProgramPath(name), arguments, options);
}

TProcessResult RunProgramAs(uid_t uid, const std::string& name, const std::vector<std::string>& arguments,
                            const std::string& home) {
  TProcessOptions options;
  options.Environment = ProgramEnvironment(home);
  options.TimeoutMs = kHungAfterMs;
  // The number serves as user and as group id, and the caller's further groups are dropped, so no
  // right of theirs is left to the program. Changing ids like this needs root.
  std::vector<std::string> wrapped = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                                      "--clear-groups", "--", ProgramPath(name)};
  wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
  return RunProcess("/usr/bin/setpriv", wrapped, options);
}

void GiveTo(const std::string& path, uid_t uid) {
  if (::lchown(path.c_str(), uid, uid) != 0) throw std::runtime_error("lchown " + path + ": " + std::strerror(errno));
  struct stat st {};
  // lstat does not follow links, so a link to a folder changes owner itself but what lies behind
  // it is not walked.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  for (const auto& entry : std::filesystem::directory_iterator(path)) GiveTo(entry.path().string(), uid);
}

TScopedEnvironment::TScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name.c_str());
    // nullopt records that the variable was not set, which differs from set but empty and is
    // restored by removing it.
    FSaved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value.empty()) ::unsetenv(name.c_str());
    else ::setenv(name.c_str(), value.c_str(), 1);
  }
}

TScopedEnvironment::~TScopedEnvironment() {
  // Backwards, for a name given twice: with X unset at first, the values a and b save "unset" and
  // then "a". Undone in reverse, X becomes "a" and is then removed, as it was at the start.
  for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) {
    if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else ::unsetenv(it->first.c_str());
  }
}

void WriteTextFile(const std::string& path, const std::string& text) {
  ForceDirectories(ExtractFileDir(path));
  WriteFileAtomic(path, text, 0644);
}

std::string ReadTextFile(const std::string& path) { return ReadFileBytes(path); }

// FLeft takes its size from FSteps, so the class must declare FSteps first. Each step has its own
// slot, filled by the thread and read only after the join. The steps' functions must not throw,
// since an exception that leaves a thread ends the program.
TSecondWriter::TSecondWriter(std::vector<TDuringTransfer> steps) : FSteps(std::move(steps)), FLeft(FSteps.size()) {
  FThread = std::thread([this] {
    std::string seen;
    for (std::size_t i = 0; i < FSteps.size(); ++i) {
      const TDuringTransfer& step = FSteps[i];
      if (step.Begin) step.Begin();
      // Passing the part file of the step before keeps this step from taking it for its own
      // download. If no part came in time, Act is skipped and the slot stays empty.
      const std::string part = WaitForDownloadPart(step.Folder, step.Bytes, seen);
      if (!part.empty()) {
        seen = part;
        if (step.Act) step.Act(step.Target);
        FLeft[i] = LocalItemIdentity(step.Target);
      }
      // Called even when no part was seen, so that a transfer held by Begin does not stay held.
      if (step.Release) step.Release();
    }
  });
}

TSecondWriter::~TSecondWriter() {
  if (FThread.joinable()) FThread.join();
}

std::vector<std::optional<TItemIdentity>> TSecondWriter::Finish() {
  // The join comes before FLeft is read. A second call finds nothing to join and returns the same
  // result.
  if (FThread.joinable()) FThread.join();
  return FLeft;
}

std::map<pid_t, char> ChildProcesses(pid_t parent, const std::string& name) {
  std::map<pid_t, char> found;
  for (const TFolderEntry& entry : ReadFolderEntries("/proc")) {
    // Only the all-digit names in /proc are processes.
    if (entry.Name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    try {
      stat = ReadFileBytes("/proc/" + entry.Name + "/stat");
    } catch (const std::exception&) {
      continue;  // ended meanwhile
    }
    // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    const std::vector<std::string> fields = Split(stat.substr(close + 2), ' ');
    if (fields.size() < 2 || fields[0] == "Z" || fields[0] == "X" || std::stol(fields[1]) != parent) continue;
    // An empty name accepts each child. Linux cuts the name in this file to 15 characters, so a
    // longer one has to be given cut as well.
    if (!name.empty() && stat.substr(open + 1, close - open - 1) != name) continue;
    found[static_cast<pid_t>(std::stol(entry.Name))] = fields[0][0];
  }
  return found;
}

std::string WaitForDownloadPart(const std::string& folder, std::int64_t bytes, const std::string& besides) {
  for (const auto deadline = HungDeadline(); std::chrono::steady_clock::now() < deadline;) {
    // The download may make the folder itself.
    for (const TFolderEntry& entry : DirectoryExists(folder) ? ReadFolderEntries(folder) : std::vector<TFolderEntry>{}) {
      struct stat st {};
      // besides is a bare file name like the result, not a path. With bytes 0 a part that is still
      // empty counts too. A part that vanishes between the listing and the lstat is passed over.
      if (StartsWith(entry.Name, ".tarvon-part-") && entry.Name != besides &&
          ::lstat(JoinPath(folder, entry.Name).c_str(), &st) == 0 && st.st_size >= bytes)
        return entry.Name;
    }
    ::usleep(5000);
  }
  return "";
}

std::string MakeSpecialItem(const std::string& path, const std::string& kind) {
  ForceDirectories(ExtractFileDir(path));
  if (kind == "fifo") {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path + ": " + std::strerror(errno));
    return path;
  }
  if (kind != "device") throw std::runtime_error("no special item of kind " + kind);
  // Creating a device node needs root. Without it the system's own null device stands in and
  // nothing is made at path, so callers must go on with the returned path.
  if (::geteuid() != 0) return "/dev/null";
  // Major 1, minor 3 is the null device on Linux.
  if (::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
    throw std::runtime_error("mknod " + path + ": " + std::strerror(errno));
  return path;
}

bool IsSpecialItem(const std::string& path, const std::string& kind) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return kind == "fifo" ? S_ISFIFO(st.st_mode) : S_ISCHR(st.st_mode);
}

std::string Sqlite3Cli(const std::string& database, const std::string& sql, uid_t user) {
  std::vector<std::string> command = {"sqlite3", "-cmd", ".timeout 15000", database, sql};
  // User 0 runs sqlite3 as the present user, without setpriv.
  if (user != 0)
    command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(user),
                                     "--regid=" + std::to_string(user), "--clear-groups", "--"});
  // The busy timeout does not cover every lock: while a program sets up or
  // recovers the database, sqlite3 can be refused at once, so a refusal is
  // tried again until the ceiling of a hung program.
  for (const auto deadline = HungDeadline();;) {
    TProcessResult r = RunProcess(command.front(), {command.begin() + 1, command.end()});
    if (r.ExitCode == 0) return r.StdOut;
    // Only a lock is worth another try; a mistake in the SQL is thrown at once. Each try runs sql
    // again from its start.
    if (std::chrono::steady_clock::now() > deadline || r.StdErr.find("database is locked") == std::string::npos)
      throw std::runtime_error("sqlite3 failed: " + r.StdErr);
    ::usleep(100 * 1000);
  }
}

void ResetPeakResident() {
  // Writing 5 to clear_refs starts the peak anew from the present size.
  std::ofstream("/proc/self/clear_refs") << "5";
}

long long ResidentKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size()));
  return -1LL;
}

unsigned FileModeBits(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  // The file type and the set-id and sticky bits are masked off, so 0100644 gives 0644. A path
  // that cannot be read gives 0, the same as a file without permissions.
  return st.st_mode & 0777;
}

// An empty result means that nothing was thrown. Exceptions not derived from std::exception pass
// through to the caller.
std::string ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

std::vector<std::string> LocalTreeListing(const std::string& root) {
  std::vector<std::string> items;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // root must come without a slash at its end, since one character is cut for the slash that
    // follows it. With root "/t/a" the file "/t/a/b/c.txt" holding "hi" becomes "b/c.txt=hi", and
    // its folder "b/".
    const std::string rel = entry.path().string().substr(root.size() + 1);
    items.push_back(entry.is_directory() ? rel + "/" : rel + "=" + ReadTextFile(entry.path().string()));
  }
  // The iterator's order is unspecified, so only the sorted list can be compared between two
  // trees.
  std::sort(items.begin(), items.end());
  return items;
}

}  // namespace tarvon::test

#pragma once
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <stdexcept>
#include <filesystem>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "base/Errors.h"
#include "base/RunSteps.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"
#include "versioning/host/VrHostApplication.h"
#include "versioning/host/VrHostHandlers.h"
#include "versioning/host/VrHostLocalStorage.h"
#include "versioning/sharedcore/VrHostContract.h"

#include <csignal>
#include <cstring>
#include <functional>
#include <sstream>
#include <unistd.h>

namespace tarvon::vrtest {

using namespace tarvon::vr;
namespace fs = std::filesystem;

// Runs VorrelWorker as its clients do: a request file written with the
// contract, a fresh response file, the database under the test's home.
struct TWorker {
  test::TTempDir Home;
  std::string Db = Home / "data/versioning.db";
  std::string Store = Home / "data/snapshots";
  int Runs = 0;

  template <class TRequest>
  TProcessResult Run(const std::string& command, const TRequest& request,
                     void (*save)(const TRequest&, const std::string&), std::string& responseFile) {
    const std::string requestFile = Home / ("request-" + std::to_string(++Runs) + ".json");
    responseFile = Home / ("response-" + std::to_string(Runs) + ".json");
    save(request, requestFile);
    return test::RunProgram("VorrelWorker",
                            {command, "--request", requestFile, "--response", responseFile, "--db", Db}, Home.Path());
  }

  TVrVersionCreateResponse Create(const TVrVersionCreateRequest& request) {
    return Ask("version-create", request, &TVrHostContract::SaveVersionCreateRequestToFile,
               &TVrHostContract::LoadVersionCreateResponseFromFile);
  }
  // Runs a command whose refusals are responses (exit code 0) and reads its response.
  template <class TRequest, class TResponse>
  TResponse Ask(const std::string& command, const TRequest& request, void (*save)(const TRequest&, const std::string&),
                TResponse (*load)(const std::string&)) {
    std::string response;
    TProcessResult r = Run(command, request, save, response);
    EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
    return load(response);
  }
  TVrHistoryListResponse Histories(int limit = 200) {
    TVrHistoryListRequest request;
    request.Limit = limit;
    return Ask("histories-list", request, &TVrHostContract::SaveHistoryListRequestToFile,
               &TVrHostContract::LoadHistoryListResponseFromFile);
  }
  TVrVersionListResponse Versions(std::int64_t historyId) {
    TVrVersionListRequest request;
    request.HistoryId = historyId;
    return Ask("versions-list", request, &TVrHostContract::SaveVersionListRequestToFile,
               &TVrHostContract::LoadVersionListResponseFromFile);
  }
  TVrVersionDetailsResponse Details(std::int64_t versionId) {
    TVrVersionDetailsRequest request;
    request.SnapshotId = versionId;
    return Ask("version-details", request, &TVrHostContract::SaveVersionDetailsRequestToFile,
               &TVrHostContract::LoadVersionDetailsResponseFromFile);
  }
  TVrRestoreResponse Restore(const TVrRestoreRequest& request) {
    return Ask("restore-execute", request, &TVrHostContract::SaveRestoreRequestToFile,
               &TVrHostContract::LoadRestoreResponseFromFile);
  }
  TVrSelectionResolveResponse Resolve(const std::vector<std::string>& paths) {
    TVrSelectionResolveRequest request;
    request.Paths = paths;
    return Ask("selection-resolve", request, &TVrHostContract::SaveSelectionResolveRequestToFile,
               &TVrHostContract::LoadSelectionResolveResponseFromFile);
  }
  std::string Sql(const std::string& sql) { return test::Sqlite3Cli(Db, sql); }
  std::vector<std::string> StoreEntries() {
    std::vector<std::string> names;
    if (DirectoryExists(Store))
      for (const auto& entry : fs::directory_iterator(Store)) names.push_back(entry.path().filename());
    return names;
  }
};

// A run of the worker's command as VorrelWorker runs it (its environment,
// its handlers), in a forked child of the test, so that the test can act at
// the run's steps (base/RunSteps.h) rather than race for a moment: at each
// step, act (called in the child) says whether the run goes on, waits there
// until the test resumes it (the test then acts as another program would),
// fails there as a full disk would fail it, or is ended with kill -9 (what
// that leaves is what a kill of VorrelWorker at that moment leaves).
enum class TStepAct { Go, Pause, Fail, Kill };
struct TStepRun {
  bool Killed = false;  // false: the run went to its end
  std::string Step;     // the step it was killed at
  int ExitCode = -1;    // of a run that went to its end
  std::string Error;    // what such a run wrote to its standard error
  std::string StdErr;   // what the run's process wrote to its standard error (fd 2)
};
class TSteppedRun {
public:
  // user: the run is that user's (its user and group ids, no other
  // groups), as a person who is not root runs the worker; 0 keeps root.
  TSteppedRun(TWorker& w, const std::vector<std::string>& arguments, std::function<TStepAct(const char* step)> act,
              uid_t user = 0) {
    if (::pipe2(FTold, O_CLOEXEC) != 0 || ::pipe2(FGo, O_CLOEXEC) != 0) throw EError("pipe: " + Reason());
    FStdErr = ::memfd_create("stepped-run-stderr", MFD_CLOEXEC);
    if (FStdErr < 0) throw EError("memfd_create: " + Reason());
    FChild = test::StartChild([&] {
      ::close(FTold[0]);
      ::close(FGo[1]);
      if (::dup2(FStdErr, STDERR_FILENO) < 0) return 2;
      if (user != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)) return 2;
      test::UseProgramEnvironment(w.Home.Path());
      SetRunStepHook([&](const char* name) {
        const TStepAct what = act(name);
        if (what == TStepAct::Go) return;
        if (what == TStepAct::Fail) throw EError(std::string("No space left on device (at ") + name + ")");
        const std::string line = std::string(what == TStepAct::Kill ? "killed " : "paused ") + name + "\n";
        [[maybe_unused]] const ssize_t written = ::write(FTold[1], line.data(), line.size());
        if (what == TStepAct::Kill) ::kill(::getpid(), SIGKILL);
        char go = 0;
        [[maybe_unused]] const ssize_t read = ::read(FGo[0], &go, 1);
      });
      TVrHostHandlerRegistry handlers;
      RegisterHostHandlers(handlers);
      std::ostringstream out, err;
      const int code = RunHostApplication(arguments, handlers, out, err);
      // Its error line, as VorrelWorker writes it, for the test to read.
      std::string error = err.str();
      std::replace(error.begin(), error.end(), '\n', ' ');
      const std::string line = "ended " + error + "\n";
      [[maybe_unused]] const ssize_t written = ::write(FTold[1], line.data(), line.size());
      return code;
    });
    ::close(FTold[1]);
    ::close(FGo[0]);
  }
  ~TSteppedRun() {
    if (FChild > 0) test::KillProgram(FChild);
    ::close(FTold[0]);
    ::close(FGo[1]);
    ::close(FStdErr);
  }
  TSteppedRun(const TSteppedRun&) = delete;
  TSteppedRun& operator=(const TSteppedRun&) = delete;

  // Waits until the run pauses at a step (its name) or is killed or ends ("").
  std::string Paused() {
    const std::string line = NextLine();
    if (StartsWith(line, "paused ")) return line.substr(7);
    if (StartsWith(line, "killed ")) FKilledAt = line.substr(7);
    if (StartsWith(line, "ended ")) FError = line.substr(6);
    return "";
  }
  void Resume() {
    const char go = 1;
    [[maybe_unused]] const ssize_t written = ::write(FGo[1], &go, 1);
  }
  // Waits for the run to end (resuming it wherever it pauses).
  TStepRun Finish() {
    while (!Paused().empty()) Resume();
    TStepRun run;
    run.ExitCode = test::WaitProgram(std::exchange(FChild, -1));
    run.Killed = !FKilledAt.empty();
    run.Step = FKilledAt;
    run.Error = FError;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(FStdErr, buffer, sizeof buffer, at);
      if (got <= 0) break;
      run.StdErr.append(buffer, static_cast<std::size_t>(got));
      at += got;
    }
    std::fputs(run.StdErr.c_str(), stderr);  // kept in the test's own output too
    return run;
  }

private:
  std::string NextLine() {
    std::string line;
    char c = 0;
    while (::read(FTold[0], &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  int FTold[2] = {-1, -1};
  int FGo[2] = {-1, -1};
  int FStdErr = -1;
  pid_t FChild = -1;
  std::string FKilledAt;
  std::string FError;
};
// The run killed at the step act chooses.
inline TStepRun RunKilledAt(TWorker& w, const std::vector<std::string>& arguments,
                            std::function<bool(const char* step)> killHere) {
  return TSteppedRun(w, arguments, [killHere](const char* step) {
           return killHere(step) ? TStepAct::Kill : TStepAct::Go;
         }).Finish();
}
// Pauses the run at each step of these names.
inline std::function<TStepAct(const char*)> PauseAt(std::vector<std::string> names) {
  return [names = std::move(names)](const char* step) {
    return std::find(names.begin(), names.end(), step) != names.end() ? TStepAct::Pause : TStepAct::Go;
  };
}
// Kills at the count-th step of the run.
inline std::function<bool(const char*)> AtStep(int count) {
  return [count, seen = 0](const char*) mutable { return ++seen == count; };
}
// Kills at the first step of that name.
inline std::function<bool(const char*)> AtStep(const std::string& name) {
  return [name](const char* step) { return name == step; };
}

// The worker's arguments for a version-create of request, its request file
// written, as a client runs it.
inline std::vector<std::string> CreateArguments(TWorker& w, const TVrVersionCreateRequest& request) {
  const std::string requestFile = w.Home / "create.json";
  TVrHostContract::SaveVersionCreateRequestToFile(request, requestFile);
  return {"version-create", "--request", requestFile, "--response", w.Home / "create-response.json", "--db", w.Db};
}

// The worker's arguments for a whole-version restore over the original
// places (overwrite), its request file written.
inline std::vector<std::string> RestoreArguments(TWorker& w, std::int64_t versionId) {
  TVrRestoreRequest request;
  request.SnapshotId = versionId;
  request.ConflictPolicy = TVrRestoreConflictPolicy::vrcpOverwrite;
  request.Scope = TVrRestoreScope::vrrsSnapshot;
  request.DestinationMode = TVrRestoreDestinationMode::vrdmOriginalLocation;
  const std::string requestFile = w.Home / "restore.json";
  TVrHostContract::SaveRestoreRequestToFile(request, requestFile);
  return {"restore-execute", "--request", requestFile, "--response", w.Home / "restore-response.json", "--db", w.Db};
}

// The work folders of restore runs in folder (".vr-restore-…", ".vr-inplace-…").
inline std::vector<std::string> RestoreWorkFolders(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (StartsWith(name, ".vr-restore-") || StartsWith(name, ".vr-inplace-")) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

inline TVrVersionCreateRequest Request(const std::string& number, const std::vector<std::string>& targets) {
  TVrVersionCreateRequest request;
  request.BranchName = "main";
  request.VersionNumber = number;
  request.Targets = targets;
  return request;
}

// A version of work mirrored to the folder mirror.
inline TVrVersionCreateRequest MirroredRequest(const std::string& work, const std::string& mirror) {
  TVrVersionCreateRequest request = Request("1", {work});
  request.StoragePolicy = TVrStoragePolicy::vrspLocalMirror;
  request.RemoteBackendKind = TVrRemoteBackendKind::vrbkFilesystem;
  request.RemoteMirrorRoot = mirror;
  return request;
}

// The whole version (or the one target) to its original place, or to
// alternateRoot when one is given.
inline TVrRestoreRequest RestoreRequest(std::int64_t versionId, TVrRestoreConflictPolicy policy,
                                        const std::string& alternateRoot = "", const std::string& singleTarget = "") {
  TVrRestoreRequest request;
  request.SnapshotId = versionId;
  request.ConflictPolicy = policy;
  request.DestinationMode = alternateRoot.empty() ? TVrRestoreDestinationMode::vrdmOriginalLocation
                                                  : TVrRestoreDestinationMode::vrdmAlternateLocation;
  request.AlternateDestinationRoot = alternateRoot;
  request.Scope = singleTarget.empty() ? TVrRestoreScope::vrrsSnapshot : TVrRestoreScope::vrrsSingleTarget;
  request.TargetStoredPath = singleTarget;
  return request;
}

// Each target's result as "<status>:<message>".
inline std::vector<std::string> Statuses(const TVrRestoreResponse& response) {
  std::vector<std::string> statuses;
  for (const TVrRestoreTargetResult& result : response.Results)
    statuses.push_back(VrRestoreTargetStatusToString(result.Status) + ":" + result.Message);
  return statuses;
}

// The person whose folder root's runs work on (nobody).
constexpr uid_t kPerson = 65534;

// The one version folder in folder ("" when there is none, or more than one).
inline std::string OnlyVersionFolder(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (TVrHostLocalStorage::IsSnapshotFolderName(entry.path().filename())) found.push_back(entry.path());
  return found.size() == 1 ? found[0] : "";
}

// A whole-version overwrite restore of versionId over the original places,
// run by VorrelWorker as root or, given one, as user (whose home is then made
// theirs): the run, and its one target's "<status>:<message>" ("" when the
// response does not hold exactly one).
struct TRestoreRun {
  TProcessResult Ended;
  std::string Result;
};
inline TRestoreRun RestoreOverOriginals(TWorker& w, std::int64_t versionId, uid_t user = 0) {
  const std::vector<std::string> arguments = RestoreArguments(w, versionId);
  TRestoreRun run;
  if (user != 0) test::GiveTo(w.Home.Path(), user);
  run.Ended = user != 0 ? test::RunProgramAs(user, "VorrelWorker", arguments, w.Home.Path())
                        : test::RunProgram("VorrelWorker", arguments, w.Home.Path());
  const std::vector<std::string> statuses = Statuses(TVrHostContract::LoadRestoreResponseFromFile(arguments[4]));
  if (statuses.size() == 1) run.Result = statuses[0];
  return run;
}

// Runs act as the person (uid and gid kPerson) in a child of the test: what
// they may do in their own folder, no more.
inline void AsPerson(const std::function<void()>& act) {
  const pid_t child = test::StartChild([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kPerson) != 0 || ::setuid(kPerson) != 0) return 2;
    act();
    return 0;
  });
  ASSERT_EQ(test::WaitProgram(child), 0) << "the person's act failed";
}

// A person's folder for root's runs: w.Home/"people"/"proj" holding files
// (name below it, text), the person's with "people"; the way to it open; the
// store and a folder mirror (w.Home/"mirror") made and given to the person.
// Returns the folder.
inline std::string PersonsFolderStoreAndMirror(TWorker& w, const std::map<std::string, std::string>& files) {
  EXPECT_EQ(::chmod(w.Home.Path().c_str(), 0755), 0);
  const std::string work = w.Home / "people/proj";
  for (const auto& [name, text] : files) test::WriteTextFile(work + "/" + name, text);
  test::GiveTo(w.Home / "people", kPerson);
  for (const std::string& folder : std::vector<std::string>{w.Store, w.Home / "mirror"}) {
    EXPECT_TRUE(ForceDirectories(folder));
    test::GiveTo(folder, kPerson);
  }
  return work;
}

// Throws, naming what failed and why, when done is false (in a person's act).
inline void Check(bool done, const std::string& what) {
  if (done) return;
  std::fprintf(stderr, "%s: %s\n", what.c_str(), Reason().c_str());  // the test's output names it
  throw std::runtime_error(what + ": " + Reason());
}

// Resumes run at each pause until it ends; at the first pause where the
// run's work folders in folder (as workFolders lists them) stand, the person
// renames the first to folder/"moved" and puts a link to linkTo at its
// name. Returns the path swapped ("" when none was).
inline std::string SwapWorkFolderOnce(TSteppedRun& run, const std::string& folder,
                                      const std::function<std::vector<std::string>(const std::string&)>& workFolders,
                                      const std::string& linkTo) {
  std::string swapped;
  for (std::string step; !(step = run.Paused()).empty(); run.Resume()) {
    const std::vector<std::string> found = workFolders(folder);
    if (!swapped.empty() || found.empty()) continue;
    swapped = found[0];
    AsPerson([&] {
      Check(::rename(found[0].c_str(), (folder + "/moved").c_str()) == 0, "rename");
      Check(::symlink(linkTo.c_str(), found[0].c_str()) == 0, "symlink");
    });
  }
  return swapped;
}

// w's folder name ("docs"): when inPlace, the root of a mount of its own (a
// tmpfs), which a restore can only replace where it stands; unmounted at the end.
struct TDocsFolder {
  std::string Path;
  bool Mounted = false;
  TDocsFolder(TWorker& w, bool inPlace, const std::string& name = "docs") : Path(w.Home / name) {
    ForceDirectories(Path);
    if (!inPlace) return;
    if (::mount("tmpfs", Path.c_str(), "tmpfs", 0, "size=64m,mode=0755") != 0)
      throw EError("Cannot mount a tmpfs on " + Path + ": " + Reason());
    Mounted = true;
  }
  ~TDocsFolder() {
    if (Mounted) ::umount2(Path.c_str(), MNT_DETACH);
  }
  TDocsFolder(const TDocsFolder&) = delete;
  TDocsFolder& operator=(const TDocsFolder&) = delete;
};

// Every entry below folder with its content ("/" for a folder, "-> target"
// for a link), apart from the worker's request and response files and the
// database.
inline std::map<std::string, std::string> Contents(const std::string& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Lexically: a link below folder is named by its own path, not by where it leads.
    const std::string name = entry.path().lexically_relative(folder).string();
    if (StartsWith(name, "request-") || StartsWith(name, "response-") || StartsWith(name, "data/versioning.db"))
      continue;
    if (entry.is_symlink())
      entries[name] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      entries[name] = "/";
    else
      entries[name] = test::ReadTextFile(entry.path());
  }
  return entries;
}

inline void File(const std::string& path, const std::string& text) { test::WriteTextFile(path, text); }

// Kind ("d", "f", "l"), permission bits and modification time (to the
// nanosecond) of root itself (".") and of every entry below it (a folder's).
inline std::map<std::string, std::string> Attributes(const std::string& root) {
  std::map<std::string, std::string> attributes;
  const auto add = [&](const std::string& name, const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    char text[64];
    std::snprintf(text, sizeof text, "%s %04o %lld.%09ld",
                  S_ISDIR(st.st_mode) ? "d" : S_ISLNK(st.st_mode) ? "l" : "f", static_cast<unsigned>(st.st_mode & 07777),
                  static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
    attributes[name] = text;
  };
  add(".", root);
  if (fs::is_directory(fs::symlink_status(root)))
    for (const auto& entry : fs::recursive_directory_iterator(root))
    add(entry.path().lexically_relative(root).string(), entry.path().string());
  return attributes;
}

// A folder whose entries have the modes a copy must keep (a private folder,
// a read-only one, an empty one, a script) and names a line cannot hold;
// every entry, root included, has a modification time of its own.
inline void MakeModesTree(const std::string& root) {
  File(root + "/private/secret.txt", "secret");
  File(root + "/ro/inside.txt", "inside a read-only folder");
  File(root + "/run.sh", "#!/bin/sh\necho hi\n");
  File(root + "/readme", "read me");
  File(root + "/line\nbreak.txt", "line break");
  File(root + "/cr\r", "carriage return");
  File(root + "/\\lead\\n", "backslashes");
  ForceDirectories(root + "/empty");
  const std::vector<std::pair<std::string, mode_t>> modes = {
      {"private/secret.txt", 0600}, {"private", 0700}, {"ro/inside.txt", 0444}, {"ro", 0555},  {"run.sh", 0755},
      {"readme", 0644},            {"empty", 0750},   {"line\nbreak.txt", 0640}, {"cr\r", 0604}, {"", 0711}};
  long long second = 1000000000;
  for (const auto& [name, mode] : modes) {
    const std::string path = name.empty() ? root : root + "/" + name;
    ::chmod(path.c_str(), mode);
    const timespec times[2] = {{second, 0}, {second, 123456789}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    second += 86400;
  }
}

}  // namespace tarvon::vrtest

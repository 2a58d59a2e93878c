// bench_autoversion <tree> [idle seconds] [reader seconds]:
//   - fingerprinting the tree (one folder member of a tracked set) next to
//     `find -printf '%p|%s|%T@\n' | md5sum` over the same tree;
//   - the CPU an idle `VorrelWorker runtime-start` spends watching the tree
//     (from /proc/<pid>/stat), as a share of one core;
//   - runtime-status and versions-list run side by side on four threads for
//     the reader seconds, after which the runtime must still be the owner.
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"
#include "bench/BenchTiming.h"
#include "versioning/host/VrHostAutoVersionRuntime.h"
#include "versioning/sharedcore/VrHostContract.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::vr;

namespace {

// Set once in main, before the first call of Db() or Status(); the reader threads only read it, so
// it needs no lock.
std::string Home;
std::string Db() { return Home + "/db/versioning.db"; }

// utime + stime of a process, in seconds.
double CpuSeconds(pid_t pid) {
  const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  // The second field of stat is the command name in parentheses, which may itself hold spaces or a
  // ')'. Cutting after the last ')' and the space behind it makes the state, field 3, fields[0],
  // so utime (field 14) is fields[11] and stime (field 15) is fields[12]. Both count clock ticks:
  // 150 + 50 ticks at 100 a second give 2.0 s.
  const std::vector<std::string> fields = Split(stat.substr(stat.rfind(')') + 2), ' ');
  return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Runs the worker as a separate process and reads its answer back from a file named after the tag;
// a nonzero exit code throws before the file is read.
TVrRuntimeStatusResponse Status(const std::string& tag) {
  const std::string response = Home + "/status-" + tag + ".json";
  TProcessResult r = test::RunProgram("VorrelWorker", {"runtime-status", "--response", response, "--db", Db()}, Home);
  if (r.ExitCode != 0) throw EError("runtime-status failed: " + r.StdErr);
  return TVrHostContract::LoadRuntimeStatusResponseFromFile(response);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_autoversion <tree> [idle seconds] [reader seconds]\n");
    return 2;
  }
  const std::string tree = ExpandFileName(argv[1]);
  const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
  const int readerSeconds = argc > 3 ? std::atoi(argv[3]) : 30;
  try {
    test::TTempDir home;
    Home = home.Path();

    TVrTrackedSet set;
    set.Name = "Bench";
    TVrTrackedSetMember& member = set.AddMember();
    member.OriginalPath = member.NormalizedPath = tree;
    member.SourceKind = TVrSourceKind::vrskDirectory;
    std::string digest;
    BuildTrackedSetFingerprint(set);  // warm the cache for both
    const double ours = bench::MedianMs(3, [&] { digest = BuildTrackedSetFingerprint(set); });
    const double find = bench::MedianMs(3, [&] {
      // "sh" fills $0, so the tree arrives as $1, and the quotes keep a path with spaces whole.
      // The time includes starting the shell and both tools.
      RunProcess("/bin/sh", {"-c", "find \"$1\" -printf '%p|%s|%T@\\n' | md5sum", "sh", tree});
    });
    std::printf("fingerprint: ours %.0f ms, find -printf | md5sum %.0f ms, ratio %.2fx (aim: within 1.5x)\n", ours,
                find, ours / find);
    // Output to a pipe or file is buffered, so this shows the result before the long wait.
    std::fflush(stdout);

    TVrTrackedSetSaveRequest save;
    save.TrackedSet.Name = "Bench";
    save.TrackedSet.AutoVersionEnabled = true;
    save.TrackedSet.AddMember().OriginalPath = tree;
    const std::string requestFile = Home + "/save.json", responseFile = Home + "/saved.json";
    TVrHostContract::SaveTrackedSetSaveRequestToFile(save, requestFile);
    TProcessResult r = test::RunProgram(
        "VorrelWorker", {"tracked-set-save", "--request", requestFile, "--response", responseFile, "--db", Db()}, Home);
    const TVrTrackedSetResponse saved = TVrHostContract::LoadTrackedSetResponseFromFile(responseFile);
    if (r.ExitCode != 0 || !saved.Success) throw EError("tracked-set-save failed: " + r.StdErr + saved.Message);

    // Does not wait for the program: the runtime keeps running beside the bench until runtime-stop
    // below.
    const pid_t runtime = test::StartProgram("VorrelWorker", {"runtime-start", "--db", Db()}, Home);
    const auto started = std::chrono::steady_clock::now();
    while (Status("wait").WatchedTrackedSetCount != 1) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("runtime ready after %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    // Keeps work left over from start-up out of the idle reading.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpu0 = CpuSeconds(runtime);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double cpu1 = CpuSeconds(runtime);
    // CPU seconds used over seconds waited: 0.6 s of CPU in 60 s prints 1.00%.
    std::printf("idle runtime over %d s: %.2f%% of a core (aim: under 2%%)\n", idleSeconds,
                100.0 * (cpu1 - cpu0) / idleSeconds);
    std::fflush(stdout);

    std::atomic<int> runs{0}, failures{0};
    // One deadline for all four threads, checked before each run; a run begun just before it still
    // finishes and counts.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(readerSeconds);
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
      readers.emplace_back([&, t] {
        TVrVersionListRequest list;
        list.HistoryId = saved.TrackedSet.HistoryId;
        // The thread number in the file names keeps the readers from overwriting each other's
        // requests and responses.
        const std::string listFile = Home + "/list-" + std::to_string(t) + ".json";
        TVrHostContract::SaveVersionListRequestToFile(list, listFile);
        for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
          const std::string out = Home + "/out-" + std::to_string(t) + ".json";
          // Threads 1 and 3 list versions, while 0 and 2 ask for the status.
          const std::vector<std::string> arguments =
              t % 2 ? std::vector<std::string>{"versions-list", "--request", listFile, "--response", out, "--db", Db()}
                    : std::vector<std::string>{"runtime-status", "--response", out, "--db", Db()};
          if (test::RunProgram("VorrelWorker", arguments, Home).ExitCode != 0) ++failures;
          ++runs;
        }
      });
    // The threads use locals of this block by reference, so they must end before it does, and
    // before the totals are read.
    for (std::thread& reader : readers) reader.join();
    const TVrRuntimeStatusResponse after = Status("after");
    // A live process is not enough: the status must also name this very pid as owner and not call
    // the ownership stale.
    const bool owner = ProcessIsAlive(runtime) && after.OwnerProcessId == runtime && !after.OwnershipStale;
    std::printf("%d reader runs over %d s, %d failed; runtime %s\n", runs.load(), readerSeconds, failures.load(),
                owner ? "still the live owner" : "LOST");
    TProcessResult stop = test::RunProgram("VorrelWorker", {"runtime-stop", "--response", Home + "/stop.json", "--db", Db()}, Home);
    // Comes after the stop request, since the runtime would otherwise still be running.
    test::WaitProgram(runtime);
    // The exit code covers ownership, failed readers and the stop; the timing aims are only
    // printed.
    return owner && failures == 0 && stop.ExitCode == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_autoversion: %s\n", e.what());
    return 1;
  }
}

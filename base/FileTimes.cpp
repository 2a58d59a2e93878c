#include "FileTimes.h"

#include "ItemIdentity.h"

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>

namespace tarvon {

namespace {

constexpr std::int64_t kSecondNs = 1'000'000'000;

// A server's clock may run apart from this machine's by this much (time
// services keep them far closer).
constexpr std::int64_t kForeignClockNs = 2 * kSecondNs;

// The kernel's file systems whose way with times is known (statfs magic numbers).
constexpr long kTmpfs = 0x01021994, kRamfs = 0x858458f6, kXfs = 0x58465342, kBtrfs = 0x9123683e,
               kF2fs = 0xf2f52010, kZfs = 0x2fc12fc1, kBcachefs = 0xca451a4e, kExt = 0xef53, kMsdos = 0x4d44,
               kExfat = 0x2011bab0, kNtfs = 0x5346544e, kNtfs3 = 0x7366746e, kOverlay = 0x794c7630;

std::int64_t Floor(std::int64_t value, std::int64_t step) {
  const std::int64_t rest = value % step;
  return rest < 0 ? value - rest - step : value - rest;
}

}  // namespace

std::int64_t TimeNs(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * kSecondNs + t.tv_nsec; }

TTimeKeeping TimeKeepingOf(int fd, bool hasBirthTime) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return {0, false};
  switch (static_cast<long>(fs.f_type)) {
    case kTmpfs:
    case kRamfs:
    case kXfs:
    case kBtrfs:
    case kF2fs:
    case kZfs:
    case kBcachefs:
      return {1, true};
    case kExt:
      return {hasBirthTime ? 1 : kSecondNs, true};
    case kMsdos:
      return {2 * kSecondNs, true};
    case kExfat:
      return {10'000'000, true};
    case kNtfs:
    case kNtfs3:
      return {100, true};
    case kOverlay:
      // The times of the file system below, whatever it is.
      return {0, true};
    default:
      // FUSE (FAT and exFAT drivers, sshfs), NFS, SMB, 9p and the rest.
      return {0, false};
  }
}

std::int64_t KeptStep(const TTimeKeeping& keeping, std::int64_t keptNs) {
  if (keeping.StepNs > 0) return keeping.StepNs;
  for (const std::int64_t step : {2 * kSecondNs, kSecondNs, std::int64_t{10'000'000}, std::int64_t{1000}, std::int64_t{100}})
    if (keptNs % step == 0) return step;
  return 1;
}

bool KeepsTimeAs(const TTimeKeeping& keeping, const timespec& kept, const timespec& given) {
  const std::int64_t keptNs = TimeNs(kept), givenNs = TimeNs(given);
  return keptNs == givenNs || keptNs == Floor(givenNs, KeptStep(keeping, keptNs));
}

TChangeStamps ChangeStampsAt(int folderFd, const std::string& name) {
  TChangeStamps stamps;
  struct stat st {};
  const int flags = AT_SYMLINK_NOFOLLOW | (name.empty() ? AT_EMPTY_PATH : 0);
  if (::fstatat(folderFd, name.c_str(), &st, flags) != 0) return stamps;
  stamps.Exists = true;
  stamps.ChangedNs = TimeNs(st.st_ctim);
  timespec born {};
  stamps.HasBirth = BirthTimeAt(folderFd, name, born);
  stamps.BornNs = TimeNs(born);
  stamps.Keeping = TimeKeepingOf(folderFd, stamps.HasBirth);
  return stamps;
}

std::string ChangedSince(const TChangeStamps& stamps, std::int64_t momentNs) {
  if (momentNs == 0 || !stamps.Exists) return "it changed";
  // Cut as the file system cuts its stamps: a change in the same step as
  // the moment bears the step's start, before the moment itself.
  std::int64_t since = Floor(momentNs, KeptStep(stamps.Keeping, stamps.ChangedNs));
  if (!stamps.Keeping.OwnClock) since -= kForeignClockNs;
  if (stamps.HasBirth && stamps.BornNs >= since) return "it is new";
  // A FAT's change time is its modification time, which a program may set
  // back: its birth time above says more.
  return stamps.ChangedNs >= since ? "it changed" : "";
}

std::string ChangedSinceAt(int folderFd, const std::string& name, std::int64_t momentNs) {
  return ChangedSince(ChangeStampsAt(folderFd, name), momentNs);
}

std::int64_t ChangeMomentNow() {
  // A file is stamped by the coarse clock, which lags the true time by up
  // to a tick, or by a finer time: one changed just before this call can
  // bear a later stamp than one changed just after it. So the moment is the
  // first coarse time past the true time of the call, waited for (a few
  // milliseconds): every change before the call is stamped earlier, every
  // change after the moment no earlier.
  timespec called {}, moment {};
  ::clock_gettime(CLOCK_REALTIME, &called);
  do {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    ::clock_gettime(CLOCK_REALTIME_COARSE, &moment);
  } while (TimeNs(moment) <= TimeNs(called));
  return TimeNs(moment);
}

timespec ChangeMomentNowTime() {
  const std::int64_t ns = ChangeMomentNow();
  return {static_cast<time_t>(ns / kSecondNs), static_cast<long>(ns % kSecondNs)};
}

}  // namespace tarvon

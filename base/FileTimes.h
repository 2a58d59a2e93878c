#pragma once
// How finely a file system keeps the times of its entries, and what that
// means for two questions a copy asks of a time it reads there:
//  - is this file a copy of that source (its time set from the source's)?
//    A file system that keeps whole seconds (ext2/ext3, ext4 made with
//    128-byte inodes, most FUSE and network file systems) or two seconds
//    (FAT) holds the source's time cut to that step, never the time itself;
//  - has this entry changed since a moment this machine read on its clock?
//    Its change time (and its birth time, where kept) is stamped by the file
//    system, cut to its step, and on a network file system by the server's
//    clock, which may run a little apart from ours.
// The step is known for the kernel's own file systems (statfs); for others
// it is read off the time itself: the coarsest of 2 s, 1 s, 10 ms, 1 µs and
// 100 ns that the stored time is a whole multiple of.
//
// Any thread; nothing here writes.
#include <cstdint>
#include <ctime>
#include <string>

namespace tarvon {

// Nanoseconds since the epoch (floor, also before 1970).
std::int64_t TimeNs(const timespec& t);

// How the file system that holds the open file or folder fd keeps times.
struct TTimeKeeping {
  // The step its times are cut to, in nanoseconds; 0 where it is not known
  // (read it off each time, KeptStep).
  std::int64_t StepNs = 1;
  // Whether its change times are stamped by this machine's clock (a local
  // file system) rather than a server's.
  bool OwnClock = true;
};
// hasBirthTime: the entry looked at carries a birth time (statx); an ext4
// without one has the small inodes that keep whole seconds.
TTimeKeeping TimeKeepingOf(int fd, bool hasBirthTime);

// The step a time stored as kept stands for: keeping's own, or, where that
// is not known, the coarsest of the steps above that kept is a multiple of.
std::int64_t KeptStep(const TTimeKeeping& keeping, std::int64_t keptNs);

// Whether kept, a time read from the file system keeping describes, is
// given as that file system stores a time set to it (cut to its step).
bool KeepsTimeAs(const TTimeKeeping& keeping, const timespec& kept, const timespec& given);

// What the file system stamped on an entry when it last changed: its change
// time, its birth time where kept, and how that file system keeps times.
struct TChangeStamps {
  bool Exists = false;  // false: nothing under the name (or it cannot be looked at)
  std::int64_t ChangedNs = 0;
  bool HasBirth = false;
  std::int64_t BornNs = 0;
  TTimeKeeping Keeping;
};
// The entry name of the held folder ("" for folderFd itself), a link not followed.
TChangeStamps ChangeStampsAt(int folderFd, const std::string& name);

// Why an entry with these stamps is not known to be as it was at momentNs
// (this machine's real-time clock, read from its coarse clock, which the
// file system's stamps follow): "" when its change time and its birth time
// (where kept) lie before the moment as its file system keeps time (cut to
// its step, less a margin where the stamps come from another machine's
// clock); "it is new" when it came into being since, "it changed"
// otherwise. An entry that could not be looked at is "it changed"; a moment
// of 0 (not known) holds every entry changed.
std::string ChangedSince(const TChangeStamps& stamps, std::int64_t momentNs);
// ChangedSince of the entry name of the held folder as it stands now.
std::string ChangedSinceAt(int folderFd, const std::string& name, std::int64_t momentNs);

// The moment to compare with later (ChangedSince): the first time of the
// coarse real-time clock past the true time of the call, waited for (a tick
// of the clock, some milliseconds). A change before the call bears an
// earlier stamp, one after the return a stamp no earlier.
std::int64_t ChangeMomentNow();
// The same as a timespec.
timespec ChangeMomentNowTime();

}  // namespace tarvon

#pragma once
#include <string>
#include <sys/types.h>

// Room kept on the index's disk for the row that says a scan failed there.
// A scan that fills the disk may leave the index's log without room for even
// the one page of that row (an index of 16 KiB pages most often), and the row
// then kept saying the scan runs, reported later as a scan whose heartbeat
// went stale rather than as the full disk. So a scan holds the blocks of a
// file beside the index while there is room, and gives them back to write
// its failed row when the disk is full. The file is a worker's own side file
// (HostSideFile.h): another item of its name is never changed, and no room
// is kept then. Nothing throws.
namespace tarvon::fs {

inline constexpr off_t kScanRoomBytes = 256 << 10;

std::string ScanRoomFileName(const std::string& databasePath);
// Makes the file hold kScanRoomBytes of blocks (making it where the name is
// free); false when it cannot now (no room, the name holds something else).
bool KeepScanRoom(const std::string& databasePath);
// Gives the blocks back to the disk; false when none were held.
bool FreeScanRoom(const std::string& databasePath);

}  // namespace tarvon::fs

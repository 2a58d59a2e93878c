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
// The head of the room file, written when the file is made and never given
// back: where a scan that could not write its failed row, not even from its
// room (a disk too full for the room when the scan began), leaves it.
inline constexpr off_t kScanNoteBytes = 1024;

std::string ScanRoomFileName(const std::string& databasePath);
// Makes the file hold kScanRoomBytes of blocks (making it where the name is
// free); false when it cannot now (no room, the name holds something else).
bool KeepScanRoom(const std::string& databasePath);
// Gives the blocks back to the disk; false when none were held.
bool FreeScanRoom(const std::string& databasePath);

// A failed scan's row, in the room file's head: its start and end times and
// its message (one line, cut to the head's size). Written in place, in
// blocks the file holds already; false when there is no room file of a
// scan's or its head has no blocks. The next scan whose row is written
// clears it; scan-status reports it over the stored row while it is there.
bool NoteFailedScan(const std::string& databasePath, const std::string& startedUtc, const std::string& finishedUtc,
                    const std::string& message);
bool ReadFailedScanNote(const std::string& databasePath, std::string& startedUtc, std::string& finishedUtc,
                        std::string& message);
void ClearFailedScanNote(const std::string& databasePath);

}  // namespace tarvon::fs

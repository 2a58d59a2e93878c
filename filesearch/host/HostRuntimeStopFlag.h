#pragma once
#include <string>

// A runtime's stop request that needs no room on the disk: one byte of a
// file beside the index that the runtime writes when it starts, so that the
// blocks are its own; a stop overwrites the byte in place. The request in the
// runtime row is the one desks read, but writing it needs room in the
// index's log, and a full disk is exactly when a person may want to stop
// the runtime. Only a file a runtime made (a worker's own side file, see
// HostSideFile.h, of one byte) is ever written or read as the flag: another
// item of that name (a person's file, a FIFO) stays as it is and unopened,
// and the row alone carries the request then. Any thread; nothing throws.
namespace tarvon::fs {

std::string RuntimeStopFileName(const std::string& databasePath);
// Makes the byte "no stop" (creating the file where the name is free): at a
// runtime's start, and once a stop was honoured. False when the file cannot
// be written or the name holds something else.
bool LowerRuntimeStopFlag(const std::string& databasePath);
// Makes the byte "stop" in a file a runtime made; false when there is none
// (or it cannot be written): then only the row can carry the request.
bool RaiseRuntimeStopFlag(const std::string& databasePath);
bool RuntimeStopFlagRaised(const std::string& databasePath);

}  // namespace tarvon::fs

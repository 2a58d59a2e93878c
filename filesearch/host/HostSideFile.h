#pragma once
#include <string>
#include <sys/types.h>

// Files a worker keeps beside the index for itself (the runtime's stop flag,
// the room kept for a failed scan's row). Only a file a worker made is ever
// opened as one: a regular file of one link, this user's (for root also the
// owner's of the index folder: root makes its side files in a person's
// index theirs, base/ItemOwner.h), of mode 0600. A
// person's file of that name beside the index (or a FIFO, a link, a device)
// is neither opened nor changed: the name is looked at through a handle that
// opens nothing, and only such a file is opened then. Each kind of side file
// checks its content besides. Nothing throws.
namespace tarvon::fs {

inline constexpr mode_t kSideFileMode = 0600;

// The worker's own file at path, opened with access (O_RDONLY, O_RDWR), or -1.
int OpenOwnSideFile(const std::string& path, int access);
// Gives the free name a finished file holding content: written unnamed and
// linked in (no half-made file is ever seen under the name, and a name taken
// meanwhile is left alone), else created exclusively where the file system
// has no unnamed files. False when the name is taken or the file cannot be
// made.
bool CreateOwnSideFile(const std::string& path, const std::string& content);

}  // namespace tarvon::fs

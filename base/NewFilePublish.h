#pragma once
#include <string>
#include <sys/types.h>

namespace tarvon {

// Writes data as a new file at path, a name that was free when the caller
// chose it: the bytes go to a temporary beside path, are flushed, and are
// published under the name only while it is still free, so the name never
// holds a partial file and an item another program put there meanwhile is
// never replaced. Throws ETargetExists when the name was taken, EError on any
// other failure; no temporary is left either way.
void WriteNewFileWhole(const std::string& path, const std::string& data, mode_t mode);

}  // namespace tarvon

#pragma once
// Acts on: WriteNewFileAt creates a file only at a free name, and removes
// only the file it made itself when its write fails.
// Files of a folder held by its handle (FolderHandle.h): a run's own records
// in a work folder that lies among a person's entries, which the person may
// rename and replace by a link. Read and written relative to the handle,
// never through a link at the file's name; and a path that reaches the held
// folder itself, for a program this one starts that writes by path.

#include "FolderHandle.h"

#include <functional>
#include <string>
#include <sys/types.h>

namespace tarvon {

// Writes data as the new file name in the held folder (created exclusively,
// never through a link there), keeping this run's owner (the folder is the
// run's own). False when the name is taken; throws EError on any other
// failure, leaving no partial file.
bool WriteNewFileAt(const TFolderRef& folder, const std::string& name, const std::string& data, mode_t mode);
// The whole regular file name of the held folder; a link there (or anything
// but a regular file) is refused. Throws EError "Cannot open file <path>: <reason>".
std::string ReadFileBytesAt(const TFolderRef& folder, const std::string& name);
// A path that reaches the held folder through its handle for as long as it
// is open ("/proc/<pid>/fd/<fd>"), whatever is put at its name since.
std::string OpenedPathOf(const TFolderHandle& folder);
// Runs act, which reaches a held folder (or file) by opened, a path through
// its handle (OpenedPathOf, or "/proc/self/fd/<fd>"): a failure it throws
// names that folder by named instead, the path the person knows, as it did
// before the folder was held. The kind of failure stays (EError, ENoSpace,
// ETargetExists); only whole occurrences of opened are replaced (never the
// start of a longer descriptor number).
void NamingOpenedAs(const std::string& opened, const std::string& named, const std::function<void()>& act);

}  // namespace tarvon

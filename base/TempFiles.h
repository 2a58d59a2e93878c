#pragma once
// Acts on: only entries of the private per-user temporary folders, files a
// caller names as handed over in a folder of the suite's own, and paths a
// caller made and owns (TTempPath).
#include <string>
#include <sys/types.h>

namespace tarvon {

// The private per-user temporary folder: $XDG_RUNTIME_DIR/tarvon when the
// runtime folder exists and is this user's (root started with a person's
// environment uses its own), else ($TMPDIR or /tmp)/tarvon-<uid>. Created 0700 on
// first use and checked to be a real folder owned by this user; throws EError
// when it is a link or belongs to someone else.
std::string PrivateTempDir();

// ($TMPDIR or /tmp)/tarvon-<uid>, whether or not a runtime folder is set:
// the private folder where processes of one user meet that were started
// with and without $XDG_RUNTIME_DIR (a desktop session, sudo, ssh, a
// service). Created and checked as PrivateTempDir; throws EError.
std::string UserMeetingTempDir();

// The private per-user folder for bulk data (an archive entry or a remote
// item staged on its way to its target): ($TMPDIR or /var/tmp)/tarvon-<uid>,
// on a disk. The runtime folder is a small RAM file system on most desktops
// and keeps the small private files only. Created and checked as
// PrivateTempDir; throws EError.
std::string BulkTempDir();
// Creates a new folder (mode 0700) for bulk data named prefix + random part:
// in folder when one is given (beside a target, so that the data is staged
// on the target's own file system), else in BulkTempDir(). Throws EError.
std::string CreateBulkTempDir(const std::string& prefix, const std::string& folder = "");
// The folder name of BulkTempDir() (created 0700 when missing), for the
// copies of remote and archived files that are opened, viewed or edited.
// Checked as PrivateTempDir; throws EError.
std::string BulkTempFolder(const std::string& name);

// Opens a new file without a name (mode 0600, read and write) for a run's own
// bulk data in folder: it goes with its last descriptor, also when the
// process is killed, so nothing is ever left behind to sweep. The descriptor
// is above the standard streams, so it can be handed to a child as it is.
// Throws EError naming the folder.
int OpenUnnamedTempFile(const std::string& folder);

// Creates a new empty file (mode 0600) in the private folder whose name is
// prefix + random part + suffix, and returns its path. Throws EError.
std::string CreateTempFile(const std::string& prefix, const std::string& suffix = "");
// Creates a new folder (mode 0700) in the private folder named prefix + random part.
std::string CreateTempDir(const std::string& prefix);

// Removes a request file that another program of the suite handed over in
// the private folder, once that program has read it: only a file lying
// directly in the private folder whose name starts with prefix; any other
// path (one a person typed, say) is left alone. Never throws.
void RemoveHandedOverTempFile(const std::string& path, const std::string& prefix);
// Removes the entries of the private folder whose names start with prefix
// and that were last changed more than maxAgeSeconds ago (folders with their
// content, links not followed): the leftovers of runs that ended before
// they could clean up. Never throws.
void RemoveStaleTempEntries(const std::string& prefix, long maxAgeSeconds);
// Removes the temporary path once the process pid (a detached program that
// reads it) has ended; watches from a thread of its own. Never throws.
void RemoveTempPathWhenProcessEnds(pid_t pid, const std::string& path);

// Owns a temporary file or folder and removes it (a folder with its content,
// links not followed, read-only folders in it opened for their owner first)
// when destroyed, unless released.
class TTempPath {
public:
  TTempPath() = default;
  explicit TTempPath(std::string path) : FPath(std::move(path)) {}
  ~TTempPath();
  TTempPath(TTempPath&& other) noexcept : FPath(std::move(other.FPath)) { other.FPath.clear(); }
  TTempPath& operator=(TTempPath&& other) noexcept;
  TTempPath(const TTempPath&) = delete;
  TTempPath& operator=(const TTempPath&) = delete;

  const std::string& Path() const { return FPath; }
  std::string Release();

private:
  std::string FPath;
};

}  // namespace tarvon

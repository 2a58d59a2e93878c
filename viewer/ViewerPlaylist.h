#pragma once
#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <sys/types.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tarvon::viewer {

// An ordered list of full paths, each at most once. Paths are compared
// exactly: on Linux two names that differ in case are two files.
class TPathList {
public:
  // False (and nothing added) when the path is already listed.
  bool Add(const std::string& path);
  bool Contains(const std::string& path) const { return FIndex.count(path) != 0; }
  std::size_t Count() const { return FItems.size(); }
  bool Empty() const { return FItems.empty(); }
  const std::vector<std::string>& Items() const { return FItems; }
  void Clear();

private:
  std::vector<std::string> FItems;
  std::unordered_set<std::string> FIndex;
};

// Every file met while one source path is expanded (files and playlists
// alike), by its resolved path and by its device and inode: a playlist is
// never expanded twice nor includes itself, and a file reached again by
// another path (through a link to a folder on the way, or a loop of such
// links, which gives a new path at every turn) is taken once.
class TVisitedPaths {
public:
  // False when path, or the file it names, was met before; marks both.
  bool Visit(const std::string& path);

private:
  std::set<std::string> FPaths;
  std::set<std::pair<dev_t, ino_t>> FFiles;
};

// Playlists larger than this are not expanded: the file is then listed (and
// shown) as an ordinary file. Without the cap a multi-gigabyte ".txt" log
// would be read whole only to learn that it is no list of files.
constexpr std::int64_t kMaxPlaylistBytes = 16 * 1024 * 1024;

// Playlists nested deeper than this (a playlist naming a playlist naming
// ...) are not expanded: the one at the bound is listed as a file. Without
// the bound a chain of generated playlists took as long as it was long and
// could never be stopped.
constexpr std::size_t kMaxPlaylistDepth = 64;

extern const std::vector<std::string> kPlaylistExtensions;
bool IsPlaylistExtension(const std::string& path);

// One pair of matching outer quotes (double or single) removed from a text
// longer than one character.
std::string StripOuterQuotes(const std::string& text);
// "%XX" becomes the byte XX; everything else, "+" included, stays as it is.
std::string DecodePercentEscapes(const std::string& text);
// Values of every attribute called name (matched anywhere, without regard to
// case), in document order, exactly as written. A scan, not a parser.
void ExtractXmlAttributeValues(const std::string& text, const std::string& name, std::vector<std::string>& output);
// Trimmed contents of every element called name, in document order.
void ExtractXmlTagValues(const std::string& text, const std::string& name, std::vector<std::string>& output);

// The full path of the existing regular file that a playlist entry, an
// argument or a dropped path names, or "" when it names none. The entry as
// it stands is tried first; then trimmed and without outer quotes. Relative
// entries are taken against baseFolder (the current folder when empty).
// "file://" URIs are accepted for local files only; any other "://" address
// resolves to "".
std::string ResolvePlaylistEntry(const std::string& entry, const std::string& baseFolder);

// Set from another thread to end an expansion early (what it added so far
// stays in target); null where nobody stops it.
using TStopFlag = const std::atomic<bool>*;

// Adds the file a path names, or the files of the playlist it names (and of
// the playlists in it, to kMaxPlaylistDepth), to target. visited may be null:
// a fresh list is used then. Paths that name nothing are dropped silently.
// Throws EError when a playlist cannot be read.
void AddFileIfUsable(const std::string& path, TPathList& target, TVisitedPaths* visited, TStopFlag stop = nullptr);

// True when path (already resolved) is a playlist and expanding it added at
// least one file to target. Nested playlists are expanded from a work list,
// not by recursion, so the depth costs no stack. Throws EError when one
// cannot be read.
bool ExpandPlaylistFile(const std::string& path, TPathList& target, TVisitedPaths& visited, TStopFlag stop = nullptr);

// The usable files of several source paths (arguments, a drop, the Open
// dialog's choice), each expanded with a visited list of its own. Any thread.
std::vector<std::string> UsableFiles(const std::vector<std::string>& paths, TStopFlag stop = nullptr);

}  // namespace tarvon::viewer

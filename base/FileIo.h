#pragma once
// Reading and writing whole files. What the writers may act on:
//  - WriteFileAtomic, TAtomicFileWriter: the program's own files (settings,
//    requests, state), replaced whole through a fresh temporary of their own;
//  - ReplaceUserFile: the file a person has just chosen to save over;
//  - WriteNewFile: only a free name (O_EXCL);
//  - AppendToFile: appends to the program's own log or journal, never
//    rewriting what is there;
//  - RemoveAtomicWriteLeftovers: only temporaries no living writer holds
//    locked.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace tarvon {

class TFolderHandle;

// A regular file open for reading. The open never waits: a FIFO or a device
// put in place of a file (by another program, after the file was listed)
// would otherwise hold the caller until a writer came, which for a window
// means for good. Anything but a regular file is refused, by what was
// opened, not by an earlier look at the name. Owns the descriptor.
class TReadableFile {
public:
  // Throws EError "Cannot open file <path>: <reason>" (": not a regular file"
  // for a FIFO, folder, device or socket).
  explicit TReadableFile(const std::string& path);
  ~TReadableFile();
  TReadableFile(const TReadableFile&) = delete;
  TReadableFile& operator=(const TReadableFile&) = delete;
  int Fd() const { return FFd; }
  // The size when it was opened.
  std::int64_t Size() const { return FSize; }
  // Hands the descriptor over (to a QFile that closes it, say); Fd() is -1 after.
  int Release();

private:
  int FFd = -1;
  std::int64_t FSize = 0;
};

// Reads the whole file. Throws EError naming the path and the system's reason.
std::string ReadFileBytes(const std::string& path);
// Reads at most maxBytes from offset of a regular file opened as
// TReadableFile opens it. Throws EError naming the path and the system's reason.
std::string ReadFileRange(const std::string& path, std::int64_t offset, std::int64_t maxBytes);

// A regular file's size and, when it holds at most maxBytes, its bytes. The
// size is taken from the open file before anything is read, so a large file
// costs no reading and no memory. A file that grows past maxBytes while it is
// read counts as too large. Opened as
// ReadFileBytes opens: a FIFO never blocks, anything but a regular file is
// refused; throws EError as ReadFileBytes does.
struct TBoundedFileRead {
  std::int64_t Size = 0;
  bool Read = false;  // Bytes holds the whole file
  std::string Bytes;
};
TBoundedFileRead ReadFileIfAtMost(const std::string& path, std::int64_t maxBytes);
// The same for a regular file the caller has opened, read from where it
// stands; size is its size when opened, path names it in messages.
TBoundedFileRead ReadOpenFileIfAtMost(int fd, std::int64_t size, const std::string& path, std::int64_t maxBytes);

// Writes all of data to fd, a file open for writing (path names it in
// messages). Throws EError "Cannot write file <path>: <reason>".
void WriteAll(int fd, const std::string& data, const std::string& path);

// How a replaced file reaches the disk. Durable: the bytes are flushed
// before the rename, so even a crash of the system leaves the old file or the
// new one. HandOver: the flush is left to the system, for a file another
// process reads as soon as it is there and that means nothing after a crash
// of the system (a worker's request or response); readers still never see it
// half written. A flush waits for the disk, often longer than the work.
enum class TAtomicWrite { Durable, HandOver };

// Replaces the file at path with data as one step: the bytes go to a fresh
// temporary file in the same folder, are flushed to disk (see TAtomicWrite)
// and renamed over the target, so a crash leaves either the old file or the
// new one, never half. The file gets the given mode (0600 by default: our
// files hold people's state) and the owner and group of the file it replaces
// (a new one, those its folder calls for: ItemOwner.h), so a save made as
// root over a person's file leaves it theirs. A link at path is replaced,
// never followed; a
// FIFO, device, socket or folder there is never replaced ("Cannot write file
// <path>: not a regular file"). Throws EError on failure; the target is then
// unchanged.
void WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode = 0600,
                     TAtomicWrite kind = TAtomicWrite::Durable);
// Removes the temporaries of WriteFileAtomic(path, ...) that a killed writer
// left beside path (".<name>.XXXXXX", regular files only): those bearing a
// writer's mark, and those a dead run's journal names (where the file system
// keeps no mark or makes no unnamed files; RemoveDeadRunsJournaledFiles). A
// writer holds a lock on its temporary for as long as it lives, so one that
// any living process (another window, another program) is still writing is
// left alone, however young or old; a file of that shape of name that bears
// no mark and no journal names is a person's, and stays. Returns how many
// were removed; never throws.
int RemoveAtomicWriteLeftovers(const std::string& path);

// The same for a file written piece by piece: the pieces go to a temporary
// file beside the target and Commit flushes it and renames it over the
// target, so the target never holds a partial file and a link planted at its
// name is replaced, never followed. Without Commit the temporary file is
// removed and the target is unchanged. The temporary is made, published and
// removed through the handle of the folder it was made in: a link swapped in
// for that folder meanwhile never sends the publish or the removal elsewhere,
// nor leaves the temporary behind. Throws EError on failure.
class TAtomicFileWriter {
public:
  TAtomicFileWriter(const std::string& path, mode_t mode = 0600, TAtomicWrite kind = TAtomicWrite::Durable);
  ~TAtomicFileWriter();
  TAtomicFileWriter(const TAtomicFileWriter&) = delete;
  TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;
  void Write(std::string_view data);
  void Commit();
  // Publishes as Commit does, but never over anything: the file takes the
  // path only while that name is free (an item that appeared there since the
  // writer began stays as it is). When it is taken: numbered false throws
  // ETargetExists naming it; numbered true takes the first free "name (2).ext",
  // "name (3).ext", ... (FirstFreeNumberedPath). Returns the path taken.
  std::string CommitUnderFreeName(bool numbered);
  // A descriptor of its own (the caller closes it) of the file being
  // written, for a caller that locks the file before it takes its name and
  // writes on at its end after Commit. Throws EError.
  int HeldDescriptor() const;

private:
  void Flush();
  // Flushes, gives the owner (ItemOwner.h: that of the file it is replacing,
  // else the folder's rule), the mode, syncs and closes the temporary
  // (removed on failure), still marked and locked through FHeld.
  void Close(bool replacing);
  // Removes the temporary (by its name in its folder) unless it was named
  // or removed already; never throws.
  void RemoveTemporary() noexcept;
  // The temporary has taken its name: its mark and lock go.
  void Named() noexcept;
  std::string FPath, FBuffer;
  std::shared_ptr<const TFolderHandle> FFolder;
  std::string FLeaf, FTemporaryLeaf;
  std::pair<dev_t, ino_t> FTemporaryKey{};
  mode_t FMode;
  TAtomicWrite FKind;
  int FFd = -1;
  int FHeld = -1;      // the closed temporary, until it is named
  bool FDone = false;  // named or removed
};

// 0666 less the process's umask: the mode a new document of the user gets.
mode_t NewDocumentFileMode();

// Replaces a person's file the way a "Save As" must: a link is followed to
// the file it finally names, and that file's folder and name get the new
// bytes (the link stays a link to it); a file the calling user may not write
// is refused (a rename over it would otherwise succeed wherever the folder is
// writable); an existing file keeps its mode, a new one gets newFileMode.
// The bytes then go in as WriteFileAtomic puts them. Returns the path written.
// Throws EError "Cannot write file <path>: <reason>" (a dangling link or a
// write-protected file included; a folder that takes no new file is named:
// "...: its folder <folder> is not writable (<reason>)"); the file is then
// unchanged.
std::string ReplaceUserFile(const std::string& path, const std::string& data, mode_t newFileMode = 0644);
// The checks of ReplaceUserFile alone, for a caller that wants to refuse
// before it does expensive work: the path that would be written.
std::string CheckUserFileReplaceable(const std::string& path);

// Appends data to a file, creating it with the given mode (and the owner its
// folder calls for, ItemOwner.h). Never rewrites the
// existing content, and never waits at the open: anything but a regular file
// (a FIFO put at the name) is refused. Throws EError on failure.
void AppendToFile(const std::string& path, const std::string& data, mode_t mode = 0600);

// Writes data to a file that must not exist yet (created exclusively, so a
// name someone else took meanwhile is never overwritten), with the owner its
// folder calls for (ItemOwner.h). False when the name
// is taken; throws EError on any other failure, leaving no partial file.
bool WriteNewFile(const std::string& path, const std::string& data, mode_t mode = 0666);

// What an entry of that mode is, for messages: "a link", "a folder",
// "a FIFO", "a socket", "a device", else "a file".
std::string EntryKindText(mode_t mode);

bool FileExists(const std::string& path);       // a regular file (links followed)
bool DirectoryExists(const std::string& path);  // a folder (links followed)
bool PathExists(const std::string& path);       // anything, links not followed
// True when the entry name of the folder open at folderFd is the root of a
// mounted file system (a bind mount of a folder of the same disk included):
// what lies below it is on another file system than the folder holding it.
// A link is not followed. False when the entry cannot be looked at.
bool IsMountRootAt(int folderFd, const std::string& name);
// The same for the entry at path.
bool IsMountRoot(const std::string& path);
// The points of this process's mount table (/proc/self/mountinfo) that lie
// strictly below folder (its path with every link resolved), in the table's
// order: where other file systems are mounted inside it. Empty when there are
// none, or when the table cannot be read.
std::vector<std::string> MountPointsBelow(const std::string& folder);
// A field of a mount table (mountinfo, fstab), where blanks, tabs, line
// breaks and backslashes stand as "\ooo", as the bytes it stands for.
std::string DecodeMountTableField(const std::string& text);

// Creates the folder and its missing parents, each with the owner its parent
// calls for (ItemOwner.h); true when it exists afterwards.
bool ForceDirectories(const std::string& path, mode_t mode = 0755);

// The folder part of a path ("/a/b" -> "/a", "/a" -> "/", "a" -> "").
std::string ExtractFileDir(const std::string& path);
// The name part ("/a/b.txt" -> "b.txt").
std::string ExtractFileName(const std::string& path);
// The name of the item a path names, trailing slashes aside ("/a/b/" -> "b");
// "" for "/" and "".
std::string LeafName(const std::string& path);

// The text a symbolic link holds. False (errno set, target empty) when path
// is no link or cannot be read.
bool ReadLinkText(const std::string& path, std::string& target);
// The path with every link resolved and no "." or ".." left; "" when it
// cannot be resolved (a part is missing or cannot be searched).
std::string ResolvedPath(const std::string& path);
// ResolvedPath of a file that need not exist yet: when it does not, its
// folder's links resolved and its own name kept; the path as given (made
// absolute) when neither can be resolved.
std::string ResolvedFilePath(const std::string& path);
// ResolvedPath of the file or folder an open descriptor names.
std::string ResolvedPathOfDescriptor(int fd);
// Gives the unnamed file fd (opened with O_TMPFILE) the name in the held
// folder folderFd, never replacing anything: false with errno set (EEXIST
// where the name is taken).
bool LinkUnnamedFileAt(int fd, int folderFd, const std::string& name);
// The extension with its dot, from the last "." of the name ("b.tar.gz" -> ".gz",
// ".env" -> ".env", "README" -> ""). Callers that treat a leading dot as part
// of the name say so themselves.
std::string ExtractFileExt(const std::string& path);
// Joins a folder and a name with one "/".
std::string JoinPath(const std::string& folder, const std::string& name);
// Absolute form of a path against the current folder, "." and ".." resolved
// lexically; one trailing "/" dropped unless the path is "/".
std::string ExpandFileName(const std::string& path);
// Drops one trailing "/" unless the path is "/".
std::string StripTrailingSlash(const std::string& path);
// Free bytes of the volume for an unprivileged user (statvfs of the folder):
// this touches the file system. Nothing when the query fails.
std::optional<std::uint64_t> FreeSpaceBytes(const std::string& folder);
// The process's file-creation mask, read without changing it (022 when the
// system does not tell it).
mode_t CurrentUmask();

}  // namespace tarvon

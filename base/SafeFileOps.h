#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace tarvon {

// True when both paths name one file (same device and inode, links followed).
bool IsSameFile(const std::string& a, const std::string& b);
// True when path is folder itself or lies inside it, judged by device and
// inode of path and each of its parents (so links and "/x/../" tricks count).
bool IsInsideFolder(const std::string& folder, const std::string& path);

// Copies one regular file's bytes (copy_file_range where the file system
// allows it), its mode bits and modification time. A new target is written
// under its own name (created exclusively, removed again if the copy fails);
// an existing target is replaced only by a complete copy: the bytes go to a
// temporary sibling that is renamed over it at the end.
// Throws EError when source and target are the same file, when target exists
// and overwrite is false, or when reading or writing fails (no partial file
// is left behind then).
void SafeCopyFile(const std::string& source, const std::string& target, bool overwrite = true);

struct TTreeCopyProgress {
  // Called after each file with its path and the bytes copied so far in all.
  std::function<void(const std::string& file, std::uint64_t totalBytes)> OnFile;
  // Asked before each entry; true stops the copy with EError("Operation cancelled.").
  std::function<bool()> Cancelled;
  // For a move: links are copied as links (what they point to is not
  // entered), and an entry that is no file, folder or link fails the copy
  // instead of being skipped, so deleting the source afterwards loses nothing.
  bool KeepLinks = false;
  // For a copy that must not reach outside the source tree: links are left
  // out (neither entered nor copied).
  bool SkipLinks = false;
};

// Copies a folder with its content to target (created when missing; existing
// files are overwritten). Links are followed; a linked folder is entered only
// when its device and inode are not already on the walk path, so loops end.
// Entries that are not files, folders or links to them (FIFOs, sockets,
// devices) are skipped. Throws EError when target lies inside source, when a
// folder cannot be read or a file cannot be copied.
void SafeCopyTree(const std::string& source, const std::string& target, const TTreeCopyProgress& progress = {});

struct TTreeRemoveProgress {
  // Called after each entry (file, link or emptied folder) is gone.
  std::function<void(const std::string& path)> OnRemoved;
  // Asked before each entry; true stops the delete with EError("Operation
  // cancelled."), leaving what was not reached yet in place.
  std::function<bool()> Cancelled;
};

// Deletes a file, a link (never what it points to) or a folder with its
// content, never following links. A missing path is not an error. Throws
// EError naming the first entry that could not be deleted.
void SafeRemoveTree(const std::string& path, const TTreeRemoveProgress& progress = {});

}  // namespace tarvon

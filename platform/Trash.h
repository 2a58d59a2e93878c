#pragma once
#include <string>
#include <vector>

// The desktop's trash in the freedesktop layout: "<trash>/files/<name>" with
// "<trash>/info/<name>.trashinfo" recording the original path and the
// deletion time. Items on the file system of the home trash ("<data home>/Trash",
// the data home being $XDG_DATA_HOME, else ~/.local/share) go there with
// their absolute path; items on another mounted file system go to the trash
// at the top of that mount with their path relative to the top. Written here
// rather than through Qt's moveToTrash, which on a missing data home reports
// success and moves the file into the working folder.
namespace tarvon::platform {

// The home trash folder ("<data home>/Trash").
std::string HomeTrashDirectory();

// Moves one file, folder or link (the link itself) into the trash of its
// file system and returns its new path. Never copies: an item whose file
// system has no usable trash is refused, so the caller can ask before
// deleting it for good. Throws EError with the reason. Any thread.
std::string MoveToTrash(const std::string& path);

// The top of the mount that holds folder (an existing absolute path without
// links): the highest folder above it on the same mount. "" when folder
// cannot be examined.
std::string MountRootOf(const std::string& folder);
// The running user's trash folder at the top of a mount, with its "files" and
// "info" made (0700) when missing: "<topDir>/.Trash/<uid>" when
// "<topDir>/.Trash" is a folder with the sticky bit, else
// "<topDir>/.Trash-<uid>". A candidate that is a link, no folder or not the
// user's is never used; "" when neither can be used.
std::string TopDirTrashDirectory(const std::string& topDir);
// The person's trash folders that exist now: the home trash first, then the
// trash folders of the other local mounts ("<mount>/.Trash/<uid>" under a
// sticky ".Trash" and "<mount>/.Trash-<uid>"), each a real folder (no link)
// owned by this user. Network mounts are not visited: a dead one would hang.
std::vector<std::string> TrashDirectories();
// Deletes everything in "files" and "info" of one trash folder (and its
// "directorysizes" cache), never following a link: a link in the trash is
// removed, not what it points to. Refuses (EError) a folder whose name is no
// trash folder's or that holds a link where "files" or "info" should be.
// Throws EError naming the first item that could not be deleted.
void EmptyTrashDirectory(const std::string& trashDirectory);
// Empties every folder of TrashDirectories(); the first failure is thrown
// after the others were tried.
void EmptyTrash();

}  // namespace tarvon::platform

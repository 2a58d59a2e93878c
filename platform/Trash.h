#pragma once
#include <string>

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

}  // namespace tarvon::platform

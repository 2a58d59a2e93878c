#pragma once
#include <string>

// The desktop's trash (the freedesktop layout of the home trash:
// "<data home>/Trash/files/<name>" with "<data home>/Trash/info/<name>.trashinfo"
// recording the original path and the deletion time), where the data home is
// $XDG_DATA_HOME, else ~/.local/share. Written here rather than through Qt's
// moveToTrash, which on a missing data home reports success and moves the
// file into the working folder.
namespace tarvon::platform {

// The home trash folder ("<data home>/Trash").
std::string HomeTrashDirectory();

// Moves one file, folder or link (the link itself) into the home trash and
// returns its new path. Never copies: an item on another file system than the
// trash is refused, so the caller can ask before deleting it for good.
// Throws EError with the reason. Any thread.
std::string MoveToTrash(const std::string& path);

}  // namespace tarvon::platform

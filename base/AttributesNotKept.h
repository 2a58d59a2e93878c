#pragma once
// A copy carries each file's and folder's tags and access lists (the
// extended attributes of StagedCopy.h's CarriedAttributes); a file system
// that keeps none (FAT on a USB stick, ramfs, some network shares) takes
// the copy without them, silently, as cp -a does. This tells, before or
// after, how many items of a copy that is, so that a copy says it and a
// move, which would lose them with its source, can refuse.
#include <cstddef>
#include <string>

namespace tarvon {

struct TAttributesNotKept {
  // Files and folders whose carried attributes the target keeps some of not.
  std::size_t Items = 0;
  // Where the target's file system is mounted, as the person knows it.
  std::string On;
};

// For the local item source (a file, or a folder with every file and folder
// below it; links are never followed, nor does a link carry any) copied into
// the existing folder targetFolder: the items whose carried attributes the
// file system of targetFolder keeps none of (asked of targetFolder itself,
// attribute by attribute). Nothing is walked where that file system keeps
// every kind a copy carries. An entry that cannot be read is not counted.
// Never throws; a targetFolder that cannot be opened counts nothing.
TAttributesNotKept AttributesNotKept(const std::string& source, const std::string& targetFolder);

}  // namespace tarvon

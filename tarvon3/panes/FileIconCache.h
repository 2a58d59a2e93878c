#pragma once
#include <string>
#include <memory>
#include <unordered_map>
#include <vector>

#include <QIcon>

#include "tarvon3/workspace/WorkspaceModel.h"

// Small icons for listing entries, shared by every pane of the process and
// looked up once per kind of entry: a drive ("drive:" + its path, case kept,
// since Linux paths are case-sensitive), "folder" for every folder, the
// parent link and ZIP files listed as folders, "file:" + the lower-case
// extension with its dot, or "file:noext". Icons come from the desktop icon
// theme by the MIME type of the name (never by reading the file), so remote
// and archive entries get theirs without any file access. Main thread only.
namespace tarvon::t3 {

class TFileIconCache {
public:
  TFileIconCache();
  ~TFileIconCache();
  TFileIconCache(const TFileIconCache&) = delete;
  TFileIconCache& operator=(const TFileIconCache&) = delete;

  // The key an entry's icon is cached under.
  static std::string IconKey(const TFileEntry& entry);
  // Index of the entry's icon; -1 when no icon could be found. At most one
  // theme lookup per key for the life of the cache; the list only grows.
  int GetIconIndex(const TFileEntry& entry);
  // The icon at an index; a null icon for -1 or an index never handed out.
  QIcon Icon(int index) const;
  int GetCachedIndex(const std::string& key) const;
  void SetCachedIndex(const std::string& key, int index);
  int IconCount() const { return static_cast<int>(FImages.size()); }

private:
  int AddIcon(const QIcon& icon);
  QIcon DriveIcon(const TFileEntry& entry) const;
  QIcon FolderIcon() const;
  QIcon FileIcon(const std::string& path) const;

  std::vector<QIcon> FImages;
  std::unordered_map<std::string, int> FIndexByKey;
};

// The one cache of the process, made on first use and kept until the end.
TFileIconCache& SharedFileIconCache();

}  // namespace tarvon::t3

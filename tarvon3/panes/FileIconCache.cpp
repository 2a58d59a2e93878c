/*
 * Turns a listing entry into a small number and that number back into an icon. GetIconIndex builds
 * a text key from the entry and answers from the key map when the key is known; otherwise it picks
 * a drive, folder or file icon, appends it to the list and records its position under the key.
 * Nothing is ever taken out of the list, so a number handed out stays valid. The constructor
 * settles the icon theme first, because every later choice asks that theme before falling back to
 * Qt's own icons.
 */
#include "tarvon3/panes/FileIconCache.h"

#include "base/FileIo.h"
#include "base/Strings.h"
#include "platform/Mounts.h"

#include <QDir>
#include <QFileIconProvider>
#include <QMimeDatabase>

namespace tarvon::t3 {

namespace {

// A session without a desktop (a plain X server, the offscreen platform)
// names no icon theme; the first installed one of these then serves.
void ChooseIconThemeWhenNoneIsSet() {
  // "folder" is the probe for a working theme: one that can supply it is left alone.
  if (QIcon::hasThemeIcon("folder")) return;
  const QString current = QIcon::themeName();
  // "hicolor" is the common fallback theme, so it counts as no choice; any other name is kept even
  // though it lacks a folder icon.
  if (!current.isEmpty() && current != "hicolor") return;  // the person's choice stays
  for (const char* theme : {"Adwaita", "breeze", "oxygen", "gnome", "Tango"}) {
    for (const QString& root : QIcon::themeSearchPaths())
      if (QDir(root + "/" + theme).exists()) {
        // An existing directory does not prove that the theme has icons, so it is set on trial and
        // the probe decides; a failure moves on to the next root or theme.
        QIcon::setThemeName(theme);
        if (QIcon::hasThemeIcon("folder")) return;
      }
  }
  // No trial passed, so the name tried last is undone.
  QIcon::setThemeName(current);
}

// The first name the theme knows wins, so callers list names from the most specific to the most
// general.
QIcon Themed(std::initializer_list<const char*> names, const QIcon& fallback) {
  for (const char* name : names)
    if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
  return fallback;
}

}  // namespace

TFileIconCache::TFileIconCache() { ChooseIconThemeWhenNoneIsSet(); }

TFileIconCache::~TFileIconCache() = default;

std::string TFileIconCache::IconKey(const TFileEntry& entry) {
  // Tested before the folder case, so a drive that is also of folder kind keeps a key of its own.
  if (entry.IsDriveLink) return "drive:" + entry.FullPath;
  if (entry.IsParentLink || entry.Kind == TItemKind::ikFolder) return "folder";
  // Reduced to the last path part first: "/src/v1.2/README" gives "file:noext", and
  // "/home/Photo.JPG" gives "file:.jpg".
  const std::string name = ExtractFileName(entry.FullPath.empty() ? entry.Name : entry.FullPath);
  const std::string ext = ToLowerAscii(ExtractFileExt(name));
  return ext.empty() ? "file:noext" : "file:" + ext;
}

int TFileIconCache::GetCachedIndex(const std::string& key) const {
  auto found = FIndexByKey.find(key);
  // -1 stands both for an unknown key and for a remembered failure; GetIconIndex searches the map
  // itself to tell them apart.
  return found == FIndexByKey.end() ? -1 : found->second;
}

// emplace keeps an existing entry, so a second call for the same key changes nothing.
void TFileIconCache::SetCachedIndex(const std::string& key, int index) { FIndexByKey.emplace(key, index); }

int TFileIconCache::AddIcon(const QIcon& icon) {
  // A null icon takes no place in the list; the first real one gets index 0.
  if (icon.isNull()) return -1;
  FImages.push_back(icon);
  return static_cast<int>(FImages.size()) - 1;
}

QIcon TFileIconCache::Icon(int index) const {
  return index >= 0 && index < static_cast<int>(FImages.size()) ? FImages[static_cast<std::size_t>(index)] : QIcon();
}

QIcon TFileIconCache::FolderIcon() const { return Themed({"folder"}, QFileIconProvider().icon(QAbstractFileIconProvider::Folder)); }

QIcon TFileIconCache::DriveIcon(const TFileEntry& entry) const {
  if (StartsWithIgnoreCase(entry.FullPath, "db:"))
    return Themed({"server-database", "network-server", "drive-multidisk"}, FolderIcon());
  // Classified from the mount table; the drive itself is never touched.
  platform::TMountKind kind = platform::TMountKind::mkFixed;
  // The path must match exactly. Without a match the kind stays mkFixed, and with several mounts
  // on one path the last one listed counts.
  for (const platform::TMountPoint& mount : platform::ListMountPoints())
    if (mount.Path == entry.FullPath) kind = mount.Kind;
  QIcon icon;
  switch (kind) {
    // The empty fallback leaves the icon null when the theme has none of the names, which lets the
    // generic drive icon below step in.
    case platform::TMountKind::mkNetwork: icon = Themed({"folder-remote", "network-server", "network-workgroup"}, {}); break;
    case platform::TMountKind::mkRemovable: icon = Themed({"drive-removable-media", "media-removable"}, {}); break;
    case platform::TMountKind::mkOptical: icon = Themed({"drive-optical", "media-optical"}, {}); break;
    case platform::TMountKind::mkRam: icon = Themed({"drive-harddisk-solidstate", "drive-harddisk"}, {}); break;
    case platform::TMountKind::mkFixed: icon = Themed({"drive-harddisk"}, {}); break;
  }
  if (icon.isNull()) icon = QFileIconProvider().icon(QAbstractFileIconProvider::Drive);
  return icon.isNull() ? FolderIcon() : icon;
}

QIcon TFileIconCache::FileIcon(const std::string& path) const {
  const QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(ExtractFileName(path)),
                                                        QMimeDatabase::MatchExtension);
  const QIcon fallback = QFileIconProvider().icon(QAbstractFileIconProvider::File);
  if (!type.isValid()) return Themed({"text-x-generic", "unknown"}, fallback);
  // Themed takes bare character pointers, so these two locals keep the bytes alive until it
  // returns.
  const QByteArray icon = type.iconName().toUtf8();
  const QByteArray generic = type.genericIconName().toUtf8();
  // For "a.png" the order is "image-png", then "image-x-generic", then the plain text icon.
  return Themed({icon.constData(), generic.constData(), "text-x-generic", "unknown"}, fallback);
}

int TFileIconCache::GetIconIndex(const TFileEntry& entry) {
  const std::string key = IconKey(entry);
  auto found = FIndexByKey.find(key);
  if (found != FIndexByKey.end()) return found->second;
  int index;
  // The branches follow the order of IconKey, so the icon stored always fits its key.
  if (entry.IsDriveLink) index = AddIcon(DriveIcon(entry));
  else if (key == "folder") index = AddIcon(FolderIcon());
  else index = AddIcon(FileIcon(entry.FullPath.empty() ? entry.Name : entry.FullPath));
  // A failed lookup is remembered too: the theme would answer the same again.
  FIndexByKey.emplace(key, index);
  return index;
}

TFileIconCache& SharedFileIconCache() {
  // Never destroyed: the process ends with it. Icons freed after the GUI has
  // been torn down (by a static destructor or a post routine) crash Qt.
  static TFileIconCache* cache = std::make_unique<TFileIconCache>().release();
  return *cache;
}

}  // namespace tarvon::t3

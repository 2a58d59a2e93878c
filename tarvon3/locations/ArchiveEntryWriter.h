#pragma once
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <zip.h>

#include "tarvon3/locations/ArchiveZipSupport.h"
#include "tarvon3/locations/LocationPaths.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/LocalNames.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"

// One walk of local files into archive entries for both kinds of writer (a
// new archive streamed front to back, an existing one updated in place), so
// that names, links and refusals are the same whichever writes. Internal to
// the archive locations.
namespace tarvon::t3::archivezip {

// Where a walk puts its entries: libzip's archive being updated in place, or
// a new archive written front to back.
class TEntrySink {
public:
  virtual ~TEntrySink() = default;
  // Adds a new entry and returns its index; "/" is added to a folder's name.
  virtual zip_uint64_t AddFolder(const std::string& stored, const struct stat& info) = 0;
  // A link entry holding text (info: the link's own attributes).
  virtual zip_uint64_t AddLink(const std::string& stored, const std::string& text, const struct stat& info) = 0;
  virtual zip_uint64_t AddFile(const std::string& path, const std::string& stored, const struct stat& info) = 0;
  // Gives the existing entry at index the file's content and attributes. A
  // sink that cannot replace treats the name as taken.
  virtual void ReplaceFile(zip_uint64_t, const std::string&, const std::string& name, const struct stat&) {
    throw EError("The ZIP archive already holds an entry named " + Quoted(name) + ".");
  }
};

// Walks files and folders into a sink, links as link entries (their text,
// never what they point to; left out when SkipLinks says so), skipping
// FIFOs, sockets and devices (a FIFO would block the write); what it left
// out is counted (LinksLeftOut, Skipped). Entries keep the order of the walk.
class TArchiveWriter {
public:
  // existing: the archive's entries by index (an unnamed one holds its place).
  // ignoreCase: names match without regard to ASCII case, as when updating an
  // archive in place; a new archive keeps names that differ only in case apart.
  TArchiveWriter(TEntrySink& sink, bool ignoreCase, const std::vector<TExistingEntry>& existing = {})
      : FSink(sink), FIgnoreCase(ignoreCase) {
    for (std::size_t i = 0; i < existing.size(); ++i) {
      if (existing[i].Name.empty() && !existing[i].IsFolder) continue;
      FIndexByName.emplace(Key(existing[i].Name), static_cast<zip_uint64_t>(i));
      RememberFolders(existing[i].Name, existing[i].IsFolder);
    }
  }

  // Adds sourcePath under the inner name; replaceExisting makes an entry of
  // the same name (ASCII case ignored) take the new content.
  void AddPath(const std::string& sourcePath, const std::string& innerName, bool replaceExisting) {
    if (!IsSafeArchiveEntryName(innerName))
      throw EError("The ZIP entry name " + Quoted(innerName) + " leads out of the archive.");
    struct stat info {};
    if (::lstat(sourcePath.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      if (FSkipLinks) throw EError("The source path " + Quoted(sourcePath) + " is a link.");
      return AddLinkEntry(sourcePath, NormalizeArchiveInternalPath(innerName), info);
    }
    if (::lstat(sourcePath.c_str(), &info) != 0 || !(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)))
      throw EError("The source path " + Quoted(sourcePath) + " does not exist.");
    FWalk.clear();
    AddInner(sourcePath, NormalizeArchiveInternalPath(innerName), info, replaceExisting);
  }

private:
  std::string Key(const std::string& name) const { return FIgnoreCase ? ToLowerAscii(name) : name; }

  void RememberFolders(const std::string& name, bool isFolder) {
    if (!FIgnoreCase) return;  // only Respell() reads them
    std::size_t slash = name.find('/');
    while (slash != std::string::npos) {
      FFolderSpelling.emplace(ToLowerAscii(name.substr(0, slash)), name.substr(0, slash));
      slash = name.find('/', slash + 1);
    }
    if (isFolder && !name.empty()) FFolderSpelling.emplace(ToLowerAscii(name), name);
  }

  // The name a new entry is stored under; never one that leaves the folder
  // an extraction writes into, whoever built it.
  std::string Stored(const std::string& name) const {
    const std::string stored = Respell(name);
    if (!IsSafeArchiveEntryName(stored))
      throw EError("The ZIP entry name " + Quoted(stored) + " leads out of the archive.");
    return stored;
  }

  // The folders of a new name take the spelling the archive already uses, as
  // a copy into an existing folder of another letter case would.
  std::string Respell(const std::string& name) const {
    if (!FIgnoreCase) return name;
    std::size_t slash = name.rfind('/');
    while (slash != std::string::npos) {
      auto found = FFolderSpelling.find(ToLowerAscii(name.substr(0, slash)));
      if (found != FFolderSpelling.end()) return found->second + name.substr(slash);
      slash = slash == 0 ? std::string::npos : name.rfind('/', slash - 1);
    }
    return name;
  }

  void AddInner(const std::string& path, const std::string& name, const struct stat& info, bool replaceExisting) {
    if (S_ISDIR(info.st_mode)) {
      for (const auto& id : FWalk)
        if (id.first == info.st_dev && id.second == info.st_ino) return;
      FWalk.emplace_back(info.st_dev, info.st_ino);
      DIR* dir = ::opendir(path.c_str());
      if (!dir) throw EError("Cannot open folder " + path + ": " + Reason());
      std::vector<std::string> children;
      while (dirent* d = ::readdir(dir)) {
        const std::string child = d->d_name;
        if (child != "." && child != "..") children.push_back(child);
      }
      ::closedir(dir);
      // Every folder has an entry of its own, ahead of its content, so its
      // mode and time come back on extraction and an empty one is kept.
      if (!name.empty()) AddFolderEntry(name, info);
      for (const std::string& child : children) {
        // Refused before anything is written: the archive would read the
        // name as a path of folders and could land on another entry.
        RequireNameArchivesCanHold(child);
        const std::string childPath = JoinPath(path, child);
        struct stat childInfo {};
        if (::lstat(childPath.c_str(), &childInfo) != 0) continue;  // a vanished entry
        const std::string childName = name.empty() ? child : name + "/" + child;
        if (S_ISLNK(childInfo.st_mode)) {
          if (!FSkipLinks) AddLinkEntry(childPath, childName, childInfo);
          else ++FLinksLeftOut;
          continue;
        }
        if (childInfo.st_dev == FExcluded.first && childInfo.st_ino == FExcluded.second) continue;
        if (!S_ISDIR(childInfo.st_mode) && !S_ISREG(childInfo.st_mode)) {
          FSkipped.Count(childInfo.st_mode);
          continue;
        }
        AddInner(childPath, childName, childInfo, replaceExisting);
      }
      FWalk.pop_back();
      return;
    }
    AddFileEntry(path, name, info, replaceExisting);
  }

  void AddLinkEntry(const std::string& path, const std::string& name, const struct stat& info) {
    if (name.empty()) throw EError("Name the item to create inside the archive.");
    std::string text;
    if (!ReadLinkText(path, text)) throw EError("Cannot read the link " + path + ": " + Reason());
    if (FIndexByName.count(Key(name))) throw EError("The ZIP archive already holds an entry named " + Quoted(name) + ".");
    const std::string stored = Stored(name);
    FIndexByName.emplace(Key(name), FSink.AddLink(stored, text, info));
    RememberFolders(stored, false);
  }

  void AddFolderEntry(const std::string& name, const struct stat& info) {
    const std::string key = Key(name);
    if (FIndexByName.count(key)) return;
    const std::string stored = Stored(name);
    FIndexByName.emplace(key, FSink.AddFolder(stored, info));
    RememberFolders(stored, true);
  }

  void AddFileEntry(const std::string& path, const std::string& name, const struct stat& info, bool replaceExisting) {
    if (name.empty()) throw EError("Name the item to create inside the archive.");
    auto existing = FIndexByName.find(Key(name));
    if (existing != FIndexByName.end()) {
      if (!replaceExisting) throw EError("The ZIP archive already holds an entry named " + Quoted(name) + ".");
      FSink.ReplaceFile(existing->second, path, name, info);
    } else {
      const std::string stored = Stored(name);
      FIndexByName.emplace(Key(name), FSink.AddFile(path, stored, info));
      RememberFolders(stored, false);
    }
  }

public:
  // Links are left out of folders (and refused as a source) instead of stored as links.
  void SkipLinks() { FSkipLinks = true; }
  // Links left out of folders (SkipLinks), and FIFOs, sockets and devices
  // left out, since the walk began.
  std::size_t LinksLeftOut() const { return FLinksLeftOut; }
  const TSkippedEntries& Skipped() const { return FSkipped; }
  // The archive being written, when it could lie inside a source folder.
  void Exclude(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) FExcluded = {info.st_dev, info.st_ino};
  }

private:
  TEntrySink& FSink;
  bool FIgnoreCase;
  bool FSkipLinks = false;
  std::size_t FLinksLeftOut = 0;
  TSkippedEntries FSkipped;
  std::pair<dev_t, ino_t> FExcluded{0, 0};
  std::unordered_map<std::string, zip_uint64_t> FIndexByName;  // Key() of the normalised name
  std::unordered_map<std::string, std::string> FFolderSpelling;  // lower-cased folder -> stored spelling
  std::vector<std::pair<dev_t, ino_t>> FWalk;
};

}  // namespace tarvon::t3::archivezip

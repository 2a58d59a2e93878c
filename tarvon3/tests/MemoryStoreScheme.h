#pragma once
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "base/testsupport/TestSupport.h"
#include "tarvon3/locations/LocationScheme.h"

namespace tarvon::t3 {

// A remote store in memory for the pane tests, one level under its root
// ("s3:/m"): files with their content and empty folders. The pane reaches it
// through the router and its listing and operation threads, so every access
// holds the lock.
//
// Anything written to a name holding "locked" fails as a store that refuses
// access would; a folder named "refused" cannot be made. A delete waits while
// the gate is closed (Open false), so a test can hold an operation half-way;
// Waiting counts the deletes that reached the gate.
class TMemoryStoreScheme : public ILocationScheme {
public:
  explicit TMemoryStoreScheme(std::string root) : Root(std::move(root)) {}

  void PutFile(const std::string& name, const std::string& content = "") {
    std::lock_guard<std::mutex> guard(FLock);
    FFiles[name] = content;
  }
  void PutFolder(const std::string& name) {
    std::lock_guard<std::mutex> guard(FLock);
    FFolders.insert(name);
  }

  std::string NormalizePath(const std::string& path) const override { return Trim(path); }
  std::string ParentPath(const std::string&) const override { return Root; }
  std::string DisplayName(const std::string& path) const override { return ExtractFileName(path); }
  TFileEntryArray ListEntries(const std::string&, std::size_t*) override {
    std::lock_guard<std::mutex> guard(FLock);
    TFileEntryArray entries;
    for (const std::string& name : NamesLocked()) {
      TFileEntry entry;
      entry.Id = entry.FullPath = Root + "/" + name;
      entry.Name = name;
      entry.Kind = FFolders.count(name) ? TItemKind::ikFolder : TItemKind::ikFile;
      entries.push_back(entry);
    }
    return entries;
  }
  // As the listing shows an item: a file by its listed (unset) size and time.
  TItemIdentity LookAt(const std::string& path) override {
    std::lock_guard<std::mutex> guard(FLock);
    const std::string name = ExtractFileName(path);
    if (FFolders.count(name)) return ListedItemIdentity(true, false, -1, "");
    if (!FFiles.count(name)) return {};
    return ListedItemIdentity(false, false, TFileEntry{}.SizeBytes, "");
  }
  // One read of an item, as a real store's: the file or folder as LookAt
  // sees it, nothing for a name that holds nothing.
  TItemsAsRead ReadItems(const std::string& path) override {
    const TItemIdentity now = LookAt(path);
    if (!now.Exists()) return {};
    return {{path, now}};
  }
  bool CopyPathToLocation(const std::string& source, const std::string& target) override {
    if (target.find("locked") != std::string::npos) throw EError("Could not upload to S3: access denied");
    PutFile(ExtractFileName(target), ReadFileBytes(source));
    return true;
  }
  std::string DownloadPathToTemp(const std::string& path) override {
    const std::string temp = CreateTempFile("edit-store-", ".txt");
    std::lock_guard<std::mutex> guard(FLock);
    test::WriteTextFile(temp, FFiles.at(ExtractFileName(path)));
    return temp;
  }
  bool CreateFolderAt(const std::string&, const std::string& name, std::string& created) override {
    if (name == "refused") return false;
    if (name == "locked") throw EError("Could not create S3 folder: access denied");
    PutFolder(name);
    created = Root + "/" + name;
    return true;
  }
  bool RenamePath(const std::string& path, const std::string& newName, std::string& newPath) override {
    std::lock_guard<std::mutex> guard(FLock);
    const std::string name = ExtractFileName(path);
    if (FFolders.erase(name)) {
      FFolders.insert(newName);
    } else {
      FFiles[newName] = FFiles[name];
      FFiles.erase(name);
    }
    newPath = Root + "/" + newName;
    return true;
  }
  void DeletePath(const std::string& path) override {
    if (path.find("locked") != std::string::npos) throw EError("access denied");
    ++Waiting;
    while (!Open) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> guard(FLock);
    FFiles.erase(ExtractFileName(path));
    FFolders.erase(ExtractFileName(path));
  }

  // A store with a trash of its own (Drive's): the item leaves the store
  // for Trashed.
  void TrashAsRead(const std::string& path, const TItemsAsRead&, const std::string&) override {
    std::lock_guard<std::mutex> guard(FLock);
    FFiles.erase(ExtractFileName(path));
    FFolders.erase(ExtractFileName(path));
    Trashed.insert(ExtractFileName(path));
  }

  // The names of every file and folder now in the store.
  std::set<std::string> Stored() {
    std::lock_guard<std::mutex> guard(FLock);
    return NamesLocked();
  }
  std::string Content(const std::string& name) {
    std::lock_guard<std::mutex> guard(FLock);
    return FFiles[name];
  }

  const std::string Root;
  std::atomic<bool> Open{true};
  std::atomic<int> Waiting{0};
  std::set<std::string> Trashed;  // under the lock

private:
  std::set<std::string> NamesLocked() const {
    std::set<std::string> names = FFolders;
    for (const auto& [name, content] : FFiles) names.insert(name);
    return names;
  }
  std::mutex FLock;
  std::map<std::string, std::string> FFiles;
  std::set<std::string> FFolders;
};

}  // namespace tarvon::t3

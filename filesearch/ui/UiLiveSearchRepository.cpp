#include "UiLiveSearchRepository.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Sqlite.h"
#include "base/Strings.h"
#include "filesearch/sharedcore/FsBuild.h"
#include "filesearch/sharedcore/FsPaths.h"
#include "filesearch/sharedcore/FsSqliteSearchRepository.h"
#include "filesearch/sharedcore/FsSqliteSupport.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarvon::fs {

namespace {

constexpr std::array<const char*, 40> kLikelyTextExtensions = {
    "txt", "md",  "markdown", "log", "ini", "cfg", "conf", "json", "xml", "csv", "tsv", "yml", "yaml", "html",
    "htm", "css", "js",       "ts",  "tsx", "jsx", "php",  "pas",  "pp",  "inc", "lpr", "c",   "cpp",  "h",
    "hpp", "cs",  "java",     "py",  "rb",  "go",  "rs",   "sql",  "bat", "cmd", "ps1", "sh"};

std::string ChildPath(const std::string& folder, const std::string& name) {
  return (EndsWith(folder, "/") ? folder : folder + "/") + name;
}

// The overlay only enriches a walk and gives up soon; a search of the index
// beyond the walk is the search itself and waits as long as a worker would.
constexpr int kOverlayBusyTimeoutMs = 1500;
constexpr int kIndexBusyTimeoutMs = 15000;

// One read of the worker's index through a read-only connection, which never
// blocks the worker writing beside it. SQL failures pass to the caller.
void ReadIndex(const std::string& databasePath, int busyTimeoutMs, const std::function<void(TSqliteDatabase&)>& read) {
  TSqliteDatabase db(databasePath, FsSqliteSupport::ReadOpenMode(databasePath));
  db.Execute("PRAGMA busy_timeout=" + std::to_string(busyTimeoutMs));
  db.Execute("PRAGMA query_only=ON");
  TSqliteTransaction transaction(db, TSqliteTransaction::TMode::Deferred);
  transaction.Start();
  read(db);
  transaction.Commit();
}

bool IsLink(DIR* dir, const dirent* entry) {
  if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_LNK;
  struct stat st {};
  return ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

bool QueryNeedsIndexedOverlay(const std::string& nameQueryText) {
  const std::string text = ToLowerAscii(nameQueryText);
  for (const char* filter : {"tag:", "fav:", "has:", "category:"})
    if (text.find(filter) != std::string::npos) return true;
  return false;
}

TUiLiveSearchRepository::TUiLiveSearchRepository(std::string rootPath, std::string databasePath,
                                                 bool includeTextPreview, bool useIndexedOverlay)
    : FDatabasePath(std::move(databasePath)),
      FIncludeTextPreview(includeTextPreview),
      FUseIndexedOverlay(useIndexedOverlay && !kFsDatabaseRoots),
      FRootPath(std::move(rootPath)) {}

bool TUiLiveSearchRepository::IsLikelyTextExtension(const std::string& normalizedExtension) {
  if (normalizedExtension.empty()) return true;
  for (const char* extension : kLikelyTextExtensions)
    if (normalizedExtension == extension) return true;
  return false;
}

std::string TUiLiveSearchRepository::LoadTextPreview(const std::string& filePath) {
  // O_NONBLOCK and the check after opening: a name swapped for a FIFO between
  // the walk's look and this read never blocks the desk.
  const int fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return "";
  struct TCloser {
    int fd;
    ~TCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return "";
  std::string bytes(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), LIVE_SEARCH_MAX_TEXT_BYTES), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "";
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  if (bytes.find('\0') != std::string::npos) return "";
  return SanitizeUtf8(TruncateUtf8(ReplaceAll(std::move(bytes), "\r\n", "\n"), LIVE_SEARCH_MAX_TEXT_BYTES));
}

void TUiLiveSearchRepository::VisitSearchDocuments(const std::string& normalizedBasePath,
                                                   const TFSSearchDocumentVisitor& visit) {
  VisitNarrowedSearchDocuments(normalizedBasePath, TFSSearchNarrowing(), visit);
}

void TUiLiveSearchRepository::VisitNarrowedSearchDocuments(const std::string& normalizedBasePath,
                                                           const TFSSearchNarrowing& narrowing,
                                                           const TFSSearchDocumentVisitor& visit) {
  FStoppedAtLimit = false;
  FIndexError.clear();
  const std::string root = FRootPath.empty() ? normalizedBasePath : FRootPath;
  if (root.empty() || !DirectoryExists(root)) return;
  const std::string normalizedRoot = TFSPaths::NormalizePath(root);
  if (FUseIndexedOverlay) LoadIndexedOverlay(normalizedRoot);
  // The walked paths, so that the index adds only what the walk did not reach.
  std::set<std::string> walked;
  const bool beyondLimit = !FDatabasePath.empty();
  const TFSSearchDocumentVisitor walk = [&](const TFSSearchDocument& document) {
    if (beyondLimit) walked.insert(document.NormalizedPath);
    visit(document);
  };
  FEnteredFolders.clear();
  FDeferredLinks.clear();
  int count = 0;
  bool more = ScanDirectory(root, count, walk);
  // Linked folders after every real one, as the scan and the watcher walk:
  // a folder reached both ways is listed under its real path, the path the
  // index knows it by. Links met in a linked folder join the end.
  while (more && !FDeferredLinks.empty()) {
    const std::string link = FDeferredLinks.front();
    FDeferredLinks.pop_front();
    more = ScanDirectory(link, count, walk);
  }
  FStoppedAtLimit = count >= LIVE_SEARCH_MAX_DOCUMENTS;
  if (!FStoppedAtLimit || !beyondLimit) return;
  // What lies beyond the limit may well be in the index: its items under
  // the root that the walk did not hand over join the same search, so that
  // one count and one ranking cover both.
  if (!FileExists(FDatabasePath)) return;
  try {
    ReadIndex(FDatabasePath, kIndexBusyTimeoutMs, [&](TSqliteDatabase& db) {
      TFSSqliteSearchRepository(db).VisitNarrowedSearchDocuments(
          normalizedRoot, narrowing, [&](const TFSSearchDocument& document) {
            ThrowIfCancelled();
            if (!walked.count(document.NormalizedPath)) visit(document);
          });
    });
  } catch (const ESqliteError& e) {
    FIndexError = e.what();
  }
}

// Returns false once the document limit is reached, which ends the whole walk.
bool TUiLiveSearchRepository::ScanDirectory(const std::string& folder, int& count,
                                            const TFSSearchDocumentVisitor& visit) {
  if (count >= LIVE_SEARCH_MAX_DOCUMENTS) return false;
  ThrowIfCancelled();
  struct stat folderStat {};
  if (::stat(folder.c_str(), &folderStat) != 0) return true;
  if (!FEnteredFolders.insert({folderStat.st_dev, folderStat.st_ino}).second) return true;
  // Closed however the walk of the folder ends, a cancelled search included.
  std::unique_ptr<DIR, int (*)(DIR*)> folderHandle(::opendir(folder.c_str()), ::closedir);
  DIR* dir = folderHandle.get();
  if (!dir) return true;
  std::vector<std::string> subfolders;
  bool more = true;
  while (more) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) break;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    ThrowIfCancelled();
    const std::string path = ChildPath(folder, name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;  // vanished, or a broken link
    TFSSearchDocument document;
    if (S_ISDIR(st.st_mode)) document.Kind = fsikFolder;
    else if (S_ISREG(st.st_mode)) document.Kind = fsikFile;
    else continue;
    document.DisplayPath = path;
    document.NormalizedPath = TFSPaths::NormalizePath(path);
    document.FileName = name;
    document.Extension = FsNormalizeExtension(ExtractFileExt(name));
    if (document.Kind == fsikFile && (kFsDatabaseRoots || FIncludeTextPreview) &&
        IsLikelyTextExtension(document.Extension))
      document.ExtractedTextPreview = LoadTextPreview(path);
    ApplyIndexedOverlay(document);
    document.PrepareDerivedFields();
    visit(document);
    ++count;
    if (document.Kind == fsikFolder && IsLink(dir, entry)) {
      FDeferredLinks.push_back(path);
    } else if (document.Kind == fsikFolder) {
      if (kFsDatabaseRoots) {
        if (count < LIVE_SEARCH_MAX_DOCUMENTS) ScanDirectory(path, count, visit);
      } else {
        subfolders.push_back(path);
      }
    }
    if (count >= LIVE_SEARCH_MAX_DOCUMENTS) more = false;
  }
  folderHandle.reset();
  for (const std::string& subfolder : subfolders)
    if (!ScanDirectory(subfolder, count, visit)) break;
  return count < LIVE_SEARCH_MAX_DOCUMENTS;
}

void TUiLiveSearchRepository::ThrowIfCancelled() const {
  if (FCancelled && FCancelled->load()) throw EError("Cancelled.");
}

void TUiLiveSearchRepository::LoadIndexedOverlay(const std::string& normalizedBasePath) {
  if (FIndexedOverlayLoadAttempted) return;
  FIndexedOverlayLoadAttempted = true;
  if (FDatabasePath.empty() || !FileExists(FDatabasePath)) return;
  // Whatever goes wrong (no database yet, a writer holding it past the short
  // wait, an older schema) only costs the enrichment: the live results
  // stand, and the search says what they lack.
  try {
    ReadIndex(FDatabasePath, kOverlayBusyTimeoutMs, [&](TSqliteDatabase& db) {
      TFSSqliteSearchRepository(db).VisitSearchDocuments(normalizedBasePath, [this](const TFSSearchDocument& d) {
        if (!d.NormalizedPath.empty()) FIndexedDocumentsByPath.insert_or_assign(d.NormalizedPath, d);
      });
    });
  } catch (const std::exception& e) {
    FOverlayError = e.what();
  }
}

void TUiLiveSearchRepository::ApplyIndexedOverlay(TFSSearchDocument& document) const {
  if (FIndexedDocumentsByPath.empty()) return;
  auto found = FIndexedDocumentsByPath.find(document.NormalizedPath);
  if (found == FIndexedDocumentsByPath.end()) return;
  const TFSSearchDocument& indexed = found->second;
  document.ItemId = indexed.ItemId;
  document.Description = indexed.Description;
  document.Notes = indexed.Notes;
  document.Keywords = indexed.Keywords;
  document.Category = indexed.Category;
  document.HasImportance = indexed.HasImportance;
  document.Importance = indexed.Importance;
  document.HasIsFavorite = indexed.HasIsFavorite;
  document.IsFavorite = indexed.IsFavorite;
  document.Tags = indexed.Tags;
  document.CustomValues = indexed.CustomValues;
  document.ExtractedTitleLike = indexed.ExtractedTitleLike;
  document.ExtractedCameraModel = indexed.ExtractedCameraModel;
  document.ExtractedExifDateUtc = indexed.ExtractedExifDateUtc;
  if (document.ExtractedTextPreview.empty()) document.ExtractedTextPreview = indexed.ExtractedTextPreview;
}

}  // namespace tarvon::fs

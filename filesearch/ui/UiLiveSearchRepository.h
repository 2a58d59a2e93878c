#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "filesearch/sharedcore/FsRepoIntf.h"

// Search documents made on the fly from a walk of one folder, so a desk can
// search a folder at once without waiting for the index. In the Sorvane build
// the walk may be enriched with the metadata the index already holds for
// those paths (the indexed overlay, read through a read-only connection).
namespace tarvon::fs {

inline constexpr int LIVE_SEARCH_MAX_DOCUMENTS = 12000;
inline constexpr std::size_t LIVE_SEARCH_MAX_TEXT_BYTES = 65536;

// True when the lower-cased name query holds "tag:", "fav:", "has:" or
// "category:" anywhere: those filters need stored metadata.
bool QueryNeedsIndexedOverlay(const std::string& nameQueryText);

class TUiLiveSearchRepository : public IFSSearchRepository {
public:
  // rootPath: the folder to walk (the base path given to a visit when empty);
  // databasePath: the worker's index, searched beyond the walk's limit (none
  // when empty). The Sorvane build reads text previews only when
  // includeTextPreview is set and loads the overlay from databasePath when
  // useIndexedOverlay is set; the database build ignores those two and reads
  // previews of every text file.
  explicit TUiLiveSearchRepository(std::string rootPath, std::string databasePath = "",
                                   bool includeTextPreview = false, bool useIndexedOverlay = false);

  // Hands over the entries below the root (the root itself is none of them),
  // at most LIVE_SEARCH_MAX_DOCUMENTS. The Sorvane build lists a folder's own
  // entries before anything in its subfolders; the database build goes depth
  // first. Folders that cannot be read and entries that vanish are skipped;
  // linked folders are entered after every real folder, so a folder reached
  // both ways is walked under its real path, and no folder is entered twice;
  // entries that are neither files nor folders (FIFOs, sockets, devices,
  // broken links) are left out and never opened. Never throws for
  // file-system trouble.
  //
  // When the walk stops at its limit and a database path is given, the
  // index's documents under the root that the walk did not hand over follow
  // (narrowed as the index reader narrows), so that a search counts and
  // ranks both as one; a failure to read the index only ends that part
  // (IndexError says why).
  void VisitSearchDocuments(const std::string& normalizedBasePath, const TFSSearchDocumentVisitor& visit) override;
  void VisitNarrowedSearchDocuments(const std::string& normalizedBasePath, const TFSSearchNarrowing& narrowing,
                                    const TFSSearchDocumentVisitor& visit) override;

  // The first 65536 bytes of a regular file with CR LF turned into LF and
  // invalid UTF-8 replaced; empty for a file that holds a NUL byte in that
  // head, is empty, or cannot be read.
  static std::string LoadTextPreview(const std::string& filePath);
  static bool IsLikelyTextExtension(const std::string& normalizedExtension);
  // Whether the last visit handed over LIVE_SEARCH_MAX_DOCUMENTS entries and
  // so may have left part of the folder unwalked.
  bool StoppedAtLimit() const { return FStoppedAtLimit; }
  // Why the last visit could not read the index beyond the walk ("" when it
  // could, or had no need to).
  const std::string& IndexError() const { return FIndexError; }
  // Why the stored metadata (tags, notes, ratings) could not be read onto the
  // walked items; empty when it was, or was not asked for.
  const std::string& OverlayError() const { return FOverlayError; }
  // A flag another thread may set to end a visit early: the walk and the
  // index read stop and the visit throws EError "Cancelled.". Borrowed; it
  // must outlive the repository.
  void SetCancelFlag(const std::atomic<bool>* cancelled) { FCancelled = cancelled; }
  // How many indexed documents the overlay holds (for tests).
  std::size_t IndexedOverlaySize() const { return FIndexedDocumentsByPath.size(); }

private:
  bool ScanDirectory(const std::string& folder, int& count, const TFSSearchDocumentVisitor& visit);
  void ThrowIfCancelled() const;
  void LoadIndexedOverlay(const std::string& normalizedBasePath);
  void ApplyIndexedOverlay(TFSSearchDocument& document) const;

  std::string FDatabasePath;
  bool FIncludeTextPreview;
  std::map<std::string, TFSSearchDocument> FIndexedDocumentsByPath;  // by normalised path
  bool FIndexedOverlayLoadAttempted = false;
  bool FUseIndexedOverlay;
  bool FStoppedAtLimit = false;
  std::string FIndexError;
  std::string FOverlayError;
  const std::atomic<bool>* FCancelled = nullptr;
  std::string FRootPath;
  std::set<std::pair<std::uint64_t, std::uint64_t>> FEnteredFolders;  // device and inode
  std::deque<std::string> FDeferredLinks;  // linked folders met so far, walked after the real ones
};

}  // namespace tarvon::fs

#pragma once
#include <memory>
#include <string>
#include <vector>

#include <zip.h>

// The libzip handling that listing, extracting, creating and updating
// archives share, kept in one place so that every unit opens, commits and
// reads an archive's entry names the same way (stored bytes, one
// normalisation). Internal to the archive locations: callers outside them
// include ArchiveLocations.h.
namespace tarvon::t3::archivezip {

std::string Quoted(const std::string& text);
std::string ZipErrorText(int code);
std::string ArchiveErrorText(zip_t* archive);

struct TZipCloser {
  void operator()(zip_t* archive) const {
    if (archive) zip_discard(archive);
  }
};
using TZipHandle = std::unique_ptr<zip_t, TZipCloser>;

// Opens an archive for reading (ZIP_RDONLY). Throws EError naming the
// archive when libzip cannot open it.
TZipHandle OpenArchive(const std::string& path, int flags);

// An archive opened for an update in place. libzip reads the archive from
// the file opened here and writes the new one into a temporary of this run's
// own beside it (a hidden, marked sibling, as a copy's temporary is: see
// base/StagedCopy.h and base/RunMarks.h, so the sweep after a kill knows it
// by its mark), which takes the archive's name only while that name still
// holds the very file read (or, for an archive that did not exist, while the
// name is still free). A person's file beside the archive, whatever its
// name, is never written, renamed or removed. One thread at a time.
class TArchiveUpdate {
public:
  // Opens path (a regular file, or nothing: a new archive). Throws EError
  // naming it when it cannot be read as an archive.
  explicit TArchiveUpdate(const std::string& path);
  ~TArchiveUpdate();
  TArchiveUpdate(const TArchiveUpdate&) = delete;
  TArchiveUpdate& operator=(const TArchiveUpdate&) = delete;

  zip_t* Get() const { return FArchive.get(); }
  // Writes the new archive and gives it the archive's name. Throws EError
  // with the reason (ENoSpace text from the system for a full disk; the
  // archive changed or appeared meanwhile: ETargetExists for a new one, EError
  // naming the archive otherwise); the archive is untouched then and no
  // temporary is left.
  void Commit();

  struct TState;

private:
  TZipHandle FArchive;
  TState* FState = nullptr;  // owned by the archive's source
};

// Stored name with "/" separators and without leading or trailing "/".
std::string NormalizedEntryName(const char* stored);
bool IsDirectoryEntry(const char* stored);

struct TExistingEntry {
  std::string Name;  // normalised
  bool IsFolder = false;
};

// The archive's entries by index, names as their stored bytes.
std::vector<TExistingEntry> ExistingEntries(zip_t* archive);

}  // namespace tarvon::t3::archivezip

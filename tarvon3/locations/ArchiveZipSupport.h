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

// Throws EError naming the archive when libzip cannot open it.
TZipHandle OpenArchive(const std::string& path, int flags);
// Writes the archive out (libzip writes a temporary sibling and renames it
// over the file, so the old archive stays intact until the new one is whole).
void CommitArchive(TZipHandle& archive, const std::string& path);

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

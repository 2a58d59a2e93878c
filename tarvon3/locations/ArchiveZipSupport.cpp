#include "tarvon3/locations/ArchiveZipSupport.h"

#include "tarvon3/locations/LocationPaths.h"
#include "base/Errors.h"

#include <cstring>

namespace tarvon::t3::archivezip {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }
std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string ArchiveErrorText(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

TZipHandle OpenArchive(const std::string& path, int flags) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), flags, &code);
  if (!archive) throw EError("Cannot open the ZIP archive " + Quoted(path) + ": " + ZipErrorText(code));
  return TZipHandle(archive);
}

void CommitArchive(TZipHandle& archive, const std::string& path) {
  if (zip_close(archive.get()) != 0)
    throw EError("Cannot write the ZIP archive " + Quoted(path) + ": " + ArchiveErrorText(archive.get()));
  archive.release();
}

std::string NormalizedEntryName(const char* stored) { return NormalizeArchiveInternalPath(stored ? stored : ""); }

bool IsDirectoryEntry(const char* stored) {
  const std::size_t n = stored ? std::strlen(stored) : 0;
  return n > 0 && (stored[n - 1] == '/' || stored[n - 1] == '\\');
}

std::vector<TExistingEntry> ExistingEntries(zip_t* archive) {
  std::vector<TExistingEntry> entries;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* stored = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    entries.push_back({stored ? NormalizedEntryName(stored) : std::string(), stored && IsDirectoryEntry(stored)});
  }
  return entries;
}

}  // namespace tarvon::t3::archivezip

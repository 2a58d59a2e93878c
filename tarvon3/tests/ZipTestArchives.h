#pragma once
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/types.h>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

// Archives made the way a hostile or foreign archive is made: exactly the
// stored names, modes and contents given, with no check of our own writers.
namespace tarvon::t3::ziptest {

// Writes an archive of Unix entries: name, content (a link's text) and mode
// with its type bits (0120777 for a link).
inline void WriteUnixArchive(const std::string& path,
                             const std::vector<std::tuple<std::string, std::string, mode_t>>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, data, mode] : entries) {
    char* copy = static_cast<char*>(std::malloc(data.size() + 1));
    std::memcpy(copy, data.data(), data.size());
    const zip_int64_t index = zip_file_add(archive, name.c_str(), zip_source_buffer(archive, copy, data.size(), 1), 0);
    ASSERT_GE(index, 0) << name;
    ASSERT_EQ(zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                               static_cast<zip_uint32_t>(mode) << 16),
              0);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

}  // namespace tarvon::t3::ziptest

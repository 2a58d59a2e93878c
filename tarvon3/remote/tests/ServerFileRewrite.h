#pragma once
// Another writer's change to a file on a server's disk that keeps its size
// and its modification time: only the content tells the change.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace tarvon::test {

// Rewrites path in place with text (of the file's size), then gives the file
// back its times; a failed step fails the calling test.
inline void RewriteKeepingSizeAndTime(const std::string& path, const std::string& text) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0) << path;
  ASSERT_EQ(static_cast<std::size_t>(before.st_size), text.size());
  FILE* out = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(out, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace tarvon::test

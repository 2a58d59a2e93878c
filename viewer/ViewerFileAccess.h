#pragma once
#include <cstdint>
#include <string>

namespace tarvon::viewer {

// Size and modification stamp of a file as its directory entry shows them;
// both -1 when the entry cannot be read. The tail timer compares these to
// notice that a followed file has grown or been rewritten.
struct TFileStamp {
  std::int64_t Size = -1;
  std::int64_t Stamp = -1;  // modification time in nanoseconds
  bool operator==(const TFileStamp&) const = default;
};

TFileStamp ReadFileStamp(const std::string& path);
// The same, but throws EError naming the path and the system's reason when
// the entry cannot be read.
TFileStamp RequireFileStamp(const std::string& path);

}  // namespace tarvon::viewer

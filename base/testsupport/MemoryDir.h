#pragma once
#include "TestSupport.h"

#include <optional>
#include <string>

namespace tarvon::test {

// A fresh folder on a file system held in memory (tmpfs), removed with its
// content afterwards: inside /dev/shm when that is one, else on a tmpfs
// mounted for the object's life (which needs root). For fixtures of tens of
// thousands of small files: made and removed on a disk, each of them waits
// for the disk's journal behind every other writer of the machine, and a
// busy disk stretched such a test from seconds to minutes. When neither can
// be had, Path() is empty and Problem() says why: the test fails with it
// rather than running elsewhere.
class TMemoryDir {
public:
  TMemoryDir();
  TMemoryDir(const TMemoryDir&) = delete;
  TMemoryDir& operator=(const TMemoryDir&) = delete;
  const std::string& Path() const { return FPath; }
  const std::string& Problem() const { return FProblem; }
  std::string operator/(const std::string& name) const { return FPath + "/" + name; }

private:
  std::optional<TTempDir> FInShm;
  std::optional<TOtherFileSystemDir> FMounted;
  std::string FPath;
  std::string FProblem;
};

}  // namespace tarvon::test

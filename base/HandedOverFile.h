#pragma once
#include <string>

// A file with no name on any disk, handed to a child program as
// "/dev/fd/N" (the child inherits descriptor N through TProcessOptions::
// InheritFds). For what a program insists on reading from or writing to a
// named file (a password, a converted key, a batch of commands): nothing of
// it is left behind when either program is killed, since the system drops
// the file with its last descriptor.
namespace tarvon {

class THandedOverFile {
public:
  // An empty file (mode 0600 as the child sees it), close-on-exec in this
  // process. label names it in /proc only. Throws EError.
  explicit THandedOverFile(const char* label);
  // The same, holding content, read from its start by the child.
  THandedOverFile(const char* label, const std::string& content);
  ~THandedOverFile();
  THandedOverFile(THandedOverFile&& other) noexcept;
  THandedOverFile& operator=(THandedOverFile&& other) noexcept;
  THandedOverFile(const THandedOverFile&) = delete;
  THandedOverFile& operator=(const THandedOverFile&) = delete;

  int Fd() const { return FFd; }
  // The name the child opens it by: "/dev/fd/N".
  std::string Path() const;
  // Everything written to it so far (by a child, say). Throws EError.
  std::string ReadAll() const;

private:
  int FFd = -1;
};

}  // namespace tarvon

#pragma once
#include <optional>
#include <string>
#include <vector>

#include "base/HandedOverFile.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

// The private key of an SFTP location in the form the run's program reads.
// curl reads OpenSSH and PEM keys (and opens one protected by a passphrase
// itself); psftp reads PuTTY's own keys and, in batch mode, none protected
// by a passphrase. A key in the other form (a PuTTY key for curl, an SSH.com
// one for either, an OpenSSH one or a protected PuTTY one for psftp) is
// converted by puttygen for one run, unprotected, into a file without a
// name (HandedOverFile.h): nothing of it outlives the run, however it ends.
//
// Whatever keeps a key from being used (a file that is gone or is no file, a
// passphrase that does not open it, a public key only, a form nothing here
// reads, puttygen missing) throws EError in words that name the key file and
// what the person can change. Blocks while puttygen runs; any thread.
namespace tarvon::t3 {

enum class TKeyReader { Curl, Psftp };

class TKeyForRun {
public:
  TKeyForRun(const TTransferLocationEntry& location, TKeyReader reader);
  // No key is configured.
  bool None() const { return FPath.empty(); }
  // The name the program opens the key by: the location's own file, or
  // "/dev/fd/N" of the converted one.
  const std::string& Path() const { return FPath; }
  // The converted key is unprotected: its passphrase is not to be given.
  bool Converted() const { return FConverted.has_value(); }
  // The descriptors the program inherits for it (none for the own file).
  std::vector<int> HandedFds() const;
  // The location as the program is to be given it: the key's path, and no
  // passphrase for a converted key.
  TTransferLocationEntry For(const TTransferLocationEntry& location) const;

private:
  std::string FPath;
  std::optional<THandedOverFile> FConverted;
};

// Whether the location's key is one curl cannot sign in with here: an RSA
// key, which curl's SSH library (libssh2 1.10) signs only by SHA-1, and
// servers have refused that since OpenSSH 8.8. Such a location's runs go
// through psftp (TransferRuns.h), which signs by SHA-2. Read from the key
// file (its form's own header, no passphrase needed; an unreadable file
// counts as none), and kept per file while it is unchanged.
// Never throws.
bool IsRsaKeyLocation(const TTransferLocationEntry& location);

// Why the location's private key cannot be used by curl (a passphrase that
// does not open it, and the rest above), or "" when nothing about the key
// itself is wrong: asked after the server refused a sign-in, so that the
// message names the key when it is the cause. Never throws.
std::string CurlKeyProblem(const TTransferLocationEntry& location);

}  // namespace tarvon::t3

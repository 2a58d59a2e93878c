/*
 * Gets an SFTP server's key fingerprints with the OpenSSH tools, asks the person to trust them and
 * has them saved. AskToTrustAndStoreSftpHostKey takes the whole exchange to the main thread:
 * PromptToTrustSftpHostKey asks, fetches and asks again, then StoreSftpHostKeyFingerprint keeps
 * the approved text. The fetch runs ssh-keyscan, or ssh itself when the key exchange fails, and
 * both ways end in ssh-keygen. The installed prompter is shared state behind a lock; without one
 * nothing is approved.
 */
#include "SftpHostKeys.h"

#include "TransferLocationSettings.h"
#include "TransferServerPaths.h"
#include "TransferTools.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "tarvon3/workspace/TarvonWorkspaceStorage.h"

#include <algorithm>
#include <mutex>

namespace tarvon::t3 {

namespace {

std::mutex GPrompterLock;
std::shared_ptr<ISftpHostKeyPrompter> GPrompter;

// Hands out a copy of the pointer, so the prompter stays alive while a question is open even if
// another is installed, and the lock is not held while the person thinks.
std::shared_ptr<ISftpHostKeyPrompter> PrompterNow() {
  std::lock_guard<std::mutex> guard(GPrompterLock);
  return GPrompter;
}

std::string FirstNonEmpty(const std::string& a, const std::string& b, const std::string& fallback) {
  if (!Trim(a).empty()) return Trim(a);
  if (!Trim(b).empty()) return Trim(b);
  return fallback;
}

int PortOf(const TTransferLocationEntry& location) {
  return location.Port > 0 ? location.Port : DefaultPort(location.Protocol);
}

// Runs ssh-keygen on the file and gives the fingerprints both as the result and in fingerprint; an
// empty result means failure, with errorMessage set. After a failed run fingerprint is left as it
// was, so the callers clear it first.
std::string FingerprintOfKeyFile(const std::string& file, const std::string& failure, const std::string& unparsed,
                                 std::string& fingerprint, std::string& errorMessage) {
  std::string output, error;
  if (!RunProcessCapture(SshKeygenExecutablePath(), {"-lf", file, "-E", "sha256"}, output, error, 0)) {
    errorMessage = FirstNonEmpty(error, output, failure);
    return "";
  }
  // One line per key the server showed; each type is kept (see the header).
  std::vector<std::string> found;
  for (const std::string& line : SplitLines(output)) {
    const std::string one = ParseSha256Fingerprint(line);
    // A line without a fingerprint gives an empty text and is passed over. Two keys end up as
    // "SHA256:aaa SHA256:bbb", which HostKeyFingerprints splits again.
    if (!one.empty() && std::find(found.begin(), found.end(), one) == found.end()) found.push_back(one);
  }
  fingerprint = Join(found, " ");
  if (fingerprint.empty()) errorMessage = unparsed;
  return fingerprint;
}

}  // namespace

void InstallSftpHostKeyPrompter(std::shared_ptr<ISftpHostKeyPrompter> prompter) {
  std::lock_guard<std::mutex> guard(GPrompterLock);
  GPrompter = std::move(prompter);
}

bool TryBuildFingerprintFromKnownHostsFile(const std::string& fileName, std::string& fingerprint,
                                           std::string& errorMessage) {
  fingerprint.clear();
  errorMessage.clear();
  // Catches a connection that ended before ssh wrote a key, so that ssh-keygen is not run on an
  // empty file.
  if (!FileExists(fileName) || Trim(ReadFileBytes(fileName)).empty()) {
    errorMessage = "No host key information was captured.";
    return false;
  }
  return !FingerprintOfKeyFile(fileName, "ssh-keygen could not calculate a fingerprint for the captured host key.",
                               "Could not parse an SSH host key fingerprint from the captured host key.", fingerprint,
                               errorMessage)
              .empty();
}

bool TryFetchSftpHostKeyFingerprint(const TTransferLocationEntry& location, std::string& fingerprint,
                                    std::string& errorMessage) {
  fingerprint.clear();
  errorMessage.clear();
  CheckTransferEndpoint(location);
  std::string output, error;
  if (RunProcessCapture(SshKeyscanExecutablePath(),
                        {"-p", std::to_string(PortOf(location)), TransferToolHost(location.Host)},
                        output, error, 0)) {
    if (Trim(output).empty()) {
      errorMessage = "ssh-keyscan returned no host key data.";
      return false;
    }
    TTempPath keys(CreateTempFile("tarvon3-ssh-keyscan-", ".txt"));
    // ssh-keygen is given a file to read, so the scanned keys go through one that only its owner
    // can read and write (0600).
    WriteFileAtomic(keys.Path(), output, 0600);
    return !FingerprintOfKeyFile(keys.Path(), "ssh-keygen could not calculate a fingerprint for the fetched host key.",
                                 "Could not parse an SSH host key fingerprint from the fetched key.", fingerprint,
                                 errorMessage)
                .empty();
  }
  errorMessage = FirstNonEmpty(error, output, "ssh-keyscan could not fetch a host key from the server.");
  // Only a failed key exchange is worth a second try; other failures end here. The legacy way
  // clears errorMessage first, so the person sees its outcome and not this text.
  if (ContainsIgnoreCase(errorMessage, "unsupported KEX method") ||
      ContainsIgnoreCase(errorMessage, "no matching key exchange method"))
    return TryFetchSftpHostKeyFingerprintViaLegacySsh(location, fingerprint, errorMessage);
  return false;
}

// Lets ssh start a login with its ways of signing in turned off and reads the key it recorded.
// accept-new makes ssh write an unknown key without asking, and the global file is /dev/null so
// that no key known there counts. The "+" adds the old key exchanges to ssh's own list instead of
// replacing it.
bool TryFetchSftpHostKeyFingerprintViaLegacySsh(const TTransferLocationEntry& location, std::string& fingerprint,
                                                std::string& errorMessage) {
  fingerprint.clear();
  errorMessage.clear();
  CheckTransferEndpoint(location);
  TTempPath knownHosts(CreateTempFile("tarvon3-ssh-known-hosts-", ".txt"));
  std::string output, error;
  // The login cannot succeed; what counts is that ssh wrote the key it met.
  RunProcessCapture(SshExecutablePath(),
                    {"-T", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new", "-o",
                     "UserKnownHostsFile=" + knownHosts.Path(), "-o", "GlobalKnownHostsFile=/dev/null", "-o",
                     "PreferredAuthentications=none", "-o", "NumberOfPasswordPrompts=0", "-o",
                     "PasswordAuthentication=no", "-o", "KbdInteractiveAuthentication=no", "-o",
                     "PubkeyAuthentication=no", "-o",
                     "KexAlgorithms=+diffie-hellman-group1-sha1,diffie-hellman-group14-sha1,diffie-hellman-group-"
                     "exchange-sha1",
                     "-p", std::to_string(PortOf(location)), "-l", Trim(location.UserName), TransferToolHost(location.Host),
                     "exit"},
                    output, error, 0);
  return TryBuildFingerprintFromKnownHostsFile(knownHosts.Path(), fingerprint, errorMessage);
}

bool PromptToTrustSftpHostKey(const TTransferLocationEntry& location, std::string& fingerprint) {
  fingerprint.clear();
  const std::shared_ptr<ISftpHostKeyPrompter> prompter = PrompterNow();
  if (!prompter) return false;
  const std::string endpoint = TransferUrlHost(location.Host) + ":" + std::to_string(PortOf(location));
  if (!prompter->Confirm("Trust SFTP Host Key", "Tarvon needs to trust the SSH host key for:\r\n\r\n" + endpoint +
                                                    "\r\n\r\nFetch the server fingerprint now and let you approve it?"))
    return false;
  // The fetched text stays in a local until the second Yes, so each earlier return leaves
  // fingerprint empty.
  std::string fetched, error;
  if (!TryFetchSftpHostKeyFingerprint(location, fetched, error)) {
    prompter->ShowError("SFTP Host Key",
                        Trim(error).empty() ? "Could not fetch the SSH host key fingerprint from the server." : error);
    return false;
  }
  if (!prompter->Confirm("Trust SFTP Host Key", "Tarvon fetched this SFTP host key fingerprint for:\r\n\r\n" +
                                                    endpoint + "\r\n" + Join(HostKeyFingerprints(fetched), "\r\n") +
                                                    "\r\n\r\nTrust and save this fingerprint for future connections?"))
    return false;
  fingerprint = fetched;
  return true;
}

bool StoreSftpHostKeyFingerprint(const std::string& locationKey, const std::string& fingerprint) {
  if (Trim(locationKey).empty()) return false;
  TTarvonAppSettings settings;
  if (!SetTransferHostKeyFingerprint(locationKey, Trim(fingerprint), settings)) return false;
  const std::shared_ptr<ISftpHostKeyPrompter> prompter = PrompterNow();
  return prompter && prompter->SaveSettings(settings);
}

bool AskToTrustAndStoreSftpHostKey(const TTransferLocationEntry& location, std::string& fingerprint) {
  fingerprint.clear();
  const std::shared_ptr<ISftpHostKeyPrompter> prompter = PrompterNow();
  if (!prompter) return false;
  bool approved = false;
  std::string answer;
  std::exception_ptr failure;
  const bool ran = prompter->RunOnMainThread([&] {
    try {
      approved = PromptToTrustSftpHostKey(location, answer) && StoreSftpHostKeyFingerprint(location.LocationKey, answer);
    } catch (...) {
      // An exception must not pass through Qt's event loop on the main thread, so it is carried
      // back and thrown again in the asking thread.
      failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
  // approved starts as false, so a job that was handed over but skipped at closing counts as a
  // refusal even when ran is true.
  if (!ran || !approved) return false;
  fingerprint = Trim(answer);
  return true;
}

}  // namespace tarvon::t3

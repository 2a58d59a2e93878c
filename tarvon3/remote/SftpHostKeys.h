#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SftpFingerprintText.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

// The host keys of SFTP locations: fetched with ssh-keyscan (or, for servers
// of old key exchanges only, through ssh itself), fingerprinted with
// ssh-keygen, approved by the person and kept in the location entry. A
// server offers one key per type, and curl and psftp each pick the type they
// prefer (curl ECDSA, psftp Ed25519), so the fetch keeps the fingerprints of
// every type the server shows, separated by blanks, and one approval serves
// both routes. Every SFTP run pins the kept fingerprints, so a server whose
// keys changed is refused until the person clears or replaces them.
namespace tarvon::t3 {

// The person's side of the questions, installed by the main window. Every
// call but RunOnMainThread happens on the main thread.
class ISftpHostKeyPrompter {
public:
  virtual ~ISftpHostKeyPrompter() = default;
  // A Yes/No question; true for Yes.
  virtual bool Confirm(const std::string& title, const std::string& text) = 0;
  virtual void ShowError(const std::string& title, const std::string& text) = 0;
  // The unit's settings after a fingerprint was kept in them: they become
  // the main window's record, which is saved through the window's settings
  // store (merged with what other windows saved) and handed out again.
  // False when they could not be saved.
  virtual bool SaveSettings(const TTarvonAppSettings& settings) = 0;
  // Runs fn on the main thread and waits for it (directly when called
  // there); false when it cannot run any more (the program is closing).
  virtual bool RunOnMainThread(const std::function<void()>& fn) = 0;
};

// Replaces the prompter (null: nobody can be asked, every question is
// declined). Any thread.
void InstallSftpHostKeyPrompter(std::shared_ptr<ISftpHostKeyPrompter> prompter);


// Fetches and fingerprints the server's key. Never throws for a failed run:
// false with one error text. Any thread.
bool TryFetchSftpHostKeyFingerprint(const TTransferLocationEntry& location, std::string& fingerprint,
                                    std::string& errorMessage);
bool TryFetchSftpHostKeyFingerprintViaLegacySsh(const TTransferLocationEntry& location, std::string& fingerprint,
                                                std::string& errorMessage);
bool TryBuildFingerprintFromKnownHostsFile(const std::string& fileName, std::string& fingerprint,
                                           std::string& errorMessage);

// The two questions with the fetch between them; main thread only.
bool PromptToTrustSftpHostKey(const TTransferLocationEntry& location, std::string& fingerprint);
// Keeps the fingerprint in the unit's settings and has the main window save
// them (ISftpHostKeyPrompter::SaveSettings); false for an unknown key, and
// when nobody could save them. Main thread only.
bool StoreSftpHostKeyFingerprint(const std::string& locationKey, const std::string& fingerprint);
// Both of the above as one step on the main thread, from any thread: true
// with the fingerprint when the person approved it and it was stored.
bool AskToTrustAndStoreSftpHostKey(const TTransferLocationEntry& location, std::string& fingerprint);

}  // namespace tarvon::t3

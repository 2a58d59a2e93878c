#pragma once
#include <string>

namespace tarvon {

// Protection of stored secrets (passwords, access keys, API keys, tokens) for
// the current user. A secret is sealed with AES-256-GCM under a random key
// kept in a per-user key file (mode 0600) in the suite's data folder, and
// stored as Base64 text of the sealed blob. The entropy text takes part in the
// seal as associated data: a blob sealed with one entropy never opens with
// another. Sealing the same secret twice gives two different texts.

// The key file: LocalAppDataDir()/Tarvon3/secret-protection.key. Created on
// first use with 32 random bytes, whole before it takes its name, with the
// owner its folder calls for (ItemOwner.h: root working in a person's data
// folder makes it theirs, and uses theirs). A key file of another user is
// never used, nor, run as root, one a person's link leads to that is not
// theirs (RequireLinksOnTheWayMayLead's EError).
std::string SecretKeyFilePath();

// Empty text when the secret is blank after trimming; otherwise the Base64
// text of the blob. Throws EError("Failed to protect secret ...") when the key
// file cannot be made or read.
std::string ProtectSecret(const std::string& secret, const std::string& entropy);
// Empty text when the argument is blank after trimming. Throws EError when the
// text was sealed under another key (another user, another machine) or was
// changed.
std::string UnprotectSecret(const std::string& protectedText, const std::string& entropy);

// The messages of the two failures; callers that must show their own message
// catch EError.
extern const char* const kProtectSecretFailed;
extern const char* const kUnprotectSecretFailed;

}  // namespace tarvon

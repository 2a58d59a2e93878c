#pragma once
#include <string>

namespace tarvon::vr {

// The worker's protection of the S3 keys it stores (tracked sets, credential
// profiles, the mirror settings kept with each version): the suite's secret
// protection (AES-256-GCM under the per-user key file) bound to the worker's
// fixed entropy text. A stored key is the Base64 text of the sealed blob.
// Changing the entropy text makes every stored key unreadable.
extern const char* const kVrSecretEntropy;  // 19 ASCII characters

// "" when the key is blank after trimming; otherwise the protected text (the
// key itself is sealed untrimmed). Throws EError("Failed to protect secret
// with Windows data protection.").
std::string ProtectSecret(const std::string& key);
// "" when the text is blank after trimming. Throws EError("Failed to
// unprotect secret with Windows data protection.") for a text sealed under
// another user's key or another entropy, or changed.
std::string UnprotectSecret(const std::string& protectedText);

// The reading rule of a stored key pair: the protected column when it holds
// text, else the plain column (rows written in clear by other means).
std::string ReadStoredSecret(const std::string& plainValue, const std::string& protectedValue);
// A key counts as stored when either column holds text.
bool HasStoredSecret(const std::string& plainValue, const std::string& protectedValue);

}  // namespace tarvon::vr

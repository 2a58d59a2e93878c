#pragma once
#include <string>

namespace tarvon {

// True when signatureBase64 is a valid Ed25519 signature of message under the
// public key (Base64 of its 32 raw bytes). Anything malformed is simply false.
bool VerifyEd25519(const std::string& publicKeyBase64, const std::string& message,
                   const std::string& signatureBase64);

}  // namespace tarvon

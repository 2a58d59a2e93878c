/*
 * Decodes a Base64 key and signature, checks their raw sizes, and hands both with the message to
 * OpenSSL's one-shot verification; the first step that fails ends it with false.
 */
#include "Ed25519.h"

#include "Base64.h"
#include "Strings.h"

#include <memory>
#include <openssl/evp.h>

namespace tarvon {

bool VerifyEd25519(const std::string& publicKeyBase64, const std::string& message,
                   const std::string& signatureBase64) {
  std::string key, signature;
  if (!TryBase64DecodeStrict(Trim(publicKeyBase64), key) || key.size() != 32) return false;
  if (!TryBase64DecodeStrict(Trim(signatureBase64), signature) || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                  key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so the digest argument must stay null.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // 1 alone means verified: 0 is a mismatch and a negative value an error, which a plain truth
  // test would accept.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace tarvon

/*
 * Generates a throwaway Ed25519 key pair with OpenSSL and hands out its public half and its
 * signatures as Base64 text, so a test can play the signing side without a stored key.
 */
#pragma once
#include <openssl/evp.h>

#include <string>

#include "base/Base64.h"

namespace tarvon::test {

// A fresh Ed25519 key pair: the maker's signing key in these tests.
class TSigner {
public:
  TSigner() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &FKey);
    EVP_PKEY_CTX_free(ctx);
  }
  ~TSigner() { EVP_PKEY_free(FKey); }
  // The destructor frees the raw key pointer, so a copied object would free the same key twice.
  TSigner(const TSigner&) = delete;
  TSigner& operator=(const TSigner&) = delete;
  std::string PublicKey() const {
    unsigned char raw[32];
    std::size_t length = sizeof raw;
    EVP_PKEY_get_raw_public_key(FKey, raw, &length);
    return tarvon::Base64Encode(std::string(reinterpret_cast<char*>(raw), length));
  }
  std::string Sign(const std::string& message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so the digest argument stays null and the whole message goes
    // through one EVP_DigestSign call.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, FKey);
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return tarvon::Base64Encode(std::string(reinterpret_cast<char*>(signature), length));
  }

private:
  EVP_PKEY* FKey = nullptr;
};

}  // namespace tarvon::test

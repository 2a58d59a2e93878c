/*
 * Passes one fixed entropy text to the suite's secret protection for both sealing and unsealing,
 * and chooses between a row's sealed and clear columns when a stored key is read.
 */
#include "VrHostSecretProtector.h"

#include "base/SecretProtection.h"
#include "base/Strings.h"

#include <string_view>

namespace tarvon::vr {

const char* const kVrSecretEntropy = "VorrelWorker/keys.1";
static_assert(std::string_view("VorrelWorker/keys.1").size() == 19);

std::string ProtectSecret(const std::string& key) { return tarvon::ProtectSecret(key, kVrSecretEntropy); }

std::string UnprotectSecret(const std::string& protectedText) {
  return tarvon::UnprotectSecret(protectedText, kVrSecretEntropy);
}

std::string ReadStoredSecret(const std::string& plainValue, const std::string& protectedValue) {
  // A sealed value that fails to unseal throws from here; the plain column is not tried instead.
  if (!Trim(protectedValue).empty()) return UnprotectSecret(protectedValue);
  return plainValue;
}

bool HasStoredSecret(const std::string& plainValue, const std::string& protectedValue) {
  return !Trim(protectedValue).empty() || !Trim(plainValue).empty();
}

}  // namespace tarvon::vr

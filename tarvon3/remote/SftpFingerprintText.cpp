/*
 * Picks "SHA256:" fingerprints out of ssh-keygen output or a kept setting by searching for that
 * prefix and cutting at the next blank or line end.
 */
#include "SftpFingerprintText.h"

#include "base/Strings.h"

#include <algorithm>

namespace tarvon::t3 {

std::string ParseSha256Fingerprint(const std::string& text) {
  const auto start = text.find("SHA256:");
  if (start == std::string::npos) return "";
  const auto end = text.find_first_of("\t\n\r ", start + 7);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<std::string> HostKeyFingerprints(const std::string& text) {
  std::vector<std::string> fingerprints;
  // Moving on by the 7 characters of the prefix keeps the search from finding the same match
  // again.
  for (std::size_t at = text.find("SHA256:"); at != std::string::npos; at = text.find("SHA256:", at + 7)) {
    const std::string one = ParseSha256Fingerprint(text.substr(at));
    if (std::find(fingerprints.begin(), fingerprints.end(), one) == fingerprints.end()) fingerprints.push_back(one);
  }
  if (fingerprints.empty() && !Trim(text).empty()) fingerprints.push_back(Trim(text));
  return fingerprints;
}

}  // namespace tarvon::t3

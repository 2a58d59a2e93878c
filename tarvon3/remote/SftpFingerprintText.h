#pragma once
#include <string>
#include <vector>

// The text of SFTP host key fingerprints as ssh-keygen prints them and as a
// location keeps them (several, separated by blanks). Pure computations.
namespace tarvon::t3 {

// "SHA256:" and the digest after it, up to a blank, tab or line end; empty
// when the text holds none.
std::string ParseSha256Fingerprint(const std::string& text);
// Every fingerprint of a kept text: each "SHA256:" one, in order, without
// repeats; when it holds none, the trimmed text as one fingerprint of another
// form psftp reads (none when it is empty).
std::vector<std::string> HostKeyFingerprints(const std::string& text);

}  // namespace tarvon::t3

#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarvon {

// Called after each block with the bytes read so far; false stops the read.
using TDigestProgress = std::function<bool(std::uint64_t bytesDone)>;

// The SHA-256 of a file's bytes as 64 hexadecimal digits (upper or lower
// case). Reads in blocks of 65536 bytes into one buffer; libcrypto's SHA-256
// uses the processor's SHA instructions where it has them. Throws EError:
// "Cannot read <path>: <reason>" when the file cannot be opened or read,
// "Operation cancelled." when progress returned false. Any thread.
std::string Sha256HexOfFile(const std::string& path, bool upperCase = false, const TDigestProgress& progress = {});
// The SHA-256 of bytes held in memory, lower-case hexadecimal.
std::string Sha256HexOfBytes(std::string_view bytes);
// A digest's bytes as two hexadecimal digits each.
std::string DigestHex(const unsigned char* digest, unsigned int length, bool upperCase = false);

}  // namespace tarvon

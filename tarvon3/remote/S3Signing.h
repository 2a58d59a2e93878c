#pragma once
#include <string>
#include <utility>
#include <vector>

#include "tarvon3/workspace/TarvonAppSettings.h"

// Request addressing and AWS Signature Version 4 for S3-compatible stores.
// Everything here is a pure function of its arguments (the clock is read by
// the caller), so any thread may call it.
namespace tarvon::t3 {

using THeaderList = std::vector<std::pair<std::string, std::string>>;

// SHA-256 of the empty body.
extern const char* const EmptySha256Hex;

// The URI encoding Signature Version 4 prescribes: UTF-8 bytes, unreserved
// ASCII kept ("/" too when keepSlash), everything else as %XX upper case.
std::string S3RequestEncode(const std::string& text, bool keepSlash);
// "/" + the key encoded with "/" kept.
std::string S3ObjectPath(const std::string& objectKey);
// Name=value pairs, both encoded, sorted by name, joined with "&".
std::string S3CanonicalQuery(THeaderList parameters);

// "https://" put in front when the trimmed text is not empty and has no "://".
std::string LooksLikeEndpoint(const std::string& text);
// LooksLikeEndpoint of the entry's endpoint without trailing "/".
std::string EndpointBaseUrl(const TS3LocationEntry& location);
// The Host header and signed host: the endpoint's host (prefixed with the
// bucket in virtual-host style), with ":port" unless the port is 80 or 443.
// An endpoint given by its IP address always addresses its buckets by path:
// no name can go in front of an address.
std::string EndpointHost(const std::string& endpointUrl, bool usePathStyle, const std::string& bucket);
// The full URL of a request for the object path ("/" for listings).
std::string BuildRequestUrl(const TS3LocationEntry& location, const std::string& objectPath,
                            const std::string& canonicalQuery);

// "20240131T235959Z" of a UTC time in seconds since the epoch.
std::string DateToAmz(long long unixSeconds);

std::string Sha256Hex(const std::string& bytes);
std::string HmacSha256(const std::string& key, const std::string& text);
std::string SigningKey(const std::string& secretKey, const std::string& dateStamp, const std::string& region,
                       const std::string& service);

struct TS3Signature {
  std::string CanonicalRequest;
  std::string StringToSign;
  // Host, x-amz-content-sha256, x-amz-date, Authorization and the extra
  // headers, to be sent as they stand.
  THeaderList Headers;
};

// Signs one request. objectPath and canonicalQuery are as sent; extraHeaders
// are signed and sent (host, x-amz-content-sha256 and x-amz-date among them
// are ignored). amzDate is DateToAmz of the moment of sending.
TS3Signature SignS3Request(const TS3LocationEntry& location, const std::string& method, const std::string& objectPath,
                           const std::string& canonicalQuery, const std::string& payloadHash,
                           const THeaderList& extraHeaders, const std::string& amzDate);

}  // namespace tarvon::t3

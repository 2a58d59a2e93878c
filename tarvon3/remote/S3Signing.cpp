/*
 * Turns a location's settings, an object path and a query into the address of an S3 request and
 * the Signature Version 4 headers that go with it. The key and the query are encoded first, and
 * the same two strings then go to BuildRequestUrl and SignS3Request, since the server works out
 * the signature again from what it receives. Both decide from the parsed endpoint whether the
 * bucket goes into the path or in front of the host; changing one of them alone makes the
 * signature fail.
 */
#include "S3Signing.h"

#include "base/Strings.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QUrl>
#include <algorithm>
#include <arpa/inet.h>
#include <ctime>

namespace tarvon::t3 {

const char* const EmptySha256Hex = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

namespace {

// The length is passed on, so a raw digest holding zero bytes comes through whole.
QByteArray Bytes(const std::string& text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }
std::string Text(const QByteArray& bytes) { return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())); }

struct TEndpointParts {
  std::string Scheme, Host, Path;
  int Port = -1;
};

// A bare host gets its scheme first, because QUrl would otherwise not find the host in it.
// "localhost:9000/s3/" gives the scheme https, the host localhost, the port 9000 and the path
// "/s3"; without a port, Port stays -1.
TEndpointParts ParseEndpoint(const std::string& endpoint) {
  const QUrl url(QString::fromStdString(LooksLikeEndpoint(endpoint)));
  TEndpointParts parts;
  parts.Scheme = url.scheme().toStdString();
  parts.Host = url.host(QUrl::FullyEncoded).toStdString();
  // An IPv6 host as a URL and the Host header write it ("[::1]"): QUrl
  // gives it without its brackets.
  if (parts.Host.find(':') != std::string::npos) parts.Host = "[" + parts.Host + "]";
  parts.Port = url.port(-1);
  parts.Path = url.path(QUrl::FullyEncoded).toStdString();
  while (!parts.Path.empty() && parts.Path.back() == '/') parts.Path.pop_back();
  return parts;
}

// An endpoint given by its address ("127.0.0.1", "[::1]") names no host a
// bucket's name can go in front of ("media.127.0.0.1" is no address, and
// curl and Qt refuse "media.[::1]"): its buckets are addressed by path,
// whatever the location's box says.
bool IsAddressHost(const std::string& host) {
  if (host.find(':') != std::string::npos) return true;
  in_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

bool UsesPathStyle(const TS3LocationEntry& location) {
  return location.UsePathStyle || IsAddressHost(ParseEndpoint(location.Endpoint).Host);
}

// The absolute path of the URL exactly as BuildRequestUrl sends it.
std::string CanonicalUri(const TS3LocationEntry& location, const std::string& objectPath) {
  // In virtual-host style the bucket is in the host, so the path is the object's alone. In path
  // style, with the bucket "media" and an endpoint path of "/s3", "/a.txt" becomes
  // "/s3/media/a.txt".
  if (!UsesPathStyle(location)) return objectPath;
  return ParseEndpoint(location.Endpoint).Path + "/" + S3RequestEncode(Trim(location.Bucket), false) + objectPath;
}

}  // namespace

std::string S3RequestEncode(const std::string& text, bool keepSlash) { return UriEncode(text, keepSlash); }

std::string S3ObjectPath(const std::string& objectKey) { return "/" + S3RequestEncode(objectKey, true); }

std::string S3CanonicalQuery(THeaderList parameters) {
  // Pairs compare by name and then by value, so a repeated name gets a fixed order too. prefix=a/b
  // and list-type=2 give "list-type=2&prefix=a%2Fb"; an empty value still leaves its "=".
  std::sort(parameters.begin(), parameters.end());
  std::vector<std::string> parts;
  for (const auto& [name, value] : parameters)
    parts.push_back(S3RequestEncode(name, false) + "=" + S3RequestEncode(value, false));
  return Join(parts, "&");
}

std::string LooksLikeEndpoint(const std::string& text) {
  std::string t = Trim(text);
  if (!t.empty() && !ContainsIgnoreCase(t, "://")) t = "https://" + t;
  return t;
}

std::string EndpointBaseUrl(const TS3LocationEntry& location) {
  std::string base = LooksLikeEndpoint(location.Endpoint);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string EndpointHost(const std::string& endpointUrl, bool usePathStyle, const std::string& bucket) {
  const TEndpointParts parts = ParseEndpoint(endpointUrl);
  // The address test is repeated here because usePathStyle carries only the setting, not what the
  // form of the endpoint demands.
  std::string host = usePathStyle || IsAddressHost(parts.Host) ? parts.Host : Trim(bucket) + "." + parts.Host;
  if (parts.Port > 0 && parts.Port != 80 && parts.Port != 443) host += ":" + std::to_string(parts.Port);
  return host;
}

std::string BuildRequestUrl(const TS3LocationEntry& location, const std::string& objectPath,
                            const std::string& canonicalQuery) {
  std::string url;
  if (UsesPathStyle(location)) {
    url = EndpointBaseUrl(location) + "/" + S3RequestEncode(Trim(location.Bucket), false) + objectPath;
  } else {
    const TEndpointParts parts = ParseEndpoint(location.Endpoint);
    url = parts.Scheme + "://" + Trim(location.Bucket) + "." + parts.Host;
    if (parts.Port > 0) url += ":" + std::to_string(parts.Port);
    url += objectPath;
  }
  if (!canonicalQuery.empty()) url += "?" + canonicalQuery;
  return url;
}

std::string DateToAmz(long long unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char buffer[20];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &utc);
  return buffer;
}

std::string Sha256Hex(const std::string& bytes) {
  return Text(QCryptographicHash::hash(Bytes(bytes), QCryptographicHash::Sha256).toHex());
}

// Returns the 32 raw bytes of the digest, not hex, since SigningKey feeds them back as the next
// key. Qt takes the message first and the key second, the reverse of the order here.
std::string HmacSha256(const std::string& key, const std::string& text) {
  return Text(QMessageAuthenticationCode::hash(Bytes(text), Bytes(key), QCryptographicHash::Sha256));
}

std::string SigningKey(const std::string& secretKey, const std::string& dateStamp, const std::string& region,
                       const std::string& service) {
  // Each digest is the key of the next step, so the order of date, region and service is fixed by
  // the standard; another order gives a key the server does not arrive at. The result holds for
  // one day, region and service.
  std::string key = HmacSha256("AWS4" + secretKey, dateStamp);
  key = HmacSha256(key, region);
  key = HmacSha256(key, service);
  return HmacSha256(key, "aws4_request");
}

TS3Signature SignS3Request(const TS3LocationEntry& location, const std::string& method, const std::string& objectPath,
                           const std::string& canonicalQuery, const std::string& payloadHash,
                           const THeaderList& extraHeaders, const std::string& amzDate) {
  const std::string host = EndpointHost(location.Endpoint, location.UsePathStyle, location.Bucket);
  const std::string region = Trim(location.Region);
  // "20240131T235959Z" gives "20240131"; the scope and the key must carry the same day as
  // x-amz-date.
  const std::string dateStamp = amzDate.substr(0, 8);
  TS3Signature result;
  result.Headers = {{"Host", host}, {"x-amz-content-sha256", payloadHash}, {"x-amz-date", amzDate}};

  // Signature Version 4 wants the headers sorted by lower-case name; host and
  // x-amz-content-sha256 always sort first and x-amz-date last of ours, and
  // extra headers are sorted among them.
  std::vector<std::pair<std::string, std::string>> signedHeaders = {{"host", ToLowerAscii(host)},
                                                                    {"x-amz-content-sha256", payloadHash},
                                                                    {"x-amz-date", amzDate}};
  for (const auto& [rawName, rawValue] : extraHeaders) {
    const std::string name = ToLowerAscii(Trim(rawName));
    // The three headers set above keep their values; letting one in again would sign and send it
    // twice.
    if (name.empty() || name == "host" || name == "x-amz-content-sha256" || name == "x-amz-date") continue;
    signedHeaders.emplace_back(name, Trim(rawValue));
    result.Headers.emplace_back(rawName, Trim(rawValue));
  }
  std::stable_sort(signedHeaders.begin(), signedHeaders.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string canonicalHeaders, names;
  for (const auto& [name, value] : signedHeaders) {
    canonicalHeaders += name + ":" + value + "\n";
    names += (names.empty() ? "" : ";") + name;
  }
  // canonicalHeaders ends its last line itself, so the "\n" after it makes the empty line the
  // standard wants before the list of names.
  result.CanonicalRequest = ToUpperAscii(method) + "\n" + CanonicalUri(location, objectPath) + "\n" + canonicalQuery +
                            "\n" + canonicalHeaders + "\n" + names + "\n" + payloadHash;
  const std::string scope = dateStamp + "/" + region + "/s3/aws4_request";
  result.StringToSign = "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" + Sha256Hex(result.CanonicalRequest);
  const std::string key = SigningKey(Trim(location.SecretKey), dateStamp, region, "s3");
  const std::string signature =
      Text(QByteArray::fromStdString(HmacSha256(key, result.StringToSign)).toHex());
  // Added after the signature is made, so Authorization is not among the signed names. The scope
  // has to be the one inside StringToSign, since the server derives its key from it.
  result.Headers.emplace_back("Authorization", "AWS4-HMAC-SHA256 Credential=" + Trim(location.AccessKey) + "/" +
                                                   scope + ", SignedHeaders=" + names + ", Signature=" + signature);
  return result;
}

}  // namespace tarvon::t3

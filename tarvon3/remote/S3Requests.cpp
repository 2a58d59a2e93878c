/*
 * Turns listings, downloads, uploads, deletes and copies into signed HTTP requests, and the XML
 * answers into object lists. Each operation fills a TCall and hands it to Send, which signs and
 * runs it and throws for a status the operation did not accept; accepted refusals such as 412 come
 * back for the operation to interpret. Listings go through ListPages, which fetches and parses one
 * page at a time and passes it to the caller's lambda. No state is shared between calls.
 */
#include "S3Requests.h"

#include "S3Signing.h"
#include "base/Errors.h"
#include "base/FileDigest.h"
#include "base/FileIo.h"
#include "base/HttpsClient.h"
#include "base/ItemIdentity.h"
#include "base/PartFile.h"
#include "base/ServiceText.h"
#include "base/Strings.h"

#include <QCryptographicHash>
#include <QFile>
#include <QXmlStreamReader>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <functional>
#include <initializer_list>

namespace tarvon::t3 {

namespace {

// A stalled store must not hold a pane or a task for ever; the limit is on
// silence, not on the length of a transfer.
constexpr int kSilenceLimitSeconds = 60;

struct TCall {
  std::string Method;
  std::string ObjectPath;
  std::string Query;
  // Only UploadFileToObject replaces this default. The other requests, the copy's PUT among them,
  // set no UploadFile and so send no body.
  std::string PayloadHash = EmptySha256Hex;
  THeaderList ExtraHeaders;
  std::string UploadFile;  // body of a PUT; none when empty
  std::string OutputFile;  // where the answer body streams; collected when empty
};

std::string CurrentAmzDate() { return DateToAmz(static_cast<long long>(std::time(nullptr))); }

// The S3 error code of an error document, for the failure message.
std::string ErrorCodeOf(const QByteArray& body) {
  QXmlStreamReader xml(body);
  while (xml.readNextStartElement()) {
    if (xml.name().compare(QLatin1String("Code"), Qt::CaseInsensitive) == 0)
      return ServiceMessageText(xml.readElementText().toStdString());
  }
  return "";
}

// curl sends the path exactly as it was signed: a key may hold "." and ".."
// segments, which an URL layer that resolves them would turn into another
// object's path. A body streams from and to files, never through memory.
THttpsResponse Send(const TS3LocationEntry& location, const TCall& call, std::initializer_list<int> accepted,
                    const std::string& failurePrefix) {
  // ObjectPath and Query go both into the signature and into the URL below; they must be the same
  // strings in both, or the store computes another signature and refuses the request. ExtraHeaders
  // reach the request only through signature.Headers, so conditions such as if-match have to be in
  // the call before it is signed.
  const TS3Signature signature = SignS3Request(location, call.Method, call.ObjectPath, call.Query, call.PayloadHash,
                                               call.ExtraHeaders, CurrentAmzDate());
  THttpsRequest request;
  request.Method = call.Method;
  request.Url = BuildRequestUrl(location, call.ObjectPath, call.Query);
  request.AllowPlainHttp = true;
  request.Headers = signature.Headers;
  request.IdleTimeoutSeconds = kSilenceLimitSeconds;
  request.UploadFile = call.UploadFile;
  request.OutputFile = call.OutputFile;
  THttpsResponse answer;
  try {
    answer = SendHttps(request);
  } catch (const EError& e) {
    throw EError(failurePrefix + e.what());
  }
  // Accepted does not mean successful: an operation that lists 412 or 404 gets that answer back
  // and must look at StatusCode itself.
  for (int status : accepted)
    if (status == answer.StatusCode) return answer;
  // An error answer streamed into the download's file is looked into only
  // when it has an error document's size.
  const std::string body = call.OutputFile.empty() || !FileExists(call.OutputFile)
                               ? answer.Body
                               : ReadFileIfAtMost(call.OutputFile, kServiceErrorBodyMaxBytes).Bytes;
  // A body without a readable code gives an empty string, and the message then names the status
  // alone.
  const std::string code = ErrorCodeOf(QByteArray::fromStdString(body));
  throw EError(failurePrefix + "the server answered with status " + std::to_string(answer.StatusCode) +
               (code.empty() ? "" : " (" + code + ")") + ".");
}

// One element of the listing document: its name and text, and for a
// container its children's names and texts.
struct TXmlChild {
  QString Name;
  std::string Text;
  std::vector<std::pair<QString, std::string>> Children;
  // The first child of that name wins, and a missing one reads as an empty string. A listing entry
  // without Size therefore ends up with size -1, and one without ETag with an empty ETag.
  std::string Child(const char* name) const {
    for (const auto& [n, t] : Children)
      if (n.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return t;
    return "";
  }
  bool Is(const char* name) const { return Name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; }
};

// Reads two levels below the root: each child of the root becomes a TXmlChild, and that element's
// own children become name and text pairs. Anything nested deeper is skipped. Malformed or cut-off
// XML throws, so a partial page is not taken for a whole one.
std::vector<TXmlChild> ReadListingDocument(const QByteArray& body) {
  QXmlStreamReader xml(body);
  std::vector<TXmlChild> children;
  if (!xml.readNextStartElement()) {
    if (xml.hasError()) throw EError(xml.errorString().toStdString());
    return children;
  }
  while (xml.readNextStartElement()) {
    TXmlChild child;
    child.Name = xml.name().toString();
    QString text;
    // readElementText consumes a nested element up to and including its end tag, so an EndElement
    // seen by this loop is the end of the child itself. A parse error also makes atEnd true; the
    // check after the outer loop then reports it.
    while (!xml.atEnd()) {
      const auto token = xml.readNext();
      if (token == QXmlStreamReader::Characters) {
        text += xml.text();
      } else if (token == QXmlStreamReader::StartElement) {
        const QString name = xml.name().toString();
        // A key is carried as the store lists it: "dir " and "dir" are two objects.
        const QString value = xml.readElementText(QXmlStreamReader::SkipChildElements);
        const bool exact = name.compare(QLatin1String("Key"), Qt::CaseInsensitive) == 0 ||
                           name.compare(QLatin1String("Prefix"), Qt::CaseInsensitive) == 0;
        child.Children.emplace_back(name, (exact ? value : value.trimmed()).toStdString());
      } else if (token == QXmlStreamReader::EndElement) {
        break;
      }
    }
    child.Text = text.trimmed().toStdString();
    children.push_back(std::move(child));
  }
  if (xml.hasError()) throw EError(xml.errorString().toStdString());
  return children;
}

std::int64_t S3SizeOf(const std::string& text) {
  if (text.empty()) return -1;
  try {
    std::size_t used = 0;
    const long long value = std::stoll(text, &used);
    // The whole text must be a number: "12x" stops after 2 of 3 characters and gives -1, not 12.
    // Text without digits or out of range makes stoll throw, which also ends in -1.
    return used == text.size() ? value : -1;
  } catch (...) {
    return -1;
  }
}

// Cuts by length and does not compare the text, relying on the store to return only keys under the
// requested prefix. With the base "team/", "team/a.txt" becomes "a.txt" and "team/" becomes empty.
std::string AfterBase(const std::string& key, const std::string& basePrefix) {
  return key.size() >= basePrefix.size() ? key.substr(basePrefix.size()) : std::string();
}

// Walks the pages of a listing; onPage sees each page's document.
void ListPages(const TS3LocationResolved& resolved, const std::string& logicalPrefix, bool oneLevel,
               const std::function<void(const std::vector<TXmlChild>&)>& onPage) {
  // The base prefix confines the listing to the configured part of the bucket; callers pass and
  // receive names relative to it.
  const std::string fullPrefix = resolved.BasePrefix + logicalPrefix;
  std::string token;
  for (;;) {
    // The parameters are built anew for each page, because a continuation request must repeat the
    // same prefix and delimiter beside its token.
    THeaderList parameters = {{"list-type", "2"}};
    if (oneLevel) parameters.emplace_back("delimiter", "/");
    if (!fullPrefix.empty()) parameters.emplace_back("prefix", fullPrefix);
    if (!token.empty()) parameters.emplace_back("continuation-token", token);
    TCall call;
    call.Method = "GET";
    call.ObjectPath = "/";
    call.Query = S3CanonicalQuery(parameters);
    const THttpsResponse answer = Send(resolved.Location, call, {200}, "Could not list S3 location: ");
    const std::vector<TXmlChild> document = ReadListingDocument(QByteArray::fromStdString(answer.Body));
    onPage(document);
    bool truncated = false;
    // The old token is already in the request just answered. Clearing it means that a page without
    // a token of its own ends the loop instead of fetching the same page again.
    token.clear();
    for (const TXmlChild& child : document) {
      if (child.Is("IsTruncated")) truncated = EqualsIgnoreCase(child.Text, "true");
      if (child.Is("NextContinuationToken")) token = child.Text;
    }
    if (!truncated || token.empty()) return;
  }
}

std::string CollapseSlashes(std::string text) {
  // Backslashes are turned first, so the steps below treat them like typed slashes: "\a\\b"
  // becomes "/a//b", then "a//b", then "a/b". The last step is a loop because one pass over a
  // longer run of slashes can leave a double one behind.
  text = ReplaceAll(Trim(text), "\\", "/");
  while (!text.empty() && text.front() == '/') text.erase(0, 1);
  while (text.find("//") != std::string::npos) text = ReplaceAll(text, "//", "/");
  return text;
}

std::string FileNameOf(const std::string& path) { return SanitizeUtf8(LeafName(path)); }

}  // namespace

// Text made only of slashes or blanks becomes empty and stays so, which stands for the top of the
// bucket; "photos" becomes "photos/".
std::string NormalizeLogicalPrefix(const std::string& prefix) {
  std::string text = CollapseSlashes(prefix);
  if (!text.empty() && text.back() != '/') text += '/';
  return text;
}

std::string NormalizeLogicalKey(const std::string& key) { return CollapseSlashes(key); }

std::string ExactFolderPrefix(const std::string& prefix) {
  return prefix.empty() || prefix.back() == '/' ? prefix : prefix + "/";
}

void ListObjectsPage(const TS3LocationResolved& resolved, const std::string& prefix, std::vector<std::string>& folders,
                     TS3ObjectInfoArray& objects) {
  folders.clear();
  objects.clear();
  const std::string logicalPrefix = ExactFolderPrefix(prefix);
  // The lambda runs once for each page and adds to the caller's two lists, so the duplicate check
  // for folders covers all pages and not just the current one. If a later page fails, the
  // exception leaves the entries of the earlier pages in the lists.
  ListPages(resolved, logicalPrefix, true, [&](const std::vector<TXmlChild>& document) {
    for (const TXmlChild& child : document) {
      if (child.Is("CommonPrefixes")) {
        const std::string folder = AfterBase(child.Child("Prefix"), resolved.BasePrefix);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
      } else if (child.Is("Contents")) {
        const std::string key = AfterBase(child.Child("Key"), resolved.BasePrefix);
        // The comparison with logicalPrefix matters at the top level, where the marker of the base
        // prefix itself becomes an empty key, which the test for a final "/" would miss.
        if (key == logicalPrefix || EndsWith(key, "/")) continue;
        objects.push_back({key, ExtractFileName(key), S3SizeOf(child.Child("Size")), child.Child("LastModified"),
                         child.Child("ETag")});
      }
    }
  });
}

TS3ObjectInfoArray ListObjectsFlat(const TS3LocationResolved& resolved, const std::string& prefix) {
  return ListObjectsStartingWith(resolved, ExactFolderPrefix(prefix));
}

TS3ObjectInfoArray ListObjectsStartingWith(const TS3LocationResolved& resolved, const std::string& start) {
  TS3ObjectInfoArray objects;
  ListPages(resolved, start, false, [&](const std::vector<TXmlChild>& document) {
    for (const TXmlChild& child : document) {
      if (!child.Is("Contents")) continue;
      const std::string key = AfterBase(child.Child("Key"), resolved.BasePrefix);
      // An empty key is the marker object of the base prefix itself, which has no logical name to
      // return.
      if (key.empty()) continue;
      objects.push_back({key, ExtractFileName(key), S3SizeOf(child.Child("Size")), child.Child("LastModified"),
                         child.Child("ETag")});
    }
  });
  return objects;
}

void DownloadObjectToFile(const TS3LocationResolved& resolved, const std::string& objectKey,
                          const std::string& targetFile, bool mayReplace) {
  const std::string folder = ExtractFileDir(ExpandFileName(targetFile));
  if (!ForceDirectories(folder)) throw EError("Cannot create folder " + folder + ": " + std::strerror(errno));
  // The target's identity is taken before the transfer starts, so that a change made to the file
  // during the download can be noticed. Without mayReplace the part gets an empty identity.
  TPartFile part(targetFile, mayReplace ? LocalItemIdentity(targetFile) : TItemIdentity{});
  DownloadObjectToPart(resolved, objectKey, part);
}

void DownloadObjectToPart(const TS3LocationResolved& resolved, const std::string& objectKey, TPartFile& part) {
  TCall call;
  call.Method = "GET";
  call.ObjectPath = S3ObjectPath(objectKey);
  call.OutputFile = part.PathToWrite();
  // Send throws for any status but 200, so Commit is reached only after a successful answer and an
  // error document is not given the target's name.
  Send(resolved.Location, call, {200}, "Could not download S3 object: ");
  part.Commit();
}

bool UploadFileToObject(const TS3LocationResolved& resolved, const std::string& localFile,
                        const std::string& objectKey, bool onlyIfFree, const std::string& etagAsRead) {
  TCall call;
  call.Method = "PUT";
  call.ObjectPath = S3ObjectPath(objectKey);
  // By the path's bytes: a folder above the file may have a name that is not UTF-8.
  call.PayloadHash = Sha256HexOfFile(localFile);
  call.UploadFile = localFile;
  if (onlyIfFree) call.ExtraHeaders.push_back({"if-none-match", "*"});
  if (!etagAsRead.empty()) call.ExtraHeaders.push_back({"if-match", etagAsRead});
  const std::string failure = "Could not upload \"" + FileNameOf(localFile) + "\" to S3: ";
  // Without a condition there is no refusal to interpret, so everything but 200 is left to Send to
  // throw.
  if (!onlyIfFree && etagAsRead.empty()) {
    Send(resolved.Location, call, {200}, failure);
    return true;
  }
  // An empty etagAsRead here means that onlyIfFree is set, since the case with neither has
  // returned. When both are given, both headers are sent and the code further down handles the
  // answer, so a 412 then returns false instead of throwing ETargetExists.
  if (etagAsRead.empty()) {
    // 412: the key is taken (a store that ignores the condition answers 200).
    if (Send(resolved.Location, call, {200, 412}, failure).StatusCode == 412) throw ETargetExists(objectKey);
    return true;
  }
  // 412: the key holds another object than the one read; 404 "NoSuchKey": it
  // holds none now; 409: another write to the key is under way. A store
  // that ignores the condition answers 200.
  const THttpsResponse answer = Send(resolved.Location, call, {200, 404, 409, 412}, failure);
  // A 404 can also mean that something other than the key is missing, such as the bucket
  // ("NoSuchBucket"). Only "NoSuchKey" counts as a changed target and gives false; the rest is
  // thrown as a failure.
  if (answer.StatusCode == 404) {
    const std::string code = ErrorCodeOf(QByteArray::fromStdString(answer.Body));
    if (code != "NoSuchKey")
      throw EError(failure + "the server answered with status 404" + (code.empty() ? "" : " (" + code + ")") + ".");
  }
  return answer.StatusCode == 200;
}

bool DeleteObject(const TS3LocationResolved& resolved, const std::string& objectKey, const std::string& etagAsRead) {
  TCall call;
  call.Method = "DELETE";
  call.ObjectPath = S3ObjectPath(objectKey);
  if (!etagAsRead.empty()) call.ExtraHeaders = {{"if-match", etagAsRead}};
  // Send has already thrown for statuses outside the list, so the comparison separates a refused
  // condition from a delete that went through or found nothing.
  return Send(resolved.Location, call, {200, 204, 404, 412}, "Could not delete S3 object: ").StatusCode != 412;
}

bool CopyObjectToObject(const TS3LocationResolved& resolved, const std::string& sourceKey,
                        const std::string& targetKey, bool onlyIfFree, const std::string& sourceETag) {
  TCall call;
  call.Method = "PUT";
  call.ObjectPath = S3ObjectPath(targetKey);
  // The source is named in a header by bucket and encoded key, and the request's own path is the
  // target. Both lie in the same location, since only one is passed in.
  call.ExtraHeaders = {{"x-amz-copy-source", "/" + Trim(resolved.Location.Bucket) + "/" + S3RequestEncode(sourceKey, true)}};
  if (onlyIfFree) call.ExtraHeaders.push_back({"if-none-match", "*"});
  if (!sourceETag.empty()) call.ExtraHeaders.push_back({"x-amz-copy-source-if-match", sourceETag});
  // Either condition can cause the 412, the taken target or the changed source, and the result
  // does not tell which.
  return Send(resolved.Location, call, {200, 412}, "Could not copy S3 object: ").StatusCode != 412;
}

TItemIdentity ObjectIdentity(const TS3ObjectInfo& object) {
  return ListedItemIdentity(false, false, object.Size, object.ModifiedAt, object.ETag);
}

}  // namespace tarvon::t3

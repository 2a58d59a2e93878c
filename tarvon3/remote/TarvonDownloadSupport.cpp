#include "TarvonDownloadSupport.h"

#include "TransferTools.h"
#include "base/AddressPasswords.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/ItemIdentity.h"
#include "base/LocalNames.h"
#include "base/PartFile.h"
#include "base/PercentEscapes.h"
#include "base/Strings.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::t3 {

namespace {

constexpr int kRedirectLimit = 10;
// How often a transfer looks whether it is to stop (a cancel, or a server
// silent for the stall limit, TransferTools.h) while nothing arrives: a
// server that sends nothing brings no block to look at.
constexpr int kLookEveryMs = 100;
// What the network layer may hold of a body before it is written: without a
// bound it reads ahead as fast as the server sends and keeps the rest in
// memory, up to the whole file.
constexpr qint64 kReadBufferBytes = 256 * 1024;
const char* const kRenameFailed = "The download completed, but the file could not be renamed.";

// Also the control characters: a name with a line break made a file named with it.
std::string ReplaceUnsafeNameCharacters(const std::string& text) {
  std::string name = ReplaceControlCharacters(text);
  for (char& c : name)
    if (std::strchr("\"*/:<>?\\|", c)) c = '_';
  return name;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string UrlDecodeBasic(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return SanitizeUtf8(out);
}

std::string UrlDecodePathSegment(const std::string& text) { return SanitizeUtf8(PercentDecodeBytes(text)); }

std::string ExtractDispositionParameter(const std::string& value, const std::string& name) {
  const std::string lower = ToLowerAscii(value);
  const std::string wanted = ToLowerAscii(name) + "=";
  std::size_t at = 0;
  // "filename=" must not match inside "filename*=" and the other way round.
  for (;;) {
    at = lower.find(wanted, at);
    if (at == std::string::npos) return "";
    if (at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ' || lower[at - 1] == '\t') break;
    ++at;
  }
  std::size_t start = at + wanted.size();
  if (start < value.size() && (value[start] == '"' || value[start] == '\'')) {
    const char quote = value[start];
    const std::size_t end = value.find(quote, start + 1);
    return value.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
  }
  const std::size_t end = value.find(';', start);
  return Trim(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

std::string TrimMatchingQuotes(const std::string& text) {
  std::string t = Trim(text);
  if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front()) t = t.substr(1, t.size() - 2);
  return t;
}

bool SameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
         a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(a.scheme() == "https" ? 443 : 80) ==
                                                                      b.port(b.scheme() == "https" ? 443 : 80);
}

// "host:port" of the server a request goes to, as a message names it.
std::string ServerOf(const QUrl& url) {
  std::string host = url.host().toStdString();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(url.port(url.scheme() == "https" ? 443 : 80));
}

struct TTransfer {
  bool Ok = false;
  bool Cancelled = false;
  // The server refused the request for want of a sign-in (401, 403, or the
  // client's own authentication error): told by the answer itself, never by
  // the words of a message, which may name an address or port holding "401".
  bool SignInRefused = false;
  std::string Message;
  std::vector<std::string> Headers;
};

// Streams the final answer of url (after redirects) into fd.
TTransfer Transfer(const std::string& url, int fd, const std::string& userAgent,
                   const TDownloadCredential& credential, const TDownloadCallbacks& callbacks) {
  TTransfer transfer;
  const QUrl original(QString::fromStdString(Trim(url)));
  QUrl current = original;
  QNetworkAccessManager manager;
  for (int hop = 0; hop <= kRedirectLimit; ++hop) {
    QNetworkRequest request(current);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!Trim(userAgent).empty()) request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromStdString(userAgent));
    // Credentials belong to the origin the person signed in to.
    if (!Trim(credential.UserName).empty() && SameOrigin(current, original))
      request.setRawHeader("Authorization",
                           "Basic " + QByteArray::fromStdString(credential.UserName + ":" + credential.Password).toBase64());
    QNetworkReply* reply = manager.get(request);
    reply->setReadBufferSize(kReadBufferBytes);
    std::int64_t received = 0;
    std::string writeError;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, [&] {
      const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      const QByteArray chunk = reply->readAll();
      if (status != 200 || transfer.Cancelled || !writeError.empty()) return;
      for (qsizetype done = 0; done < chunk.size();) {
        const ssize_t n = ::write(fd, chunk.constData() + done, static_cast<std::size_t>(chunk.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          writeError = Reason();
          reply->abort();
          return;
        }
        done += n;
      }
      received += chunk.size();
      if (callbacks.OnProgress)
        callbacks.OnProgress(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), received);
      if (callbacks.ShouldCancel && callbacks.ShouldCancel()) {
        transfer.Cancelled = true;
        reply->abort();
      }
    });
    // Whatever step a silent server holds (the connection, the answer's
    // head, the body, a redirect's next hop), a cancel is seen within a
    // moment, and the silence ends the transfer at the stall limit.
    QElapsedTimer silent;
    silent.start();
    bool stalled = false;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, [&] { silent.restart(); });
    QObject::connect(reply, &QNetworkReply::readyRead, [&] { silent.restart(); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, [&] { silent.restart(); });
    QTimer look;
    look.setInterval(kLookEveryMs);
    QObject::connect(&look, &QTimer::timeout, [&] {
      if (reply->isFinished() || transfer.Cancelled || stalled) return;
      if (callbacks.ShouldCancel && callbacks.ShouldCancel()) transfer.Cancelled = true;
      else if (silent.elapsed() >= static_cast<qint64>(TransferStallLimitMs())) stalled = true;
      else return;
      reply->abort();
    });
    look.start();
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    look.stop();
    reply->deleteLater();
    if (transfer.Cancelled) return transfer;
    if (stalled) {
      transfer.Message = "The server " + ServerOf(current) + " sent nothing for " +
                         std::to_string(TransferStallLimitMs() / 1000) + " seconds, so the download was ended.";
      return transfer;
    }
    if (!writeError.empty()) {
      transfer.Message = writeError;
      return transfer;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    if (status >= 300 && status < 400 && reply->hasRawHeader("Location")) {
      const QUrl next = current.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
      // A redirect may name any scheme; following one to "file:" would read a
      // local file into the download.
      const QString scheme = next.scheme().toLower();
      if (scheme != "http" && scheme != "https") {
        transfer.Message = "The server redirected the download to a \"" + scheme.toStdString() +
                           ":\" address; the redirect was refused.";
        return transfer;
      }
      if (current.scheme() == "https" && next.scheme() != "https") {
        transfer.Message = "The server redirected the download from HTTPS to an insecure address.";
        return transfer;
      }
      current = next;
      continue;
    }
    transfer.SignInRefused = status == 401 || status == 403 || error == QNetworkReply::AuthenticationRequiredError ||
                             error == QNetworkReply::ProxyAuthenticationRequiredError;
    if (error != QNetworkReply::NoError && (status == 0 || error < 200 || (error >= 300 && error < 400))) {
      transfer.Message = reply->errorString().toStdString();
      return transfer;
    }
    if (status != 200) {
      transfer.Message = "The server answered with status " + std::to_string(status) + " (" +
                         reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString() + ").";
      return transfer;
    }
    for (const auto& [name, value] : reply->rawHeaderPairs())
      transfer.Headers.push_back(name.toStdString() + ": " + value.toStdString());
    transfer.Ok = true;
    return transfer;
  }
  transfer.Message = "The download was redirected too many times.";
  return transfer;
}

// Runs the transfer into the download's own sibling of its target; on
// success the sibling is closed and whole, ready to take its name.
bool Fetch(const std::string& url, const TPartFile& part, const std::string& userAgent,
           const TDownloadCredential& credential, const TDownloadCallbacks& callbacks, TDownloadResult& result,
           std::vector<std::string>& headers) {
  const int fd = part.OpenForWriting();
  TTransfer transfer = Transfer(url, fd, userAgent, credential, callbacks);
  ::close(fd);
  if (!transfer.Ok) {
    result.ErrorMessage = transfer.Cancelled ? "" : transfer.Message;
    result.FailureKind = !transfer.Cancelled && transfer.SignInRefused && IsAuthFailureMessage(transfer.Message)
                             ? TDownloadFailureKind::dfkAuthRequired
                             : TDownloadFailureKind::dfkOther;
    return false;
  }
  headers = std::move(transfer.Headers);
  return true;
}

bool Fail(TDownloadResult& result, const std::string& message) {
  result.ErrorMessage = message;
  result.FailureKind = TDownloadFailureKind::dfkOther;
  return false;
}

bool Succeed(TDownloadResult& result, const std::string& path) {
  result.Ok = true;
  result.DownloadedPath = path;
  result.FailureKind = TDownloadFailureKind::dfkNone;
  return true;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

class TUrlDownloader : public IUrlDownloader {
public:
  std::string GuessDownloadFileName(const std::string& url) const override { return t3::GuessDownloadFileName(url); }
  std::string DownloadDomainFromUrl(const std::string& url) const override { return t3::DownloadDomainFromUrl(url); }
  TDownloadResult DownloadToFile(const std::string& url, const std::string& targetFile, const std::string& userAgent,
                                 const TDownloadCredential& credential, const TItemIdentity& replaces,
                                 const TDownloadCallbacks& callbacks) override {
    TDownloadResult result;
    try {
      TryDownloadUrlToFile(url, targetFile, userAgent, credential, replaces, callbacks, result);
    } catch (const std::exception& e) {
      result = TDownloadResult{false, "", e.what(), TDownloadFailureKind::dfkOther};
    }
    return result;
  }
  TDownloadResult DownloadToDirectory(const std::string& url, const std::string& targetDirectory,
                                      const std::string& userAgent,
                                      const std::function<std::string(const std::string&)>& uniquePath,
                                      const TDownloadCredential& credential,
                                      const TDownloadCallbacks& callbacks) override {
    TDownloadResult result;
    try {
      TryDownloadUrlToDirectory(url, targetDirectory, userAgent, uniquePath, credential, callbacks, result);
    } catch (const std::exception& e) {
      result = TDownloadResult{false, "", e.what(), TDownloadFailureKind::dfkOther};
    }
    return result;
  }
};

}  // namespace

bool TryDownloadUrlToDirectory(const std::string& url, const std::string& targetDirectory,
                               const std::string& userAgent,
                               const std::function<std::string(const std::string&)>& buildUniquePath,
                               const TDownloadCredential& credential, const TDownloadCallbacks& callbacks,
                               TDownloadResult& result) {
  result = TDownloadResult{false, "", "", TDownloadFailureKind::dfkOther};
  // The name is known only once the answer is in; until then the sibling
  // stands for a new file of the folder, which replaces nothing.
  TPartFile part(JoinPath(targetDirectory, GuessDownloadFileName(url)), TItemIdentity{});
  std::vector<std::string> headers;
  if (!Fetch(url, part, userAgent, credential, callbacks, result, headers)) return false;
  std::string name = SuggestedFileNameFromHeaders(headers);
  if (name.empty()) name = GuessDownloadFileName(url);
  // Two downloads may pick one name at once, or another program may take it:
  // the name is taken only while free, and a later try takes the next free
  // variant.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const std::string finalPath = buildUniquePath ? buildUniquePath(JoinPath(targetDirectory, name))
                                                  : JoinPath(targetDirectory, name);
    if (part.CommitAtFreeName(ExtractFileName(finalPath))) return Succeed(result, finalPath);
  }
  return Fail(result, kRenameFailed);
}

bool TryDownloadUrlToFile(const std::string& url, const std::string& targetFileName, const std::string& userAgent,
                          const TDownloadCredential& credential, const TItemIdentity& replaces,
                          const TDownloadCallbacks& callbacks, TDownloadResult& result) {
  result = TDownloadResult{false, "", "", TDownloadFailureKind::dfkOther};
  const std::string folder = FolderOf(Trim(targetFileName));
  if (Trim(folder).empty()) {
    result.ErrorMessage = "No target directory was provided.";
    return false;
  }
  if (replaces.Type == TItemIdentity::TType::Folder) return Fail(result, "A folder already exists with that name.");
  ForceDirectories(folder);
  TPartFile part(targetFileName, replaces);
  std::vector<std::string> headers;
  if (!Fetch(url, part, userAgent, credential, callbacks, result, headers)) return false;
  // Only the file the person chose to overwrite, as it was when they chose,
  // is replaced; otherwise the name must still be free.
  try {
    part.Commit();
  } catch (const ETargetExists&) {
    return Fail(result, AppearedAfterQueuedText(targetFileName));
  } catch (const EOverwriteTargetChanged& e) {
    return Fail(result, e.what());
  }
  return Succeed(result, targetFileName);
}

std::string SuggestedFileNameFromHeaders(const std::vector<std::string>& headers) {
  for (const std::string& line : headers) {
    if (!StartsWith(ToLowerAscii(Trim(line)), "content-disposition:")) continue;
    const std::string value = Trim(line.substr(line.find(':') + 1));
    std::string name;
    const std::string extended = ExtractDispositionParameter(value, "filename*");
    if (!extended.empty()) {
      name = StartsWithIgnoreCase(extended, "utf-8''") ? extended.substr(7) : extended;
      name = UrlDecodeBasic(name);
    } else {
      name = TrimMatchingQuotes(ExtractDispositionParameter(value, "filename"));
      if (name.empty()) continue;
    }
    name = ReplaceUnsafeNameCharacters(name);
    return name == "." || name == ".." ? "" : FitLocalName(name);
  }
  return "";
}

bool IsDownloadableAddress(const std::string& text) {
  const std::string given = Trim(text);
  // A raw "\", "[" or "]" before the last "@" is read two ways: as user
  // info by this grammar, QUrl and curl, but a browser takes "\" for "/"
  // and reads the host before it ("http://[::1]:1\@127.0.0.1:2/x" names
  // [::1] there, 127.0.0.1 here). No reading picks the server for the person.
  if (const std::size_t scheme = given.find("://"); scheme != std::string::npos) {
    const TAddressAuthority found = ReadAddressAuthority(given, scheme + 3, false);
    if (found.UserInfoEnd != TAddressAuthority::npos &&
        given.substr(found.Begin, found.UserInfoEnd - found.Begin).find_first_of("\\[]") != std::string::npos)
      return false;
  }
  const QUrl read(QString::fromStdString(WithoutAddressUserInfo(given)));
  return read.isValid() && !read.host().isEmpty();
}

std::string GuessDownloadFileName(const std::string& url) {
  std::string text = Trim(url);
  text = text.substr(0, text.find('?'));
  text = text.substr(0, text.find('#'));
  while (!text.empty() && text.back() == '/') text.pop_back();
  // An address without a path is named by its port, else its host, read by
  // the URL grammar: never by a part of its user info ("https://u:pw@h"
  // once gave "pw@h"), nor by a piece of a bracketed IPv6 host.
  const std::size_t scheme = text.find("://");
  std::size_t pathBegin = 0;
  if (scheme != std::string::npos) {
    const TAddressAuthority found = ReadAddressAuthority(text, scheme + 3, false);
    pathBegin = found.End;
    if (found.End == text.size()) {
      const bool port = found.HostEnd < found.End && text[found.HostEnd] == ':';
      text = port ? text.substr(found.HostEnd + 1) : text.substr(found.HostBegin, found.HostEnd - found.HostBegin);
      pathBegin = std::string::npos;
    }
  }
  const auto cut = text.find_last_of("/\\:");
  if (cut != std::string::npos && pathBegin != std::string::npos && cut >= pathBegin) text = text.substr(cut + 1);
  text = UrlDecodePathSegment(text);
  if (text.empty()) text = "download";
  text = ReplaceUnsafeNameCharacters(text);
  return text == "." || text == ".." ? "download" : FitLocalName(text);
}

std::string DownloadDomainFromUrl(const std::string& url) {
  const std::string text = Trim(url);
  const auto scheme = text.find("://");
  // A bracketed host ("[::1]") is kept whole: its colons are no port's, and
  // every IPv6 server would otherwise share one remembered sign-in.
  const TAddressAuthority found = ReadAddressAuthority(text, scheme == std::string::npos ? 0 : scheme + 3, false);
  return ToLowerAscii(Trim(text.substr(found.HostBegin, found.HostEnd - found.HostBegin)));
}

bool IsAuthFailureMessage(const std::string& message) {
  const std::string lower = ToLowerAscii(message);
  for (const char* word : {"401", "403", "unauthor", "forbidden", "authentication"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

std::shared_ptr<IUrlDownloader> MakeUrlDownloader() { return std::make_shared<TUrlDownloader>(); }

}  // namespace tarvon::t3

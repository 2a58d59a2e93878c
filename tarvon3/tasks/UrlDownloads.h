#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/ItemIdentity.h"

// The seam through which download tasks reach the URL download code, which
// lives with the remote locations. Until an implementation is registered,
// every download fails with a clear message.
namespace tarvon::t3 {

enum class TDownloadFailureKind : int { dfkNone = 0, dfkAuthRequired = 1, dfkOther = 2 };

struct TDownloadCredential {
  std::string UserName;
  std::string Password;
};

struct TDownloadResult {
  bool Ok = false;
  std::string DownloadedPath;
  std::string ErrorMessage;
  TDownloadFailureKind FailureKind = TDownloadFailureKind::dfkNone;
};

struct TDownloadCallbacks {
  // contentLength < 1 when unknown. Called on the downloading thread.
  std::function<void(std::int64_t contentLength, std::int64_t position)> OnProgress;
  // Polled while the download runs; true stops it (the result is then a failure).
  std::function<bool()> ShouldCancel;
};

class IUrlDownloader {
public:
  virtual ~IUrlDownloader() = default;
  // The file name a URL's download is saved under when nothing else names it.
  virtual std::string GuessDownloadFileName(const std::string& url) const = 0;
  // The lower-case host name of a URL, the key of remembered credentials.
  virtual std::string DownloadDomainFromUrl(const std::string& url) const = 0;
  // Downloads to exactly that file: at a free name, or in place of replaces,
  // the file there the person chose to overwrite as it was when they chose
  // (type None: the name must be free). A name another program took
  // meanwhile, or a chosen file changed since, is left as it is and the
  // download fails naming it. Never throws; any thread.
  virtual TDownloadResult DownloadToFile(const std::string& url, const std::string& targetFile,
                                         const std::string& userAgent, const TDownloadCredential& credential,
                                         const TItemIdentity& replaces, const TDownloadCallbacks& callbacks) = 0;
  // Downloads into a folder under a name of its own choosing, made unique
  // with uniquePath. Never throws; any thread.
  virtual TDownloadResult DownloadToDirectory(const std::string& url, const std::string& targetDirectory,
                                              const std::string& userAgent,
                                              const std::function<std::string(const std::string&)>& uniquePath,
                                              const TDownloadCredential& credential,
                                              const TDownloadCallbacks& callbacks) = 0;
};

// Main thread; a null pointer removes the downloader. Tasks already running
// keep the one they started with.
void RegisterUrlDownloader(std::shared_ptr<IUrlDownloader> downloader);
// The registered downloader or null. Any thread.
std::shared_ptr<IUrlDownloader> UrlDownloader();

}  // namespace tarvon::t3

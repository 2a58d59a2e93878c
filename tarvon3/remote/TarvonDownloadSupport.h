#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarvon3/tasks/UrlDownloads.h"

// Downloads of one HTTP or HTTPS URL into a local file, for the download
// tasks. The body streams into the download's own sibling of the target
// (base/PartFile), which takes its final name only when the whole body has
// arrived, and only while that name is free or still holds the very file the
// person chose to overwrite; a failed or cancelled download leaves nothing
// behind. A cancel is seen within a moment at any step (the connection, the
// answer, the body, a redirect), and a server that sends nothing for the
// stall limit (TransferStallLimitMs, TransferTools.h) ends the download
// saying so. Basic credentials go only to
// the URL's own origin: a redirect elsewhere is followed without them.
// Every function may run on any thread (a Qt application object must exist).
namespace tarvon::t3 {

bool TryDownloadUrlToDirectory(const std::string& url, const std::string& targetDirectory,
                               const std::string& userAgent,
                               const std::function<std::string(const std::string&)>& buildUniquePath,
                               const TDownloadCredential& credential, const TDownloadCallbacks& callbacks,
                               TDownloadResult& result);
// replaces: the file at targetFileName the person chose to overwrite, as it
// was when they chose (type None: the name must be free). A name taken
// meanwhile, or a chosen file changed, fails by name and stays as it is.
bool TryDownloadUrlToFile(const std::string& url, const std::string& targetFileName, const std::string& userAgent,
                          const TDownloadCredential& credential, const TItemIdentity& replaces,
                          const TDownloadCallbacks& callbacks, TDownloadResult& result);

// Whether the text, an address as given (its user info, if any, included),
// reads as an address to fetch: QUrl, which fetches it, takes it without its
// user info and finds a host. One that no URL reader takes
// ("http://u:pa/ss@h/f", a port that is no number) is refused before it is
// queued: a download of it could only fail, and its row would keep the
// password typed into it. So is one whose user info holds a raw "\", "[" or
// "]", which readers take for different hosts.
bool IsDownloadableAddress(const std::string& text);
// The file name a URL gives (never empty).
std::string GuessDownloadFileName(const std::string& url);
// The file name of a Content-Disposition among header lines ("Name: value"), or empty.
std::string SuggestedFileNameFromHeaders(const std::vector<std::string>& headers);
// Lower-case host name, or empty.
std::string DownloadDomainFromUrl(const std::string& url);
bool IsAuthFailureMessage(const std::string& message);

std::shared_ptr<IUrlDownloader> MakeUrlDownloader();

}  // namespace tarvon::t3

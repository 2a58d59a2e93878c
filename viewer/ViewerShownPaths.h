#pragma once
#include <string>

class QString;
class QUrl;

// The local paths behind what Qt hands the viewer. Qt carries a path as
// text, and a name that is not UTF-8 becomes text with its bad bytes
// replaced, which names no file; these give back the bytes.
namespace tarvon::viewer {

// The path a file dialog returned. offered is the path the dialog was opened
// with: when the person took it as it was shown, it is returned as it was
// given. Otherwise each shown segment that names nothing is matched against
// the byte names of its folder (LocalPathFromDisplayText).
std::string LocalPathOfShownText(const QString& shown, const std::string& offered = std::string());

// The local path of a dropped "file:" URL, from its escaped bytes; "" for
// any other URL and for a file on another host.
std::string LocalPathOfUrl(const QUrl& url);

}  // namespace tarvon::viewer

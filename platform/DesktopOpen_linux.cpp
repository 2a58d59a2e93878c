#include "DesktopOpen.h"

#include "base/Errors.h"
#include "base/Process.h"
#include "base/Strings.h"

namespace tarvon::platform {

namespace {
void StartOpener(const std::string& argument) {
  const std::string opener = FindExecutableOnPath("xdg-open");
  if (opener.empty()) throw EError("No desktop opener (xdg-open) was found.");
  StartDetachedProcess(opener, {argument});
}
}  // namespace

void OpenWithDefaultApplication(const std::string& path) {
  // An absolute path never starts with "-", so the opener cannot take it for an option.
  if (path.empty() || path[0] != '/') throw EError("Cannot open \"" + path + "\": not an absolute path.");
  StartOpener(path);
}

void OpenUrlInBrowser(const std::string& url) {
  // The scheme check also keeps the address from being read as an option.
  if (!StartsWithIgnoreCase(url, "http://") && !StartsWithIgnoreCase(url, "https://"))
    throw EError("Cannot open \"" + url + "\": not a web address.");
  StartOpener(url);
}

}  // namespace tarvon::platform

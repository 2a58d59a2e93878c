#include "DesktopOpen.h"

#include "base/Errors.h"
#include "base/Process.h"

namespace tarvon::platform {

void OpenWithDefaultApplication(const std::string& path) {
  // An absolute path never starts with "-", so the opener cannot take it for an option.
  if (path.empty() || path[0] != '/') throw EError("Cannot open \"" + path + "\": not an absolute path.");
  const std::string opener = FindExecutableOnPath("xdg-open");
  if (opener.empty()) throw EError("No desktop opener (xdg-open) was found.");
  StartDetachedProcess(opener, {path});
}

}  // namespace tarvon::platform

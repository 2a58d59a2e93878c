/*
 * Maps a protocol to its URL scheme, label and default port, and cleans, splits and joins server
 * paths purely as text. The splitting and joining functions pass the path or folder through
 * NormalizeRemotePathText first, so they can count on single slashes. Only RemoteLocationPathText
 * and NormalizeRootPath trim blanks and turn backslashes, so listed names must not go through
 * those two.
 */
#include "TransferServerPaths.h"

#include "base/Strings.h"

namespace tarvon::t3 {

std::string ProtocolScheme(TTransferLocationProtocol protocol) {
  return protocol == TTransferLocationProtocol::tlpSFTP ? "sftp" : "ftp";
}
std::string ProtocolLabel(TTransferLocationProtocol protocol) {
  return protocol == TTransferLocationProtocol::tlpSFTP ? "SFTP" : "FTP";
}
int DefaultPort(TTransferLocationProtocol protocol) { return protocol == TTransferLocationProtocol::tlpSFTP ? 22 : 21; }

std::string RemoteLocationPathText(const std::string& path) { return ReplaceAll(Trim(path), "\\", "/"); }

// Replacing repeats until no "//" is left, since one pass over a longer run of slashes can leave a
// new pair.
std::string NormalizeRemotePathText(const std::string& text) {
  std::string result = text;
  while (result.find("//") != std::string::npos) result = ReplaceAll(result, "//", "/");
  // Only a path that is "." as a whole becomes empty; "./a" and ".." stay as they are.
  return result == "." ? std::string() : result;
}

std::string NormalizeRootPath(const std::string& text) {
  // A folder the person types may be written the Windows way, and its
  // surrounding blanks are no part of it.
  std::string result = NormalizeRemotePathText(ReplaceAll(Trim(text), "\\", "/"));
  if (result.empty()) return "/";
  if (result[0] != '/') result = "/" + result;
  // One pop is enough because runs of slashes are already collapsed; the size check keeps the root
  // "/" itself.
  if (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

std::string TrimLeadingRemoteSlash(const std::string& text) {
  std::string result = NormalizeRemotePathText(text);
  const auto first = result.find_first_not_of('/');
  return first == std::string::npos ? std::string() : result.substr(first);
}

std::string AbsoluteRemotePathFromLogical(const std::string& logical) { return "/" + TrimLeadingRemoteSlash(logical); }

std::string ExtractRemoteName(const std::string& text) {
  const std::string normalized = NormalizeRemotePathText(text);
  const auto slash = normalized.rfind('/');
  // A trailing slash leaves nothing after it, so "a/b/" gives "item" here, while SplitServerPath
  // gives "b".
  const std::string name = slash == std::string::npos ? normalized : normalized.substr(slash + 1);
  return name.empty() ? "item" : name;
}

std::string RemoteChildPath(const std::string& folder, const std::string& name) {
  std::string parent = NormalizeRemotePathText(folder);
  if (!parent.empty() && !EndsWith(parent, "/")) parent += "/";
  return parent + name;
}

std::pair<std::string, std::string> SplitServerPath(const std::string& path) {
  std::string text = NormalizeRemotePathText(path);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const auto slash = text.rfind('/');
  if (slash == std::string::npos) return {"", text};
  // "/a/b/" gives {"/a", "b"}, "/a" gives {"/", "a"}, and "/" gives {"/", ""}.
  return {slash == 0 ? "/" : text.substr(0, slash), text.substr(slash + 1)};
}

}  // namespace tarvon::t3

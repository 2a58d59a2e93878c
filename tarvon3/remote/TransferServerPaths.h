#pragma once
#include <string>
#include <utility>

#include "tarvon3/workspace/TarvonAppSettings.h"

// The words of the two protocols and the text of server paths, shared by the
// FTP and SFTP locations and the programs that reach their servers. Pure
// computations; any thread.
namespace tarvon::t3 {

std::string ProtocolScheme(TTransferLocationProtocol protocol);  // "ftp", "sftp"
std::string ProtocolLabel(TTransferLocationProtocol protocol);   // "FTP", "SFTP"
int DefaultPort(TTransferLocationProtocol protocol);             // 21, 22

// The text of an FTP, SFTP or S3 location path ("sftp:/key/dir/...",
// "s3:/key/file/..."), trimmed, with a backslash read as "/". The names
// inside such a path are percent-encoded (a blank as "%20"), so a raw blank
// at either end or a raw backslash can only be one a person typed; the
// names themselves are never trimmed (see NormalizeRemotePathText).
std::string RemoteLocationPathText(const std::string& path);
// A server path with "//" collapsed and "." as empty, and nothing else
// changed: a name read from a listing may begin or end with blanks, or be
// only blanks, and names that item alone. A backslash stays: on a Unix
// server it is an ordinary character of a name (a Windows server lists
// none), and a listed "a\.." read as "a/.." would lead to the parent folder.
std::string NormalizeRemotePathText(const std::string& text);
// A root folder as the person typed it: trimmed, a backslash read as "/",
// then normalised, with one leading "/" and no trailing one ("/" for empty).
std::string NormalizeRootPath(const std::string& text);
std::string TrimLeadingRemoteSlash(const std::string& text);
std::string AbsoluteRemotePathFromLogical(const std::string& logical);
// The last segment, "item" when it is empty.
std::string ExtractRemoteName(const std::string& text);
// folder, "/" unless it is empty or ends with one, and name.
std::string RemoteChildPath(const std::string& folder, const std::string& name);
// A server path's folder ("/" for a top-level item, "" for a bare name) and
// its last segment; trailing "/" are dropped.
std::pair<std::string, std::string> SplitServerPath(const std::string& path);

}  // namespace tarvon::t3

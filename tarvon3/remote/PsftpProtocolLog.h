#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarvon3/remote/TransferListing.h"

// psftp prints the names it lists through a filter (bytes that are not text
// in its locale and control characters are dropped), so its printed listing
// cannot name every item. Its protocol log (-sshlog) holds every packet of
// the session as a hex dump, the SFTP replies among them, and so each name
// as the server sent it, byte for byte. This unit reads the folder listings
// of one session back out of such a log.
namespace tarvon::t3 {

struct TSftpLoggedName {
  std::string FileName;  // the name's own bytes
  std::string LongName;  // the server's "ls -l" line for it, as sent
  // The modification time of its attributes (seconds since 1970, UTC; SFTP
  // gives no finer), where the server sent one.
  std::optional<std::int64_t> ModifiedTime;
};

struct TSftpLoggedListing {
  std::string Folder;  // the path the session opened, as sent
  std::vector<TSftpLoggedName> Names;
  // The server said the listing had ended (end of file); a listing cut off
  // by an error, or whose packets the log does not hold whole, is not.
  bool Complete = false;
};

// A rename the session asked for: the two paths as sent (psftp sends each
// as the server resolved it just before, links followed), and whether the
// server said it was done.
struct TSftpLoggedRename {
  std::string From;
  std::string To;
  bool Done = false;
};

// A path the session asked the server to resolve (psftp resolves every path
// it is given, and cd the folder it enters) and the server's answer: the
// real path, links followed; none where the server refused.
struct TSftpLoggedRealPath {
  std::string Asked;
  std::optional<std::string> Resolved;
};

// A folder removal the session asked for: the path as sent (psftp sends the
// path as the server resolved it just before, links followed), and whether
// the server said it was done.
struct TSftpLoggedFolderRemoval {
  std::string Path;
  bool Done = false;
};

// What one session did, each in the order sent: the folders it opened (and
// read), the renames, the paths it had resolved, the folders it removed. A log without the
// session's data (psftp's settings can leave it out) holds none of them.
struct TSftpLoggedSession {
  std::vector<TSftpLoggedListing> Listings;
  std::vector<TSftpLoggedRename> Renames;
  std::vector<TSftpLoggedRealPath> RealPaths;
  std::vector<TSftpLoggedFolderRemoval> FolderRemovals;
};
TSftpLoggedSession SftpSessionFromPsftpLog(const std::string& log);

// Every rename the session sent, in the order sent.
std::vector<TSftpLoggedRename> SftpRenamesFromPsftpLog(const std::string& log);

// Every folder the session opened and read, in the order opened.
std::vector<TSftpLoggedListing> SftpListingsFromPsftpLog(const std::string& log);

// A whole listing as a checked listing: each name by its own bytes, its
// kind, size and time read from the server's line for it (and a plain
// file's exact time from its attributes, ExactTime). A name that psftp's
// commands cannot carry (a line break ends a batch line) or that would name
// another place ("/", ".", "..") is left out and counted, as is a line of no
// known form.
TCheckedListing CheckedSftpListing(const TSftpLoggedListing& listing);

// The one whole listing of such a log, checked as above. None when the log
// holds no one whole listing.
std::optional<TCheckedListing> CheckedListingFromPsftpLog(const std::string& log);

}  // namespace tarvon::t3

#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/ItemIdentity.h"
#include "base/UtcTime.h"

// Directory listings of FTP and SFTP servers, as curl and psftp print them:
// the Unix long-listing style and the DOS style of Windows servers. Parsers
// never fail: a line they cannot read is skipped.
namespace tarvon::t3 {

struct TTransferListingEntry {
  std::string Name;
  bool IsDirectory = false;
  std::int64_t SizeBytes = -1;  // -1 when unknown
  std::string SizeText;         // as listed; "--" for DOS folders
  std::string ModifiedAt;       // exactly as listed
  // A plain file's time to the second where the look asked the server for
  // it (see AddExactTimes) or the listing carried it (psftp's log); "" else.
  std::string ExactTime;
  bool IsLink = false;          // a symbolic link ("l"), listed as a file
  // A link's whole text after its columns: its name, and on many servers
  // " -> " and its target. Name holds the part before the first " -> ".
  std::string LinkText;
};
using TTransferListingEntryArray = std::vector<TTransferListingEntry>;

// The item as this listing line shows it: type, size and time text, and the
// exact time where the entry holds one.
TItemIdentity ListingIdentity(const TTransferListingEntry& entry);

// Whether a listed time text (ModifiedAt) names a year before 1971: a
// server lists a time in its own zone, so one east of Greenwich lists the
// last hours of 1969 as of 1970.
bool ListedBefore1971(const std::string& modifiedAt);

// An FTP server's time of an item, "20261216141500" and any fraction after
// it (MLSD's "modify" fact, the answer to MDTM; in UTC), as whole seconds;
// none for any other text.
std::optional<TUtcSeconds> ParseFtpTimeValue(const std::string& text);

// Whether entries show name as a folder (not a link to one); nullopt when
// they do not hold the name at all.
std::optional<bool> ListsAsFolder(const TTransferListingEntryArray& entries, const std::string& name);

// One line each; false when the line is not of that style. The name is the
// rest of the line after its column, blanks and unusual characters kept
// (only a link's " -> target" is dropped).
bool ParseUnixListingLine(const std::string& line, TTransferListingEntry& entry);
bool ParseDosListingLine(const std::string& line, TTransferListingEntry& entry);
// Every line of a listing, in listing order, without "." and "..".
TTransferListingEntryArray ParseListing(const std::string& text);

// A listing whose every name can be trusted to name one item of the folder.
// A name that holds a line break splits its line in two, and the second part
// can be any listing line a server's user chose (a folder of the name of a
// link beside it, say). So a name listed twice is left out, and, where a
// names-only listing of the same folder is at hand, so is every name that
// listing does not hold exactly once, the first part of a split name
// (the line before a names-only line no entry is named by), and an entry
// whose whole line that listing holds as a name (a piece of a split name
// that reads as an entry, counted with the name it is part of); names that hold
// "/" (a hostile server's "../x" or "/etc/x") would name another place and
// are left out too.
// No line vanishes: a line that reads as no entry counts as left out (only
// blank lines, "total N" and psftp's own headings are not entries), and so
// does a "." or ".." that is not the folder's own entry (the first folder
// line of that name). A link's name is the part of its text that the
// names-only listing holds ("a -> b -> c" may be the link "a -> b"); with
// no names-only listing a link whose text holds " -> " cannot be named and
// is left out.
// LeftOut counts the lines left out. Unsettled holds the names one of the
// two listings holds and the other lacks (a name that appeared or vanished
// between them, or the pieces of a name a line break split): listed again,
// a folder whose names came and went reads whole (ListFoldersViaCurl).
// Changing counts the names left out that appeared or vanished while the
// folder was listed, as told by a listing again.
struct TCheckedListing {
  TTransferListingEntryArray Entries;
  std::size_t LeftOut = 0;
  std::set<std::string> Unsettled;
  std::size_t Changing = 0;
};
// longText: the long listing as the server sent it; namesOnly: the
// names-only listing's text (one name a line), or null when the route has
// none.
TCheckedListing CheckListing(const std::string& longText, const std::string* namesOnly);

}  // namespace tarvon::t3

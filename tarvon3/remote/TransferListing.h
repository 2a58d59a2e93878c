#pragma once
#include <cstdint>
#include <string>
#include <vector>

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
};
using TTransferListingEntryArray = std::vector<TTransferListingEntry>;

// One line each; false when the line is not of that style. The name is the
// rest of the line after its column, blanks and unusual characters kept
// (only a link's " -> target" is dropped).
bool ParseUnixListingLine(const std::string& line, TTransferListingEntry& entry);
bool ParseDosListingLine(const std::string& line, TTransferListingEntry& entry);
// Every line of a listing, in listing order, without "." and "..".
TTransferListingEntryArray ParseListing(const std::string& text);

}  // namespace tarvon::t3

#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TransferListing.h"
#include "base/UtcTime.h"
#include "tarvon3/locations/LocationScheme.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

// A server lists a file's time to the minute (or only the day, for older
// files), so a rewrite within that minute that keeps the size shows in no
// listing. Most servers tell the time to the second when asked for one file:
// FTP's MDTM, SFTP's file attributes. These functions ask, for the files
// whose identity a task keeps and compares (an overwrite the person chose,
// the files a move reads and later deletes), and put the answer into the
// entry's ExactTime (TTransferListingEntry), which the identity carries.
//
// A server that gives no such time (an FTP server without MDTM) leaves
// ExactTime empty: the identities then compare the listed text, to the
// minute. Blocks the calling thread; any thread.
namespace tarvon::t3 {

// Each plain file among files (server path, its entry; folders and links are
// passed over, as are entries that hold that time already) gets the
// server's time to the second where it gives one. On
// the curl route one run asks for many files (MDTM on FTP, the attributes on
// SFTP: curl's --head, on SFTP with --remote-time); psftp lists each folder once,
// reading the attributes from its protocol log. Throws EError when the
// server cannot be asked at all.
using TListingEntriesAt = std::vector<std::pair<std::string, TTransferListingEntry*>>;
void AddExactTimes(const TTransferLocationEntry& location, const TListingEntriesAt& files);
// The curl route's question as one operation of a run that may hold others
// (RunCurlOperationsOnLocation, TransferCommands.h): each file of files (at
// most some two hundred, each a plain file as far as its caller knows; the
// entries must outlive Read) is asked for. Read takes what that operation
// printed, in its order, and gives each file the server's answer.
class TCurlExactTimesAsk {
public:
  TCurlExactTimesAsk(const TTransferLocationEntry& location, TListingEntriesAt files);
  const std::vector<std::string>& Operation() const { return FOperation; }
  void Read(const std::string& printed) const;

private:
  bool FFtp;
  TListingEntriesAt FFiles;
  std::optional<TRemoteStage> FStage;  // SFTP: the empty files that take the times
  std::vector<std::string> FOperation;
};
// The same for the entries listed in folder.
void AddExactTimes(const TTransferLocationEntry& location, const std::string& folder,
                   TTransferListingEntryArray& entries);
// "Tue, 15 Dec 2026 20:01:07 GMT", curl's form of an FTP server's MDTM, as
// seconds; none for any other text, and none for the first second of 1970:
// curl tells the last second of 1969 so (and no time before).
std::optional<TUtcSeconds> ParseHeaderTime(const std::string& text);
// StatRemoteEntry (TransferCommands.h) with a plain file's exact time.
bool StatRemoteEntryExactly(const TTransferLocationEntry& location, const std::string& path,
                            TTransferListingEntry& entry);

}  // namespace tarvon::t3

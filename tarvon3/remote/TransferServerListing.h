#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TransferListing.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

// What a server lists of its folders, read through the location's route
// (TransferRuns.h). Only names that can be trusted are given: on the curl
// route each long listing is checked against a names-only listing made in
// the same run (CheckListing); on the psftp route each name is read by its
// bytes from psftp's protocol log. A name that cannot be read safely is left
// out and counted, never guessed.
//
// Everything blocks the calling thread. A folder that cannot be listed
// throws EError ("Could not list ... location: " and the reason). An SFTP
// listing without a trusted key asks the person first (SftpHostKeys.h).
namespace tarvon::t3 {

// The folder's entries, one listing for the pane and the tasks alike;
// leftOut, when given, grows by the number left out, and changing as
// ListRemoteDirectories says.
TTransferListingEntryArray ListRemoteDirectory(const TTransferLocationEntry& location, const std::string& folder,
                                               std::size_t* leftOut = nullptr, std::size_t* changing = nullptr);
// Curl route: the folders listed long, in the order given, then by names
// only, in one run; each checked as ListRemoteDirectory checks it. withNames
// (empty: all) picks the folders listed by names too; the others are
// checked without. after: further operations of the same run (each its
// options and URLs), after the listings; afterPrinted receives what they
// printed. Their failure is theirs to read from that: the listings throw
// only for their own. before: server commands sent ahead of the listing of
// one folder (only), each tried whatever became of those before it.
std::vector<TCheckedListing> ListFoldersViaCurl(const TTransferLocationEntry& location,
                                                const std::vector<std::string>& folders, std::uint32_t timeoutMs,
                                                const std::vector<bool>& withNames = {},
                                                const std::vector<std::vector<std::string>>& after = {},
                                                std::string* afterPrinted = nullptr,
                                                const std::vector<std::string>& before = {});
// Curl route: many folders in as few runs as the command line allows, in
// the order given; leftOut grows by the names their listings left out, and
// changing, when given, by those of them that appeared or vanished while
// the server listed them (TCheckedListing::Changing).
std::vector<TTransferListingEntryArray> ListRemoteDirectories(const TTransferLocationEntry& location,
                                                              const std::vector<std::string>& folders,
                                                              std::size_t& leftOut, std::size_t* changing = nullptr);
// What the server lists for path in its folder (a link as a link): the
// folder's listing above, read for that one name; false when it does not
// name it. Throws when the folder cannot be listed.
bool StatRemoteEntry(const TTransferLocationEntry& location, const std::string& path, TTransferListingEntry& entry);

}  // namespace tarvon::t3

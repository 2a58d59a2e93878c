#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Errors.h"
#include "base/PartFile.h"
#include "base/UtcTime.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

// Files fetched from and sent to an FTP or SFTP server through the
// location's route (TransferRuns.h), many in one run: a run signs in once for
// many files. Everything blocks the calling thread. Failures throw EError
// with the message a person sees (ENoSpace where a download found its disk
// full).
namespace tarvon::t3 {

using TTransferFilePairs = std::vector<std::pair<std::string, std::string>>;
using TDownloadPartFor = std::function<std::unique_ptr<TPartFile>(const std::string& localFile)>;
// arrivedTag, when given, receives the file's content tag summed as its bytes
// arrived (TDownloadExtras::SumArriving); listedBefore1970: as
// TDownloadExtras::Before1970 says.
bool DownloadRemoteFile(const TTransferLocationEntry& location, const std::string& remoteFile,
                        const std::string& localFile, const TDownloadPartFor& partFor = {},
                        std::string* arrivedTag = nullptr, bool listedBefore1970 = false);
// (server file, local file) pairs, sent in as few runs as the command line
// allows. Each local file takes its name only once complete, through the
// part partFor makes for it (base/PartFile, base/DownloadFolders.h), which
// says what it may replace there; without partFor, what stood there when its
// transfer began (its folder made when missing). A file another program put
// or changed there meanwhile stays: the others still take their names, and
// then the first such refusal is thrown (ETargetExists,
// EOverwriteTargetChanged). The files a run fetched whole before it failed
// take their names too. notArrived, when given, receives the index of each
// file that did not take its name while the others did, and a file that
// found the local disk full is then gone past (its part dropped, so its room
// is free again for the next): the first full disk is thrown (ENoSpace)
// once every file was tried. Any other failure throws at once. sizes, when
// given, receives on the curl route the bytes each file's transfer brought
// (-1 where it did not end well; left empty on psftp's). perRun: files a run
// at most (the command line's limit; the curl route's at most 1000).
// A run that brings no byte for TransferStallLimitMs() is ended, and the
// download throws saying that the server sent nothing for that long
// (TransferTools.h); the files it fetched whole before take their names.
struct TDownloadExtras;
// The size from which a file is fetched alone (TDownloadExtras::ListedBefore).
constexpr std::int64_t kFetchedAloneFrom = std::int64_t{32} << 20;
void DownloadRemoteFiles(const TTransferLocationEntry& location, const TTransferFilePairs& files,
                         const TDownloadPartFor& partFor = {}, std::vector<std::size_t>* notArrived = nullptr,
                         std::vector<std::int64_t>* sizes = nullptr, std::size_t perRun = 0,
                         TDownloadExtras* extras = nullptr);
// What a caller of DownloadRemoteFiles that goes on past more may ask for.
struct TDownloadExtras {
  // Each file whose transfer failed because the server no longer lists it
  // (another program removed it since the listing): passed over as a file
  // without room is (its part dropped), and the others arrive; it is no
  // failure of the download.
  std::vector<std::size_t> Vanished;
  // Each file whose transfer failed because another program put a folder or
  // a link at its name since the listing: passed over the same way.
  std::vector<std::size_t> NoLongerFiles;
  // A file of another program at the name of one whose transfer failed is
  // passed over as above only where this holds (else the download throws).
  bool PassOverGone = true;
  // The files (by index; empty: none) whose content tag ("sha256:" and the
  // digest) is summed as their bytes arrive (base/FileDigest.h's
  // TArrivingDigests), so that no finished copy is read again to prove what
  // was fetched: Tags receives each one's, by index ("" for the others and
  // for one that did not arrive whole).
  std::vector<bool> SumArriving;
  std::vector<std::string> Tags;
  // On FTP, the time each file had on the server as listed just before its
  // transfer, by index (empty or nullopt: unknown), where that is the time
  // the copy is to keep (as curl's --remote-time gives it the time the
  // server tells at the transfer), with the size it was listed with. A file
  // of at least kFetchedAloneFrom bytes whose time is known here is fetched
  // in a run of its own straight into its part, which is already open (curl
  // writes it on its standard output), and then given that time: a part
  // that curl opened afresh by its name would be emptied first, and ext4
  // pushes a file emptied and then written to the disk whole as it is
  // closed, some 1 ms a MiB of waiting a move of a large file does not need.
  // A file of any size whose time known so lies before 1970 takes it
  // too: curl's --remote-time passes over such a time.
  std::vector<std::pair<std::int64_t, std::optional<TUtcSeconds>>> ListedBefore;
  // The files (by index; empty: none) whose time may lie before 1970: their
  // listing shows a year before 1971 (ListedBefore1971). On FTP, where no
  // time is known here (ListedBefore), the run that fetches such a file
  // reads the server's answer to the MDTM curl sends before the transfer
  // (curl's account of the run, --verbose: no question more), and the copy
  // takes a time before 1970 from it; a server without MDTM leaves the copy
  // the time of its writing. SFTP carries a time as 32 unsigned bits: a
  // server sends such a time as the number those bits hold, a time after
  // 2038, which curl's --remote-time gives the copy; the copy takes the
  // server's own time back (that number less 2^32).
  std::vector<bool> Before1970;
  // With KeepParts, the files that arrived whole do not take their names:
  // Parts holds each one's part, uncommitted, by the file's index (null
  // for one that did not arrive), for the caller to commit or drop; a
  // commit's refusal is then the caller's too.
  bool KeepParts = false;
  std::vector<std::unique_ptr<TPartFile>> Parts;
};
// A transfer that never reached its server (the connection was refused,
// timed out, or its host is unknown): nothing of it was sent.
class EServerNotReached : public EError {
public:
  using EError::EError;
};
// (local file, server file) pairs: each local file written to exactly its
// server path (missing folders on the way made on the curl route), in as few
// runs as the command line allows. It writes the path as the server
// resolves it: callers send only to names they made themselves (see
// TransferUpload.h). Throws EServerNotReached when a run could not reach the
// server, with the system's reason.
void SendLocalFiles(const TTransferLocationEntry& location, const TTransferFilePairs& files);

}  // namespace tarvon::t3

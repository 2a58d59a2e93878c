#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TransferFailureText.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

// One run of curl or psftp against an FTP or SFTP location, and the texts
// those runs are made of and give back. Each run picks its route anew: curl
// for FTP, and for SFTP when curl speaks it and can check the location's
// fingerprint; psftp with a batch file otherwise. Every SFTP run pins a host
// key: the location's trusted fingerprint, or, when the location allows
// insecure connections and trusts none, the one fetched for that run.
// Without either the run is refused before any program starts.
//
// Everything blocks the calling thread; any thread. A program that cannot be
// started throws the launcher's EError; a run that fails otherwise returns
// false with the program's own output and error text.
namespace tarvon::t3 {

inline constexpr std::uint32_t REMOTE_LIST_TIMEOUT_MS = 20000;
// Files (or folders, or commands) per run of a batch: enough to spread one
// sign-in over many, few enough to keep a command line far below the
// system's limit.
inline constexpr std::size_t TRANSFER_FILES_PER_RUN = 200;
// The error of an SFTP run refused for want of a host key to pin.
inline constexpr const char* NO_TRUSTED_HOST_KEY_TEXT =
    "no trusted host key is configured. Enter the server host key fingerprint in the SFTP configuration, or enable "
    "\"Allow insecure or unverified remote connections\" so Tarvon can fetch it automatically.";

bool IsSftpLocation(const TTransferLocationEntry& location);
// True when this location's SFTP runs go through curl (always for FTP): not
// where curl cannot check the trusted fingerprint's form, nor where the key
// is an RSA key and psftp is installed (TransferKeys.h).
bool UsesCurlRoute(const TTransferLocationEntry& location);
// "host:port" of the location's server, as messages name it.
std::string TransferServerId(const TTransferLocationEntry& location);
// The location's root path on the server, where a run starts.
std::string RemoteWorkingFolder(const TTransferLocationEntry& location);

// Server paths become FTP commands and psftp batch lines: throws EError
// ("The remote path cannot hold line breaks.") for a path holding a line
// break or a NUL, which would start a command of its own.
void RequireSingleLine(const std::string& path);
// A server file or folder named with a line break is listed by no route in
// a way that can be trusted (its line splits in two, and a piece may read as
// another item): a copy or move of such an item alone (a file, or with
// folder a folder, before anything of it is made locally) is refused as a
// folder's copy refuses such names, saying why (EError).
void RequireNameReadableFromListing(const std::string& path, bool folder = false);

// psftp with the commands, the password and a converted key handed over as
// files without a name (HandedOverFile.h): a run killed at any point leaves
// none of them on a disk. keepGoing: a command that fails does not end the
// batch. protocolLog, when given, receives psftp's log of the session's
// packets (PsftpProtocolLog.h), which it writes into a file without a name
// too.
bool RunPsftpBatch(const TTransferLocationEntry& location, const std::vector<std::string>& commands,
                   std::string& output, std::string& errorOutput, bool verbose, std::uint32_t timeoutMs,
                   bool keepGoing = false, std::string* protocolLog = nullptr);
// Earlier versions wrote psftp's batch, password and unprotected converted
// key to named files ("tarvon3-psftp-...") in the private temporary folder,
// and a run killed during a transfer left them there. Nothing writes such
// names now, so the start removes those older than a minute. Never throws.
void RemoveLeftPsftpSecretFiles();
// A path in double quotes as psftp's batch commands read it ("" for a quote).
// Throws as RequireSingleLine.
std::string PsftpQuoted(const std::string& path);
// The same for the commands that read their path as a wildcard pattern (ls,
// rm, rmdir, mv): the pattern names that one item.
std::string PsftpPatternQuoted(const std::string& path);
// The path with psftp's wildcard characters escaped, not yet quoted.
std::string PsftpPatternEscaped(const std::string& path);
// One curl run of the location, its host key pinned on SFTP (each kept
// fingerprint in turn, the one that served this server last first): the
// options extra, then url; and, when second is not empty, a second
// operation in the same run (its own options and URLs, one sign-in for
// both). outputFd: as RunCurl's (a run of one operation only). As RunCurl
// otherwise.
bool RunCurlOnLocation(const TTransferLocationEntry& location, const std::vector<std::string>& extra,
                       const std::string& url, std::string& output, std::string& error, std::uint32_t timeoutMs,
                       const std::vector<std::string>& second = {}, int outputFd = -1);
// Any number of operations (each its own options and URLs) in one curl run
// the same way, one sign-in for all (RunCurlOperations, TransferTools.h):
// output holds what each printed, in their order.
bool RunCurlOperationsOnLocation(const TTransferLocationEntry& location,
                                 const std::vector<std::vector<std::string>>& operations, std::string& output,
                                 std::string& error, std::uint32_t timeoutMs, int outputFd = -1);


}  // namespace tarvon::t3

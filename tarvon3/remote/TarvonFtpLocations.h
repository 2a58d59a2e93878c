#pragma once
#include <memory>
#include <string>

#include "TransferLocationSettings.h"
#include "TransferServerPaths.h"
#include "tarvon3/locations/LocationScheme.h"
#include "tarvon3/workspace/TarvonAppSettings.h"
#include "tarvon3/workspace/WorkspaceModel.h"

// FTP and SFTP servers as "ftp:/" and "sftp:/" locations of a pane. A path is
//   ftp:/KEY/root        the server root "/" of the location KEY
//   ftp:/KEY/dir/ENC     a folder
//   ftp:/KEY/file/ENC    a file
//   ftp:/root            the root of the first configured location
// with ENC the logical part (the server path without its leading "/")
// percent-encoded, "/" kept; the same with "sftp:/". The protocol always
// comes from the location entry; the scheme only says how paths are written.
//
// The path functions are pure computations over the settings installed by
// ConfigureTransferLocations. The operations block on outside programs
// (TransferCommands.h) and may run on any thread; each copies the location
// entry it needs when it starts. Failures with a reason throw EError with the
// message a person sees; false is a quiet refusal (a path that does not
// parse, a key no location has).
namespace tarvon::t3 {

enum class TTransferPathKind : int { tpkUnknown = 0, tpkRoot = 1, tpkDir = 2, tpkFile = 3 };

bool ParseTransferPath(const std::string& path, TTransferLocationProtocol& protocol, std::string& locationKey,
                       TTransferPathKind& kind, std::string& logicalPart);
std::string BuildTransferRootPath(TTransferLocationProtocol protocol, const std::string& locationKey);
std::string BuildTransferDirPath(TTransferLocationProtocol protocol, const std::string& locationKey,
                                 const std::string& logicalFolder);
std::string BuildTransferFilePath(TTransferLocationProtocol protocol, const std::string& locationKey,
                                  const std::string& logicalFile);
std::string NormalizeTransferPath(const std::string& path);
std::string ParentTransferPath(const std::string& path);
std::string TransferPathDisplayName(const std::string& path);


int TransferLocationCount(const TTarvonAppSettings& settings);
std::string TransferLocationDisplayName(const TTarvonAppSettings& settings, int index);
// A server path as a person knows it: "/dir/x on <the location's name>", the
// location's name alone at its root; a text that names no location as it is.
std::string TransferPathPlaceText(const std::string& path);
std::string TransferLocationRootPath(const TTarvonAppSettings& settings, int index);
std::string TransferLocationsStatusText(const TTarvonAppSettings& settings);
std::string BuildTransferLocationKey(const std::string& displayName, const std::string& host,
                                     TTransferLocationProtocol protocol, const TTarvonAppSettings& existing);
// Normalises the entry in place, checks it and gives a new one its key.
bool ValidateTransferLocationEntry(TTransferLocationEntry& entry, const TTarvonAppSettings& existing,
                                   std::string& errorMessage);

// namesLeftOut, when given, grows by the number of listed names left out
// (ListRemoteDirectory).
TFileEntryArray ListTransferEntries(const std::string& path, std::size_t* namesLeftOut = nullptr);
// Between a remote location and a local path in either direction; remote to
// remote (files only) through a download into the temporary folder.
bool CopyTransferPathToLocation(const std::string& sourcePath, const std::string& targetPath);
// A remote file into a new name of the bulk data folder's "Tarvon3Transfer"
// (BulkTempFolder: on a disk).
bool DownloadTransferPathToTemp(const std::string& path, std::string& tempFileName);
bool CreateTransferFolderAtPath(const std::string& parentPath, const std::string& folderName,
                                std::string& createdPath);
bool DeleteTransferPath(const std::string& path);
bool RenameTransferPath(const std::string& path, const std::string& newName, std::string& newPath);
// A free name "base (n).ext" in the transfer temporary folder; nothing is created.
std::string UniqueTransferTempPath(const std::string& fileName);

// The router's face of the operations above.
std::shared_ptr<ILocationScheme> MakeTransferLocationScheme();

}  // namespace tarvon::t3

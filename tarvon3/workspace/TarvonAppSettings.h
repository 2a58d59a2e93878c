#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tarvon3/workspace/WorkspaceModel.h"

// The one record of Tarvon3's application settings and the functions that
// work on it. The record is a value: every holder (main window, panes,
// location providers, the settings dialog) has its own copy, and a change
// reaches another holder only when the changed copy is handed to it. Nothing
// here touches a file except by testing whether executables exist.
namespace tarvon::t3 {

enum class TFileSizeDisplayMode : int { fsdmCompact = 0, fsdmBytes = 1 };
// "bytes" for fsdmBytes, "compact" otherwise; reading: "bytes" (trimmed, any case) or compact.
std::string FileSizeDisplayModeToString(TFileSizeDisplayMode mode);
TFileSizeDisplayMode FileSizeDisplayModeFromString(const std::string& text);

enum class TTransferLocationProtocol : int { tlpFTP = 0, tlpSFTP = 1 };
// "sftp" for tlpSFTP, "ftp" otherwise; reading: "sftp" (trimmed, any case) or FTP.
std::string TransferLocationProtocolToString(TTransferLocationProtocol protocol);
TTransferLocationProtocol TransferLocationProtocolFromString(const std::string& text);

// Text forms: DatabaseEngineToString / DatabaseEngineFromString in database/TarvonDbConnections.h.
enum class TDatabaseConnectionEngine : int { dceSQLite = 0, dcePostgreSQL = 1, dceMySQL = 2, dceODBC = 3 };

enum class TConversionToolKind : int { ctNone = 0, ctFFmpeg = 1, ctImageMagick = 2 };
enum class TExternalToolKind : int { etFFmpeg = 0, etImageMagick = 1 };

struct TGoogleDriveAccountEntry {
  std::string AccountKey;  // the account's key inside "gdrive:" paths
  std::string AccountEmail;
  std::string RefreshToken;
  bool operator==(const TGoogleDriveAccountEntry&) const = default;
};

struct TS3LocationEntry {
  std::string LocationKey, DisplayName, Endpoint, Bucket, Region, AccessKey, SecretKey, KeyPrefix;
  bool UsePathStyle = true;
  bool operator==(const TS3LocationEntry&) const = default;
};

struct TTransferLocationEntry {
  std::string LocationKey, DisplayName;
  TTransferLocationProtocol Protocol = TTransferLocationProtocol::tlpFTP;
  std::string Host;
  std::int32_t Port = 0;
  std::string UserName, Password, PrivateKeyPath, PrivateKeyPassphrase, HostKeyFingerprint, RootPath;
  bool PassiveMode = true;
  bool AllowInsecure = true;
  bool operator==(const TTransferLocationEntry&) const = default;
};

// A new entry is empty except Engine (SQLite) and SshPort (22).
struct TDatabaseConnectionEntry {
  std::string ConnectionKey, DisplayName;
  TDatabaseConnectionEngine Engine = TDatabaseConnectionEngine::dceSQLite;
  std::string Host;
  std::int32_t Port = 0;
  std::string DatabaseName, DatabasePath, UserName, Password, OdbcDsn;
  bool SshEnabled = false;
  std::string SshHost;
  std::int32_t SshPort = 22;
  std::string SshUserName, SshPassword, SshPrivateKeyPath;
  std::int32_t SshLocalPort = 0;
  bool operator==(const TDatabaseConnectionEntry&) const = default;
};

struct TEditorAssociationEntry {
  std::string Extension;  // lower-case with its dot (".txt"), or "*" for files without one
  std::string ExecutablePath;
  bool operator==(const TEditorAssociationEntry&) const = default;
};

struct TDownloadCredentialEntry {
  std::string Domain;  // lower-case host name
  std::string UserName;
  std::string Password;
  bool operator==(const TDownloadCredentialEntry&) const = default;
};

struct TSnapshotPathRemap {
  std::string CapturedPath;  // as a snapshot recorded it
  std::string LivePath;      // the live file or folder that stands for it now
  bool operator==(const TSnapshotPathRemap&) const = default;
};

struct TConversionOption {
  std::string Caption;          // shown in menus ("PNG image")
  std::string TargetExtension;  // normalised, without dot
  TConversionToolKind ToolKind = TConversionToolKind::ctNone;
};
using TConversionOptionArray = std::vector<TConversionOption>;

// Member initialisers are the defaults (DefaultAppSettings).
struct TTarvonAppSettings {
  std::string FFmpegPath;
  std::string ImageMagickPath;
  bool ListArchivesAsDirectories = true;
  bool AutoUpdateEnabled = false;
  std::string GoogleDriveClientId;
  std::string GoogleDriveClientSecret;
  std::vector<TGoogleDriveAccountEntry> GoogleDriveAccounts;
  std::string GoogleDriveRefreshToken;  // single-account form of earlier files
  std::string GoogleDriveAccountEmail;
  std::vector<TS3LocationEntry> S3Locations;
  std::vector<TTransferLocationEntry> TransferLocations;
  std::vector<TDatabaseConnectionEntry> DatabaseConnections;
  std::string OpenAIKey;
  std::string GeminiKey;
  // Where the AI services and the update service answer (HTTPS only). The
  // update service has no address until one is configured, and a downloaded
  // package is applied only when it is signed by UpdatePublicKey (Ed25519,
  // Base64 of the 32 raw key bytes).
  std::string OpenAIBaseUrl = "https://api.openai.com";
  std::string GeminiBaseUrl = "https://generativelanguage.googleapis.com";
  // Google's sign-in page, token endpoint, OpenID user-info endpoint and
  // Drive API (HTTPS only; a bearer token goes to these hosts alone).
  std::string GoogleAuthBaseUrl = "https://accounts.google.com";
  std::string GoogleTokenBaseUrl = "https://oauth2.googleapis.com";
  std::string GoogleUserInfoBaseUrl = "https://openidconnect.googleapis.com";
  std::string GoogleDriveApiBaseUrl = "https://www.googleapis.com";
  std::string UpdateServiceUrl;
  std::string UpdatePublicKey;
  TFileSizeDisplayMode FileSizeDisplayMode = TFileSizeDisplayMode::fsdmCompact;
  std::int32_t ShellOutputLineLimit = 500;  // lines of a pane's output log kept between runs; 0 keeps none
  std::vector<TEditorAssociationEntry> EditorAssociations;
  std::vector<TDownloadCredentialEntry> DownloadCredentials;
  std::vector<TSnapshotPathRemap> SnapshotPathRemaps;
  // Sealed secrets that could not be unlocked in this run, as they were stored,
  // by "<member>/<field>" or "<array>/<record key or #index>/<field>". Their
  // fields read empty; the stored text is written back while a field stays
  // empty, so a lost or foreign key file never erases what a person saved.
  std::map<std::string, std::string> SealedSecrets;
  bool operator==(const TTarvonAppSettings&) const = default;
};

TTarvonAppSettings DefaultAppSettings();

// Tools -----------------------------------------------------------------------

// The trimmed path is not empty and names an executable file.
bool IsConfiguredToolPath(const std::string& path);
// The trimmed path, made absolute when that file exists.
std::string NormalizeExecutablePath(const std::string& path);

// Where detection looks: the PATH text (split at ":", absolute entries only)
// and the fixed folders after it ("/opt/*" patterns are expanded in name order).
struct TToolSearchPlaces {
  std::string PathEnv;
  std::vector<std::string> FixedFolders;
};
// $PATH with /usr/local/bin, /usr/bin and /opt/*/bin.
TToolSearchPlaces SystemToolSearchPlaces();

// Candidate files in the order they are tried, each once: for ffmpeg the name
// "ffmpeg"; for ImageMagick "magick" everywhere before "convert" (ImageMagick
// 6, as Debian ships it, has only the latter). Candidates from PATH are listed
// whether or not they exist; those of expanded "/opt/*" patterns only when they do.
std::vector<std::string> CollectToolCandidates(TExternalToolKind tool, const TToolSearchPlaces& places);
// The first candidate that is an executable file; "" when none is.
std::string DetectToolPath(TExternalToolKind tool, const TToolSearchPlaces& places);
std::string DetectToolPath(TExternalToolKind tool);
// Fills FFmpegPath / ImageMagickPath when they are not configured (with "" when nothing is found).
void DetectMissingToolPaths(TTarvonAppSettings& settings, const TToolSearchPlaces& places);
void DetectMissingToolPaths(TTarvonAppSettings& settings);
bool HasAnyConversionTool(const TTarvonAppSettings& settings);

// Size texts ------------------------------------------------------------------

// "--" for a negative size; bytes mode "%d bytes"; compact mode "1023 B",
// "1.50 KB", "10.0 KB", "100 KB", up to TB.
std::string FormatFileSizeForDisplay(std::int64_t size, TFileSizeDisplayMode mode);

// Remembered editors, download sign-ins and snapshot path remaps --------------

// The association key of a file: its extension with the dot, lower-cased, or "*".
std::string NormalizeEditorAssociationExtension(const std::string& filePath);
std::string FindEditorAssociation(const TTarvonAppSettings& settings, const std::string& filePath);
void StoreEditorAssociation(TTarvonAppSettings& settings, const std::string& filePath,
                            const std::string& executablePath);

// Domains are trimmed and compared without regard to case; passwords pass unchanged.
bool FindDownloadCredential(const TTarvonAppSettings& settings, const std::string& domain, std::string& userName,
                            std::string& password);
void StoreDownloadCredential(TTarvonAppSettings& settings, const std::string& domain, const std::string& userName,
                             const std::string& password);

// Paths are trimmed, made absolute and compared exactly.
std::string FindSnapshotPathRemap(const TTarvonAppSettings& settings, const std::string& capturedPath);
void StoreSnapshotPathRemap(TTarvonAppSettings& settings, const std::string& capturedPath,
                            const std::string& livePath);

// Conversions -----------------------------------------------------------------

// Lower-cased, dots removed; jpeg/jpe -> jpg, tif -> tiff, dib -> bmp.
std::string NormalizeFileExtension(const std::string& extension);
// The name with its extension replaced by "." and the normalised extension.
std::string ChangeFileExtension(const std::string& fileName, const std::string& extension);
// "50%" -> "50pct", "800x600>" -> "800x600", "50% x 30%" -> "50pct-x-30pct", "" -> "resized".
std::string ImageResizeSuffixFromGeometry(const std::string& geometry);
// The path itself when nothing has that name, else "name (2).ext", "name (3).ext", ...
std::string UniqueOutputPath(const std::string& desiredPath);

TConversionOptionArray ConversionOptionsForFile(const TTarvonAppSettings& settings, const std::string& filePath);
bool CanResizeImageFile(const TTarvonAppSettings& settings, const std::string& filePath);

// A command line ready to queue. The builders never throw: on false,
// ErrorMessage holds the reason and the rest is empty.
struct TToolCommand {
  std::string ExecutablePath;
  TStringArray Arguments;
  std::string OutputPath;
  std::string ErrorMessage;
};
bool TryBuildConversionCommand(const TTarvonAppSettings& settings, const std::string& sourcePath,
                               const TConversionOption& option, TToolCommand& command);
bool TryBuildImageResizeCommand(const TTarvonAppSettings& settings, const std::string& sourcePath,
                                const std::string& geometry, TToolCommand& command);

}  // namespace tarvon::t3

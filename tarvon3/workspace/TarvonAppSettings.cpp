/*
 * Holds the rules behind the application settings: finding external tools, showing sizes,
 * remembering editors, sign-ins and path remaps, and preparing image and media conversions.
 * Detection fills the tool paths, those paths decide which conversions a file is offered, and a
 * chosen option becomes a TToolCommand with program, arguments and output path. No tool is run
 * here. Tool paths are tested against the disk at each step, since a tool may vanish between the
 * offer and the command.
 */
#include "tarvon3/workspace/TarvonAppSettings.h"

#include "base/FileIo.h"
#include "base/Strings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <glob.h>
#include <unistd.h>

namespace tarvon::t3 {

std::string FileSizeDisplayModeToString(TFileSizeDisplayMode mode) {
  return mode == TFileSizeDisplayMode::fsdmBytes ? "bytes" : "compact";
}

// Never fails: " BYTES " gives the bytes mode, while empty or unknown text falls back to compact,
// the same fallback the writer above uses.
TFileSizeDisplayMode FileSizeDisplayModeFromString(const std::string& text) {
  return EqualsIgnoreCase(Trim(text), "bytes") ? TFileSizeDisplayMode::fsdmBytes : TFileSizeDisplayMode::fsdmCompact;
}

std::string TransferLocationProtocolToString(TTransferLocationProtocol protocol) {
  return protocol == TTransferLocationProtocol::tlpSFTP ? "sftp" : "ftp";
}

// Anything but "sftp" reads as FTP, empty text included.
TTransferLocationProtocol TransferLocationProtocolFromString(const std::string& text) {
  return EqualsIgnoreCase(Trim(text), "sftp") ? TTransferLocationProtocol::tlpSFTP : TTransferLocationProtocol::tlpFTP;
}

TTarvonAppSettings DefaultAppSettings() { return TTarvonAppSettings{}; }

// Tools -----------------------------------------------------------------------

bool IsConfiguredToolPath(const std::string& path) {
  const std::string trimmed = Trim(path);
  // The execute permission counts as much as existence: a plain file at the configured path is
  // treated as no tool, which lets detection replace it.
  return !trimmed.empty() && FileExists(trimmed) && ::access(trimmed.c_str(), X_OK) == 0;
}

// A path that doesn't exist comes back as typed, only trimmed, rather than expanded against the
// working folder.
std::string NormalizeExecutablePath(const std::string& path) {
  const std::string trimmed = Trim(path);
  return FileExists(trimmed) ? ExpandFileName(trimmed) : trimmed;
}

TToolSearchPlaces SystemToolSearchPlaces() {
  const char* path = std::getenv("PATH");
  // getenv gives null when PATH is unset, and a std::string must not be built from null. The last
  // folder is a pattern, expanded when candidates are collected.
  return {path ? path : "", {"/usr/local/bin", "/usr/bin", "/opt/*/bin"}};
}

namespace {
void UniqueAppend(std::vector<std::string>& list, const std::string& candidate) {
  if (Trim(candidate).empty()) return;
  // Keeps the first occurrence, so a folder named twice holds its earliest place in the search
  // order.
  if (std::find(list.begin(), list.end(), candidate) == list.end()) list.push_back(candidate);
}

// The absolute, non-empty entries of a PATH text, in order. The current folder
// (an empty or relative entry) is never searched for a tool.
std::vector<std::string> SplitPathEnv(const std::string& pathEnv) {
  std::vector<std::string> parts;
  for (const std::string& part : Split(pathEnv, ':')) {
    std::string trimmed = Trim(part);
    // For example "/usr/bin::bin:/opt/x" yields "/usr/bin" and "/opt/x".
    if (!trimmed.empty() && trimmed.front() == '/') parts.push_back(trimmed);
  }
  return parts;
}

std::vector<std::string> ExpandWildcardFolders(const std::string& pattern) {
  std::vector<std::string> folders;
  // Zeroed so that globfree has a valid structure to release even when glob fails. A pattern
  // without matches is such a failure and gives an empty list.
  glob_t matches{};
  if (::glob(pattern.c_str(), GLOB_ONLYDIR, nullptr, &matches) == 0) {
    for (std::size_t i = 0; i < matches.gl_pathc; ++i) folders.emplace_back(matches.gl_pathv[i]);
  }
  ::globfree(&matches);
  return folders;
}

std::vector<const char*> ToolNames(TExternalToolKind tool) {
  if (tool == TExternalToolKind::etFFmpeg) return {"ffmpeg"};
  // The order is a preference: "magick" is the command of ImageMagick 7, "convert" the older name.
  return {"magick", "convert"};
}
}  // namespace

// Lists candidates best first. The name is the outer loop, so with PATH "/a:/b" the order is
// /a/magick, /b/magick, the fixed folders' magick, and only then /a/convert: a "magick" anywhere
// beats every "convert".
std::vector<std::string> CollectToolCandidates(TExternalToolKind tool, const TToolSearchPlaces& places) {
  std::vector<std::string> candidates;
  const std::vector<std::string> pathParts = SplitPathEnv(places.PathEnv);
  for (const char* name : ToolNames(tool)) {
    for (const std::string& part : pathParts) UniqueAppend(candidates, ExpandFileName(JoinPath(part, name)));
    for (const std::string& folder : places.FixedFolders) {
      // Plain folders are listed whether or not the tool is there; DetectToolPath tests each
      // candidate later. Only the wildcard matches below are filtered for an existing file.
      if (folder.find('*') == std::string::npos) {
        UniqueAppend(candidates, JoinPath(folder, name));
        continue;
      }
      for (const std::string& match : ExpandWildcardFolders(folder)) {
        std::string candidate = JoinPath(match, name);
        if (FileExists(candidate)) UniqueAppend(candidates, candidate);
      }
    }
  }
  return candidates;
}

std::string DetectToolPath(TExternalToolKind tool, const TToolSearchPlaces& places) {
  // The first candidate that can be executed wins; an empty result means none was found.
  for (const std::string& candidate : CollectToolCandidates(tool, places))
    if (IsConfiguredToolPath(candidate)) return ExpandFileName(candidate);
  return "";
}

std::string DetectToolPath(TExternalToolKind tool) { return DetectToolPath(tool, SystemToolSearchPlaces()); }

void DetectMissingToolPaths(TTarvonAppSettings& settings, const TToolSearchPlaces& places) {
  // A path that works is kept even if the search would prefer another. One that doesn't is
  // overwritten, with an empty string if nothing is found.
  if (!IsConfiguredToolPath(settings.FFmpegPath))
    settings.FFmpegPath = DetectToolPath(TExternalToolKind::etFFmpeg, places);
  if (!IsConfiguredToolPath(settings.ImageMagickPath))
    settings.ImageMagickPath = DetectToolPath(TExternalToolKind::etImageMagick, places);
}

void DetectMissingToolPaths(TTarvonAppSettings& settings) { DetectMissingToolPaths(settings, SystemToolSearchPlaces()); }

bool HasAnyConversionTool(const TTarvonAppSettings& settings) {
  return IsConfiguredToolPath(settings.FFmpegPath) || IsConfiguredToolPath(settings.ImageMagickPath);
}

// Size texts ------------------------------------------------------------------

std::string FormatFileSizeForDisplay(std::int64_t size, TFileSizeDisplayMode mode) {
  if (size < 0) return "--";
  char text[64];
  if (mode == TFileSizeDisplayMode::fsdmBytes) {
    std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(size));
    return text;
  }
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(size);
  int divisions = 0;
  // Stops after four divisions, the last index of kUnits, so larger sizes stay in TB: 5 * 1024^5
  // bytes shows as "5120 TB".
  while (value >= 1024.0 && divisions < 4) {
    value /= 1024.0;
    ++divisions;
  }
  // Fewer decimals as the number grows keep about three digits: 1536 gives "1.50 KB", 15360 "15.0
  // KB" and 153600 "150 KB". Below 1024 the exact count is printed from the integer.
  if (divisions == 0) std::snprintf(text, sizeof text, "%lld %s", static_cast<long long>(size), kUnits[0]);
  else if (value < 10.0) std::snprintf(text, sizeof text, "%.2f %s", value, kUnits[divisions]);
  else if (value < 100.0) std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[divisions]);
  else std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[divisions]);
  return text;
}

// Remembered editors, download sign-ins and snapshot path remaps --------------

std::string NormalizeEditorAssociationExtension(const std::string& filePath) {
  // Files without an extension share the key "*", and with it one remembered editor.
  std::string extension = ToLowerAscii(Trim(ExtractFileExt(Trim(filePath))));
  return extension.empty() ? "*" : extension;
}

namespace {
// The pointer leads into the vector and is invalid once the vector grows, so the Store functions
// either write through it or push a new entry, never both.
template <class T, class Pred>
T* FindFirst(std::vector<T>& items, Pred pred) {
  auto it = std::find_if(items.begin(), items.end(), pred);
  return it == items.end() ? nullptr : &*it;
}
template <class T, class Pred>
const T* FindFirst(const std::vector<T>& items, Pred pred) {
  auto it = std::find_if(items.begin(), items.end(), pred);
  return it == items.end() ? nullptr : &*it;
}
}  // namespace

std::string FindEditorAssociation(const TTarvonAppSettings& settings, const std::string& filePath) {
  const std::string key = NormalizeEditorAssociationExtension(filePath);
  const auto* entry = FindFirst(settings.EditorAssociations, [&](const TEditorAssociationEntry& e) {
    return EqualsIgnoreCase(Trim(e.Extension), key);
  });
  return entry ? Trim(entry->ExecutablePath) : "";
}

void StoreEditorAssociation(TTarvonAppSettings& settings, const std::string& filePath,
                            const std::string& executablePath) {
  // Built just as in FindEditorAssociation, so what is stored here is found there. Stored
  // extensions are compared trimmed and without case, so an entry written differently is updated
  // rather than doubled.
  const std::string key = NormalizeEditorAssociationExtension(filePath);
  auto* entry = FindFirst(settings.EditorAssociations, [&](const TEditorAssociationEntry& e) {
    return EqualsIgnoreCase(Trim(e.Extension), key);
  });
  if (entry) entry->ExecutablePath = Trim(executablePath);
  else settings.EditorAssociations.push_back({key, Trim(executablePath)});
}

bool FindDownloadCredential(const TTarvonAppSettings& settings, const std::string& domain, std::string& userName,
                            std::string& password) {
  // Cleared before any return, so after a failed lookup the caller doesn't hold the sign-in of an
  // earlier one.
  userName.clear();
  password.clear();
  const std::string key = ToLowerAscii(Trim(domain));
  if (key.empty()) return false;
  const auto* entry = FindFirst(settings.DownloadCredentials, [&](const TDownloadCredentialEntry& e) {
    return EqualsIgnoreCase(Trim(e.Domain), key);
  });
  if (!entry) return false;
  userName = entry->UserName;
  password = entry->Password;
  return true;
}

void StoreDownloadCredential(TTarvonAppSettings& settings, const std::string& domain, const std::string& userName,
                             const std::string& password) {
  const std::string key = ToLowerAscii(Trim(domain));
  if (key.empty()) return;
  auto* entry = FindFirst(settings.DownloadCredentials, [&](const TDownloadCredentialEntry& e) {
    return EqualsIgnoreCase(Trim(e.Domain), key);
  });
  if (entry) {
    entry->UserName = Trim(userName);
    // Unlike the user name, the password is kept exactly as given, since blanks can be part of it.
    entry->Password = password;
  } else {
    settings.DownloadCredentials.push_back({key, Trim(userName), password});
  }
}

std::string FindSnapshotPathRemap(const TTarvonAppSettings& settings, const std::string& capturedPath) {
  if (capturedPath.empty()) return "";
  // Paths are expanded the same way when stored and when looked up, then compared exactly: case
  // matters here, unlike for extensions and domains.
  const std::string key = ExpandFileName(capturedPath);
  const auto* entry = FindFirst(settings.SnapshotPathRemaps,
                                [&](const TSnapshotPathRemap& e) { return e.CapturedPath == key; });
  return entry ? entry->LivePath : "";
}

void StoreSnapshotPathRemap(TTarvonAppSettings& settings, const std::string& capturedPath,
                            const std::string& livePath) {
  // Both are paths read from a version and a folder picked in a dialog:
  // carried as they are, a name's trailing blank included.
  if (Trim(capturedPath).empty() || Trim(livePath).empty()) return;
  // The trimming above only tests for blank input; the untrimmed paths are what gets expanded and
  // stored.
  const std::string key = ExpandFileName(capturedPath);
  const std::string live = ExpandFileName(livePath);
  auto* entry = FindFirst(settings.SnapshotPathRemaps, [&](const TSnapshotPathRemap& e) { return e.CapturedPath == key; });
  if (entry) entry->LivePath = live;
  else settings.SnapshotPathRemaps.push_back({key, live});
}

// Conversions -----------------------------------------------------------------

namespace {
const std::vector<std::string> kImageExtensions = {"jpg", "png",  "bmp",  "gif", "tiff", "webp",
                                                   "ico", "heic", "avif", "dib", "jpe"};
const std::vector<std::string> kAudioExtensions = {"mp3", "wav", "flac", "ogg", "m4a", "aac", "wma"};
// "gif" is in the image list too, so such a file can be offered conversions by both tools.
const std::vector<std::string> kVideoExtensions = {"mp4", "mkv", "avi", "webm", "mov", "m4v", "gif"};

bool HasExtensionInList(const std::string& extension, const std::vector<std::string>& list) {
  return IndexOfIgnoreCase(list, extension) >= 0;
}

void AppendConversionOption(TConversionOptionArray& options, const std::string& target, const char* captionSuffix,
                            TConversionToolKind tool) {
  // The caption shows the target in capitals and the option carries its normalized form: "jpg"
  // with " image" gives "JPG image" and "jpg".
  options.push_back({ToUpperAscii(target) + captionSuffix, NormalizeFileExtension(target), tool});
}

void AppendTargets(TConversionOptionArray& options, const std::string& extension,
                   std::initializer_list<const char*> targets, const char* captionSuffix, TConversionToolKind tool) {
  // Leaves out the file's own type. This relies on a normalized extension: photo.jpeg arrives as
  // "jpg" and so isn't offered JPG.
  for (const char* target : targets)
    if (!EqualsIgnoreCase(target, extension)) AppendConversionOption(options, target, captionSuffix, tool);
}

std::string PathWithoutExtension(const std::string& path) {
  // Cuts as many characters as the extension has, its dot included; ChangeFileExtension puts the
  // dot back.
  return path.substr(0, path.size() - ExtractFileExt(path).size());
}
}  // namespace

std::string NormalizeFileExtension(const std::string& extension) {
  // Every dot goes, not just a leading one, and spellings of one format become one name, so
  // ".JPEG" and "jpe" both give "jpg". Comparisons of types depend on this.
  std::string result = Trim(ReplaceAll(ToLowerAscii(extension), ".", ""));
  if (result == "jpeg" || result == "jpe") return "jpg";
  if (result == "tif") return "tiff";
  if (result == "dib") return "bmp";
  return result;
}

std::string ChangeFileExtension(const std::string& fileName, const std::string& extension) {
  return PathWithoutExtension(fileName) + "." + NormalizeFileExtension(extension);
}

// Turns a geometry into text fit for a file name: "50%" becomes "50pct", "800x600>" becomes
// "800x600" and "+10+20" becomes "10-20".
std::string ImageResizeSuffixFromGeometry(const std::string& geometry) {
  std::string suffix;
  for (char c : Trim(geometry)) {
    // The cast is needed because isalnum is undefined for negative char values. The 0x80 limit
    // keeps out bytes of multi-byte characters; a run of them becomes a single dash.
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) suffix += c;
    else if (c == '%') suffix += "pct";
    else if (suffix.empty() || suffix.back() != '-') suffix += '-';
  }
  const auto first = suffix.find_first_not_of('-');
  // Nothing but dashes, or nothing at all, was left, so a fixed word stands in for the suffix.
  if (first == std::string::npos) return "resized";
  return suffix.substr(first, suffix.find_last_not_of('-') - first + 1);
}

std::string UniqueOutputPath(const std::string& desiredPath) {
  if (!PathExists(desiredPath)) return desiredPath;
  const std::string folder = ExtractFileDir(desiredPath);
  const std::string extension = ExtractFileExt(desiredPath);
  const std::string name = ExtractFileName(PathWithoutExtension(desiredPath));
  // Numbering starts at 2, as the plain name counts as the first: photo.png, then "photo (2).png",
  // "photo (3).png". The name is only found free, not reserved.
  for (int number = 2;; ++number) {
    std::string candidate = JoinPath(folder, name + " (" + std::to_string(number) + ")" + extension);
    if (!PathExists(candidate)) return candidate;
  }
}

TConversionOptionArray ConversionOptionsForFile(const TTarvonAppSettings& settings, const std::string& filePath) {
  TConversionOptionArray options;
  if (!FileExists(filePath)) return options;
  const std::string extension = NormalizeFileExtension(ExtractFileExt(filePath));
  if (IsConfiguredToolPath(settings.ImageMagickPath) && HasExtensionInList(extension, kImageExtensions))
    AppendTargets(options, extension, {"png", "jpg", "webp", "bmp", "tiff", "gif"}, " image",
                  TConversionToolKind::ctImageMagick);
  // Two separate tests after the image one, so options add up. With both tools, a GIF gets five
  // image targets followed by five video targets, GIF itself left out of each.
  if (IsConfiguredToolPath(settings.FFmpegPath)) {
    if (HasExtensionInList(extension, kAudioExtensions))
      AppendTargets(options, extension, {"mp3", "wav", "flac", "ogg", "m4a"}, " audio", TConversionToolKind::ctFFmpeg);
    if (HasExtensionInList(extension, kVideoExtensions))
      AppendTargets(options, extension, {"mp4", "mkv", "webm", "avi", "mov", "gif"}, " video",
                    TConversionToolKind::ctFFmpeg);
  }
  return options;
}

bool CanResizeImageFile(const TTarvonAppSettings& settings, const std::string& filePath) {
  return IsConfiguredToolPath(settings.ImageMagickPath) && FileExists(filePath) &&
         HasExtensionInList(NormalizeFileExtension(ExtractFileExt(filePath)), kImageExtensions);
}

namespace {
// Wipes whatever was already filled in, so a failed command carries only its message. It returns
// false so that callers can return its result directly.
bool Fail(TToolCommand& command, const char* message) {
  command = TToolCommand{};
  command.ErrorMessage = message;
  return false;
}
}  // namespace

bool TryBuildConversionCommand(const TTarvonAppSettings& settings, const std::string& sourcePath,
                               const TConversionOption& option, TToolCommand& command) {
  command = TToolCommand{};
  if (!FileExists(sourcePath)) return Fail(command, "The selected source file no longer exists.");
  const std::string target = NormalizeFileExtension(option.TargetExtension);
  if (target.empty()) return Fail(command, "No target format was provided.");
  const std::string outputPath = ChangeFileExtension(sourcePath, target);
  // Compared as types, not as files: a.PNG to png is no conversion either.
  if (EqualsIgnoreCase(outputPath, sourcePath))
    return Fail(command, "The selected target format matches the current file type.");
  switch (option.ToolKind) {
    case TConversionToolKind::ctFFmpeg:
      if (!IsConfiguredToolPath(settings.FFmpegPath)) return Fail(command, "FFmpeg is not configured.");
      command.ExecutablePath = NormalizeExecutablePath(settings.FFmpegPath);
      // Paths are separate elements with no quoting added, so blanks in them are harmless only
      // while the list is passed on as single arguments. "-y" makes FFmpeg replace an existing
      // output instead of asking.
      command.Arguments = {"-y", "-i", sourcePath, outputPath};
      break;
    case TConversionToolKind::ctImageMagick:
      if (!IsConfiguredToolPath(settings.ImageMagickPath)) return Fail(command, "ImageMagick is not configured.");
      command.ExecutablePath = NormalizeExecutablePath(settings.ImageMagickPath);
      command.Arguments = {sourcePath, outputPath};
      break;
    // An option with another tool kind ends here, before a command without a program could be
    // reported as success.
    default:
      return Fail(command, "That conversion type is not supported yet.");
  }
  command.OutputPath = outputPath;
  return true;
}

bool TryBuildImageResizeCommand(const TTarvonAppSettings& settings, const std::string& sourcePath,
                                const std::string& geometry, TToolCommand& command) {
  command = TToolCommand{};
  if (!FileExists(sourcePath)) return Fail(command, "The selected source file no longer exists.");
  if (!CanResizeImageFile(settings, sourcePath))
    return Fail(command,
                "Image resizing is available only for supported real image files when ImageMagick is configured.");
  const std::string trimmedGeometry = Trim(geometry);
  if (trimmedGeometry.empty()) return Fail(command, "Enter a resize geometry first.");
  if (!IsConfiguredToolPath(settings.ImageMagickPath)) return Fail(command, "ImageMagick is not configured.");
  command.ExecutablePath = NormalizeExecutablePath(settings.ImageMagickPath);
  // The source's extension is kept, so the format stays the same: pic.PNG with "50%" gives
  // pic_50pct.PNG, or "pic_50pct (2).PNG" if that exists. It must be set before the arguments,
  // which repeat it.
  command.OutputPath = UniqueOutputPath(PathWithoutExtension(sourcePath) + "_" +
                                        ImageResizeSuffixFromGeometry(trimmedGeometry) + ExtractFileExt(sourcePath));
  command.Arguments = {sourcePath, "-resize", trimmedGeometry, command.OutputPath};
  return true;
}

}  // namespace tarvon::t3

/*
 * Asks the configured service for a newer version, keeps a signed package it sends in a temporary
 * folder, and hands that package to a shell script that replaces the installation after the
 * program has closed. TryCheckForUpdate stores the signature and version beside the package
 * because PrepareUpdateApply verifies both again from disk. LaunchUpdateInstaller chains
 * preparation, folder check and script start. The script answers through the outcome file, which
 * TakeLastUpdateOutcome reads and deletes; that deletion is also the script's signal to drop the
 * old installation, so both sides must keep to the same file and timing.
 */
#include "TarvonUpdateCheck.h"

#include "base/AppDirs.h"
#include "base/Ed25519.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/HttpsClient.h"
#include "base/Json.h"
#include "base/Process.h"
#include "base/ServiceText.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "tarvon3/dialogs/AboutDialog.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace tarvon::t3 {

namespace {

constexpr const char* kNoUpdateService = "No update service is configured for this installation.";
constexpr const char* kSignatureHeader = "X-Update-Signature";
constexpr const char* kVersionHeader = "X-Update-Version";
constexpr const char* kScriptName = "apply-update.sh";
// The script spells this log name out itself, so the two have to change together. Here it serves
// to refuse a package of the same name.
constexpr const char* kLogName = "apply-update.log";
constexpr const char* kSwapProgram = "TarvonUpdateSwap";
constexpr int kIdleTimeoutSeconds = 30;

// The side files' names append to the whole package name: "a.zip" gets "a.zip.sig" and
// "a.zip.version". Download and apply both use these helpers, so they agree on where to look.
std::string SignatureFileOf(const std::string& packagePath) { return packagePath + ".sig"; }
std::string VersionFileOf(const std::string& packagePath) { return packagePath + ".version"; }

std::string NotNewerMessage(const std::string& offered) {
  return "The update service offered version " + offered + ", which is not newer than this version (" +
         TarvonVersionText + "); nothing was installed.";
}

// Milliseconds of the steady clock, which has no fixed starting date. It only makes a file name
// distinct and must not be read as a time of day.
long long TickCount() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One byte of the zeroed buffer is held back, so the text is terminated even when a long host name
// is cut short. A failed call gives an empty name.
std::string HostName() {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return "";
  return buffer;
}

// An unset or empty USER falls back to the password database. That record lives in static storage,
// so the name is copied into a string at once.
std::string LoginName() {
  if (const char* user = std::getenv("USER"); user && *user) return user;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) return pw->pw_name;
  return "";
}

}  // namespace

TUpdateCheckRequest DefaultUpdateCheckRequest() { return {"tarvon", TarvonVersionText, HostName(), LoginName()}; }

// Compares versions number by number: 1.10 is newer than 1.9, which a text comparison would get
// wrong. The shorter one is padded with zeros, so 2.1 and 2.1.0 are equal and neither is newer. If
// either text is malformed the answer is false, so an unreadable version never counts as an
// update.
bool IsNewerVersion(const std::string& candidate, const std::string& current) {
  auto parts = [](const std::string& text, std::vector<long long>& numbers) {
    const std::string trimmed = Trim(text);
    if (trimmed.empty()) return false;
    for (const std::string& part : Split(trimmed, '.')) {
      // Nine digits at most keeps std::stoll from overflowing. An empty part as in "1..2", a sign
      // or a suffix as in "1.0-beta" makes the whole version unreadable.
      if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos) return false;
      numbers.push_back(std::stoll(part));
    }
    return true;
  };
  std::vector<long long> a, b;
  if (!parts(candidate, a) || !parts(current, b)) return false;
  while (a.size() < b.size()) a.push_back(0);
  while (b.size() < a.size()) b.push_back(0);
  // Vectors compare element by element from the left, and the padding has made them equally long:
  // {1,10} beats {1,9} at the second number.
  return a > b;
}

// Builds the exact bytes the signature must cover: for version 2.1 they are "tarvon-update 2.1", a
// line feed and the package. Both verifications use it, and whoever signs must produce the same
// bytes. Trimming makes blanks around the version irrelevant.
std::string SignedUpdateMessage(const std::string& version, const std::string& package) {
  return "tarvon-update " + Trim(version) + "\n" + package;
}

// Host and login names may hold bytes that are not valid UTF-8, on which a strict dump would
// throw; the replace handler puts a substitute character there instead.
std::string BuildUpdateRequestJson(const TUpdateCheckRequest& request) {
  Json body = Json::object();
  body["product"] = request.ProductCode;
  body["version"] = request.ProductVersion;
  body["machineName"] = request.MachineName;
  body["userName"] = request.UserName;
  return body.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Fails only when the text is not a JSON object. A missing or wrongly typed field takes its
// default: without "ok" the answer counts as successful, and "hasUpdate": "yes" counts as no
// update because it is a string.
bool ParseUpdateJson(const std::string& text, TUpdateCheckResult& result, std::string& errorMessage) {
  Json answer;
  std::string reason;
  if (!TryParseJson(text, answer, reason)) {
    errorMessage = "The update service returned invalid JSON: " + reason + ".";
    return false;
  }
  if (!answer.is_object()) {
    errorMessage = "The update service response was not a JSON object.";
    return false;
  }
  auto flag = [&answer](const char* name, bool fallback) {
    auto it = answer.find(name);
    return it != answer.end() && it->is_boolean() ? it->get<bool>() : fallback;
  };
  // The view points into the parsed answer and is valid only while that object lives unchanged, so
  // it is consumed at once below.
  auto text_ = [&answer](const char* name) -> std::string_view {
    auto it = answer.find(name);
    return it != answer.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : "";
  };
  result.Success = flag("ok", true);
  result.HasUpdate = flag("hasUpdate", false);
  // The texts go to the status line and message boxes: a service's megabytes
  // arrive as one short line (the notes as a few).
  result.Message = ServiceMessageText(text_("message"));
  result.AvailableVersion = ServiceMessageText(text_("version"));
  result.ReleaseNotes = ServiceNotesText(text_("releaseNotes"));
  return true;
}

// Any one sign is enough: a content type containing one of the listed words, a file name ending in
// the disposition, or the first two bytes, PK for a ZIP and MZ for a Windows executable. A ZIP
// served as text/html is thus still taken as a package. This only picks the branch; the signature
// check comes later in TryCheckForUpdate.
bool LooksLikeUpdatePackageResponse(const std::string& contentType, const std::string& disposition,
                                    const std::string& body) {
  for (const char* type : {"zip", "application/x-msdownload", "application/x-msdos-program", "application/octet-stream"})
    if (ContainsIgnoreCase(contentType, type)) return true;
  if (ContainsIgnoreCase(disposition, ".zip") || ContainsIgnoreCase(disposition, ".exe")) return true;
  return body.size() >= 2 && (StartsWith(body, "PK") || StartsWith(body, "MZ"));
}

// Finds the parameter in a lower-case copy but cuts the value from the original, so the name keeps
// its case: attachment; FileName="Up-2.ZIP"; size=5 gives Up-2.ZIP. Without either parameter the
// result is empty.
std::string ExtractDispositionFileName(const std::string& disposition) {
  const std::string lower = ToLowerAscii(disposition);
  std::string value;
  auto after = [&](std::size_t at, std::size_t length) {
    std::string rest = Trim(disposition.substr(at + length));
    const std::size_t semicolon = rest.find(';');
    return Trim(semicolon == std::string::npos ? rest : rest.substr(0, semicolon));
  };
  // The extended form wins when both are present. Its charset prefix is cut off at the two quotes,
  // so UTF-8''a%20b.zip becomes a%20b.zip; percent escapes stay as they are.
  if (std::size_t at = lower.find("filename*="); at != std::string::npos) {
    value = after(at, 10);
    const std::size_t quotes = value.find("''");
    if (quotes != std::string::npos) value = value.substr(quotes + 2);
  } else if (std::size_t plain = lower.find("filename="); plain != std::string::npos) {
    value = after(plain, 9);
  } else {
    return "";
  }
  value = ReplaceAll(Trim(value), "\"", "");
  return value;
}

// Both slash kinds separate folders, so "C:\out\Up.ZIP" gives "Up.ZIP". A name such as ".x.zip" or
// "apply-update.sh" is dropped for a made-up one, "tarvon-update-" with the tick and an extension
// chosen by the first bytes.
std::string DefaultUpdatePackageFileName(const std::string& disposition, const std::string& body, long long tick) {
  // The name comes from the server: only its last part is used, and a name
  // that would be hidden or name a folder is not used at all.
  std::string name = ExtractDispositionFileName(disposition);
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  name = Trim(name);
  // Only a ZIP or installer name is taken, so a package can never be saved
  // under the name of the apply script, its log or the files kept beside it.
  const std::string lower = ToLowerAscii(name);
  if (!name.empty() && name[0] != '.' && (EndsWith(lower, ".zip") || EndsWith(lower, ".exe"))) return name;
  const bool installer = body.size() >= 2 && StartsWith(body, "MZ");
  return "tarvon-update-" + std::to_string(tick) + (installer ? ".exe" : ".zip");
}

// Blocks until the service has answered. True means there is an answer to show, which can be a
// refusal by the service or an offer that is not newer; false means errorMessage says why there is
// none. The result is reset first, so a reused object carries nothing over from an earlier check.
bool TryCheckForUpdate(const TTarvonAppSettings& settings, TUpdateCheckResult& result, std::string& errorMessage,
                       long long maxAnswerBytes) {
  result = TUpdateCheckResult {};
  errorMessage.clear();
  if (Trim(settings.UpdateServiceUrl).empty()) {
    errorMessage = kNoUpdateService;
    return false;
  }
  THttpsRequest request;
  request.Url = Trim(settings.UpdateServiceUrl);
  request.Headers.emplace_back("Content-Type", "application/json");
  request.Body = BuildUpdateRequestJson(DefaultUpdateCheckRequest());
  request.IdleTimeoutSeconds = kIdleTimeoutSeconds;
  request.MaxBodyBytes = maxAnswerBytes;
  THttpsResponse response;
  try {
    response = PostHttps(request);
  } catch (const std::exception& e) {
    errorMessage = e.what();
    return false;
  }
  const std::string contentType = response.HeaderValue("Content-Type");
  const std::string disposition = response.HeaderValue("Content-Disposition");
  if (!LooksLikeUpdatePackageResponse(contentType, disposition, response.Body)) {
    if (!ParseUpdateJson(response.Body, result, errorMessage)) return false;
    // Only a newer version is announced; an answer that names none cannot be
    // told apart from an older one.
    if (result.HasUpdate && !IsNewerVersion(result.AvailableVersion, TarvonVersionText)) {
      result.HasUpdate = false;
      result.Message = NotNewerMessage(result.AvailableVersion.empty() ? "(none)" : result.AvailableVersion);
    }
    return true;
  }

  const std::string name = DefaultUpdatePackageFileName(disposition, response.Body, TickCount());
  // Name and content are both tested, because an executable may arrive under a ZIP name and the
  // name alone would let it through.
  if (EndsWith(ToLowerAscii(name), ".exe") || StartsWith(response.Body, "MZ")) {
    errorMessage = "The update service sent an installer executable, which cannot be applied on this system.";
    return false;
  }
  // The signature covers the version with the bytes, so an older signed
  // package cannot be passed off as a newer one.
  const std::string signature = response.HeaderValue(kSignatureHeader);
  const std::string version = response.HeaderValue(kVersionHeader);
  const std::string shownVersion = ServiceMessageText(version);
  // Comes before the version is compared, since the header means something only once the signature
  // is known to cover it. The raw header text is verified; the shortened one is for display only.
  // Nothing has been written to disk up to here.
  if (!VerifyEd25519(settings.UpdatePublicKey, SignedUpdateMessage(version, response.Body), signature)) {
    errorMessage = "The update package is not signed by the configured update key; it was discarded.";
    return false;
  }
  // An older or equal package is a completed check, not an error: the method returns true but
  // leaves the download path unset.
  if (!IsNewerVersion(version, TarvonVersionText)) {
    result.Success = true;
    result.AvailableVersion = shownVersion;
    result.Message = NotNewerMessage(version.empty() ? "(none)" : shownVersion);
    return true;
  }
  try {
    // The package's folder is also the workplace of the apply: PrepareUpdateApply adds the script
    // and the exchange program, and the script unpacks and logs there.
    const std::string folder = CreateTempDir("tarvon-update-");
    const std::string path = JoinPath(folder, name);
    WriteFileAtomic(path, response.Body);
    WriteFileAtomic(SignatureFileOf(path), signature);
    WriteFileAtomic(VersionFileOf(path), version);
    // Set only after all three files are written, so a failed write never leaves a result that
    // announces a downloaded package.
    result.Success = result.HasUpdate = result.DownloadedPackage = true;
    result.Message = "An update package was downloaded and is ready to apply.";
    result.AvailableVersion = shownVersion;
    result.DownloadedZipPath = path;
    return true;
  } catch (const std::exception& e) {
    errorMessage = e.what();
    return false;
  }
}

// Returns at once; the callback comes later through the main thread's event loop. It is tied to
// the application object and not to any window, so it can arrive after the window that asked has
// closed and must allow for that.
void TTarvonUpdateCheckThread::Create(const TTarvonAppSettings& settings, TUpdateCheckCompleted onCompleted) {
  struct TOutcome {
    TUpdateCheckResult Result;
    std::string Error;
  };
  auto outcome = std::make_shared<TOutcome>();
  QThread* thread = QThread::create([settings, outcome] {
    // An exception leaving the thread's function would end the whole program, so it is turned into
    // the outcome's error text.
    try {
      TryCheckForUpdate(settings, outcome->Result, outcome->Error);
    } catch (const std::exception& e) {
      outcome->Error = e.what();
    }
  });
  // The thread touches only its own copies; the outcome is handed over on
  // the main thread once the thread has ended.
  QObject::connect(thread, &QThread::finished, QCoreApplication::instance(),
                   [thread, outcome, onCompleted = std::move(onCompleted)] {
                     thread->deleteLater();
                     if (onCompleted) onCompleted(outcome->Result, outcome->Error);
                   });
  thread->start();
}

// The process id makes the script wait for this very program, so the program has to close after
// StartUpdateScript succeeds. If it does not, the script sends it a termination signal after about
// 20 seconds and gives up after about 40.
TUpdateApplyTarget RunningProgramUpdateTarget() {
  const std::string dir = ExecutableDir();
  return {dir, JoinPath(dir, "Tarvon3"), ::getpid(), UpdateOutcomeFile()};
}

std::string UpdateOutcomeFile() { return JoinPath(DefaultWorkspaceDirectory(), "update-outcome.json"); }

// Its six arguments arrive in the order StartUpdateScript passes them. The wait for the old
// program checks every 0.5 s, asks it to end on check 40 and gives up on check 80; the new program
// gets 240 checks of 0.25 s, about a minute. A ZIP whose only top entry is a folder is unwrapped
// by that level. The package is copied over a copy of the installation, so files it does not
// contain stay. The program's path must begin with the installation folder, as the staged program
// is found by removing that prefix.
const char* const ApplyUpdateScript = R"SCRIPT(#!/bin/sh
# Applies a Tarvon update package. Arguments: the package (a ZIP), the
# installation folder, the program to start again, the process to wait for,
# the file in which the program finds how this ended, and the program that
# exchanges two folders in one step. The new installation is staged beside
# the old one, checked, and exchanged with it in one step: the installation
# folder holds a whole installation at every moment, wherever this is
# stopped. The old installation is kept until the new program has started;
# when it ends without starting, the two are exchanged back. Nothing here is
# built from the arguments as shell text: they are only ever expanded as
# quoted words.
set -u
zip_path=$1
install_dir=$2
restart_exe=$3
wait_pid=$4
outcome_file=$5
swap_tool=$6
work_dir=$(dirname "$zip_path")
extract_dir=$work_dir/expanded
previous_dir=$install_dir.update-previous
# The installation's mark: what stands at previous_dir is removed only when it
# carries it (an installation this script set aside), never a person's
# folder of that name.
install_mark=.tarvon-installation
program=${restart_exe#"$install_dir"/}
exec >>"$work_dir/apply-update.log" 2>&1

# alive PID: the process runs (one that has ended but is not reaped yet does not).
alive() {
  [ "$1" -gt 0 ] 2>/dev/null || return 1
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  state=${stat##*) }
  [ "${state%% *}" != Z ]
}

# outcome true|false MESSAGE: logs the message and leaves it for the next
# start of the program. Messages are fixed texts (no quotes or backslashes).
outcome() {
  echo "$2"
  mkdir -p "$(dirname "$outcome_file")" &&
    outcome_new=$(mktemp "$outcome_file.XXXXXX") &&
    printf '{\n  "success": %s,\n  "message": "%s"\n}\n' "$1" "$2" >"$outcome_new" &&
    mv -f "$outcome_new" "$outcome_file"
}

# Starts the installed program; its process id goes to started_pid.
start_program() {
  started_pid=0
  if [ -f "$restart_exe" ] && [ -x "$restart_exe" ]; then
    (cd "$(dirname "$restart_exe")" && exec "$restart_exe" </dev/null >/dev/null 2>&1) &
    started_pid=$!
  fi
}

# fail MESSAGE: the installation is as it was; the program that closed for
# the update is started again and finds the message.
fail() {
  outcome false "$1"
  start_program
  exit 1
}

attempt=0
while alive "$wait_pid"; do
  attempt=$((attempt + 1))
  if [ "$attempt" -eq 40 ]; then kill -TERM "$wait_pid" 2>/dev/null; fi
  if [ "$attempt" -ge 80 ]; then
    outcome false "The running program did not end; the update was not applied."
    exit 1
  fi
  sleep 0.5
done

# An apply of an earlier version, stopped between its two renames, left the
# installation aside: it is put back before anything else. A previous
# installation beside a whole one is what the last update kept; the program
# in place has started since (it started this update), so it goes.
if [ ! -e "$install_dir" ] && [ -d "$previous_dir" ]; then
  echo "Restoring the installation that an interrupted update left aside."
  if ! mv "$previous_dir" "$install_dir"; then
    outcome false "An interrupted update left the installation aside and it could not be put back."
    exit 1
  fi
fi
if [ -e "$previous_dir" ] || [ -L "$previous_dir" ]; then
  if [ -L "$previous_dir" ] || [ ! -f "$previous_dir/$install_mark" ]; then
    fail "Something that no update set aside stands where the update keeps the previous installation; it was left as it is and the update was not applied."
  elif [ -d "$install_dir" ] && [ -x "$restart_exe" ]; then
    rm -rf "$previous_dir"
  else
    outcome false "An earlier update left a previous installation beside this one; the update was not applied."
    exit 1
  fi
fi

rm -rf "$extract_dir"
mkdir -p "$extract_dir" || fail "The update package could not be expanded; nothing was changed."
if ! unzip -q -o "$zip_path" -d "$extract_dir"; then
  rm -rf "$extract_dir"
  fail "The update package could not be expanded; nothing was changed."
fi
copy_source=$extract_dir
set -- "$extract_dir"/*
if [ "$#" -eq 1 ] && [ -d "$1" ]; then copy_source=$1; fi

# Staged under a fresh name beside the installation (on its file system, for
# the exchange), which no folder of anyone else's can have. The installation
# carries the mark from now on, and so do the staged copy and, after the
# exchange, the installation set aside.
staged_dir=$(mktemp -d "$install_dir.update-staged-XXXXXX") || {
  rm -rf "$extract_dir"
  fail "The update could not be staged; nothing was changed."
}
if ! { echo "An installation of Tarvon3; its updates keep the one they replace beside it for a while." \
    >"$install_dir/$install_mark" && cp -a "$install_dir"/. "$staged_dir"/ && cp -a "$copy_source"/. "$staged_dir"/; }; then
  rm -rf "$staged_dir" "$extract_dir"
  fail "The update could not be staged; nothing was changed."
fi
rm -rf "$extract_dir"
# The staged installation must hold a program that can start before it
# replaces the one that does.
if [ ! -f "$staged_dir/$program" ] || [ ! -x "$staged_dir/$program" ]; then
  rm -rf "$staged_dir"
  fail "The update's program is missing or cannot be run; nothing was changed."
fi

# The staged folder takes the previous folder's name and is then exchanged
# with the installation in one step: the installation folder is never absent.
if ! mv -T "$staged_dir" "$previous_dir"; then
  rm -rf "$staged_dir"
  fail "The update could not be staged; nothing was changed."
fi
if ! "$swap_tool" "$previous_dir" "$install_dir"; then
  rm -rf "$previous_dir"
  fail "The update could not be put in place; nothing was changed."
fi

# The new program takes the outcome when its start-up has completed. Until
# then the old installation is kept; when the program ends without taking
# it, the old one is exchanged back and started.
outcome true "The update was applied."
start_program
attempt=0
while [ -e "$outcome_file" ] && alive "$started_pid" && [ "$attempt" -lt 240 ]; do
  attempt=$((attempt + 1))
  sleep 0.25
done
if [ ! -e "$outcome_file" ]; then
  rm -rf "$previous_dir"
  exit 0
fi
if alive "$started_pid"; then
  echo "The updated program is still starting; the previous installation is kept until the next update."
  exit 0
fi
if "$swap_tool" "$previous_dir" "$install_dir"; then
  rm -rf "$previous_dir"
  fail "The updated program did not start; the previous installation is back in place."
fi
outcome false "The updated program did not start, and the previous installation could not be put back; it is kept beside the installation folder."
exit 1
)SCRIPT";

// Repeats the download's checks on the files as they are on disk now, since they may have changed
// in between. The order runs from cheap tests to signature, version and needed tools, and files
// are written only after all have passed. Use scriptPath only when the result is true.
bool PrepareUpdateApply(const TTarvonAppSettings& settings, const std::string& packagePath, std::string& scriptPath,
                        std::string& errorMessage) {
  const std::string path = Trim(packagePath);
  if (path.empty()) {
    errorMessage = "No downloaded update package was provided.";
    return false;
  }
  if (!FileExists(path)) {
    errorMessage = "The downloaded update package could not be found.";
    return false;
  }
  if (EndsWith(ToLowerAscii(path), ".exe")) {
    errorMessage = "Installer executables cannot be applied on this system.";
    return false;
  }
  // The script, its log and the exchange program share the package's folder, so writing them would
  // overwrite a package of the same name.
  const std::string name = ExtractFileName(path);
  if (name == kScriptName || name == kLogName || name == kSwapProgram) {
    errorMessage = "The downloaded update package has the name of the apply script; it was not applied.";
    return false;
  }
  try {
    // A missing side file reads as empty text instead of raising an error. An empty version cannot
    // pass in any case, as IsNewerVersion refuses it.
    const std::string signature = FileExists(SignatureFileOf(path)) ? ReadFileBytes(SignatureFileOf(path)) : "";
    const std::string version = FileExists(VersionFileOf(path)) ? ReadFileBytes(VersionFileOf(path)) : "";
    if (!VerifyEd25519(settings.UpdatePublicKey, SignedUpdateMessage(version, ReadFileBytes(path)), signature)) {
      errorMessage = "The downloaded update package is not signed by the configured update key; it was not applied.";
      return false;
    }
    if (!IsNewerVersion(version, TarvonVersionText)) {
      errorMessage = NotNewerMessage(version.empty() ? "(none)" : ServiceMessageText(version));
      return false;
    }
    // What the script needs is checked while the program still runs: once it
    // has closed, a failure could only be read in the log.
    const std::string unzip = FindExecutableOnPath("unzip");
    if (unzip.empty()) {
      errorMessage = "The update cannot be applied: the unzip program is not installed.";
      return false;
    }
    // The -t option tests the archive without unpacking it. Any nonzero exit refuses the package,
    // even one unzip uses for mere warnings; the script treats its own unzip call the same way.
    if (RunProcess(unzip, {"-tqq", path}).ExitCode != 0) {
      errorMessage = "The update package is damaged (unzip cannot read it); it was not applied.";
      return false;
    }
    // The exchange program is copied beside the script: the folder it is
    // found in is the one being exchanged.
    const std::string swap = FindOwnProgram(kSwapProgram);
    if (swap.empty()) {
      errorMessage = std::string("The update cannot be applied: the program ") + kSwapProgram +
                     " is missing beside Tarvon3.";
      return false;
    }
    // The script runs this copy directly, so it needs the execute permission. StartUpdateScript
    // looks for it beside the script under the same name.
    WriteFileAtomic(JoinPath(ExtractFileDir(path), kSwapProgram), ReadFileBytes(swap), 0700);
    scriptPath = JoinPath(ExtractFileDir(path), kScriptName);
    WriteFileAtomic(scriptPath, ApplyUpdateScript, 0700);
    return true;
  } catch (const std::exception& e) {
    errorMessage = e.what();
    return false;
  }
}

// Write access is needed in both places: the script puts its mark into the installation folder,
// and it creates and renames the staged copy in the parent. The trailing slash is removed first so
// that the parent of /opt/tarvon/ comes out as /opt.
bool CheckUpdateTargetWritable(const TUpdateApplyTarget& target, std::string& errorMessage) {
  const std::string parent = ExtractFileDir(StripTrailingSlash(target.InstallDir));
  if (::access(target.InstallDir.c_str(), W_OK) != 0 || ::access(parent.c_str(), W_OK) != 0) {
    errorMessage = "The update cannot be applied: the installation folder " + target.InstallDir +
                   " cannot be replaced by this user.";
    return false;
  }
  return true;
}

// Stops at the first failure, so errorMessage belongs to the step that failed. The script may
// already lie beside the package when the folder check fails, but nothing in the installation has
// been touched.
bool PrepareUpdateLaunch(const TTarvonAppSettings& settings, const std::string& packagePath,
                         const TUpdateApplyTarget& target, std::string& scriptPath, std::string& errorMessage) {
  return PrepareUpdateApply(settings, packagePath, scriptPath, errorMessage) &&
         CheckUpdateTargetWritable(target, errorMessage);
}

// True means only that the script was started; whether the update succeeded is known from the
// outcome file at the next start.
bool StartUpdateScript(const std::string& scriptPath, const std::string& packagePath,
                       const TUpdateApplyTarget& target, std::string& errorMessage) {
  try {
    // An outcome left by an earlier apply must not be taken for this one's.
    ::unlink(target.OutcomeFile.c_str());
    // Detached because the script has to outlive this program, whose end it waits for. The
    // arguments after the script's path become $1 to $6, so their order must match the script's
    // first lines.
    StartDetachedProcess("/bin/sh", {scriptPath, Trim(packagePath), target.InstallDir, target.RestartExe,
                                     std::to_string(target.WaitPid), target.OutcomeFile,
                                     JoinPath(ExtractFileDir(scriptPath), kSwapProgram)},
                         ExtractFileDir(Trim(packagePath)));
    return true;
  } catch (const std::exception& e) {
    errorMessage = std::string("The update installer could not be started: ") + e.what();
    return false;
  }
}

// One target serves both the check and the start, so the folder tested is the folder replaced.
bool LaunchUpdateInstaller(const TTarvonAppSettings& settings, const std::string& downloadedZipPath,
                           std::string& errorMessage) {
  const TUpdateApplyTarget target = RunningProgramUpdateTarget();
  std::string script;
  return PrepareUpdateLaunch(settings, downloadedZipPath, target, script, errorMessage) &&
         StartUpdateScript(script, downloadedZipPath, target, errorMessage);
}

// Returns whether an outcome was waiting; success tells how the update went. Reading also deletes
// the file, which the script polls for: once it is gone, the old installation is removed. Call
// this only when start-up has completed, because an earlier call gives up the way back if the new
// program then fails.
bool TakeLastUpdateOutcome(const std::string& outcomeFile, bool& success, std::string& message) {
  if (!FileExists(outcomeFile)) return false;
  success = false;
  message.clear();
  // A damaged file must not stop the start-up; what could not be read keeps the values set above,
  // so unparsable text is reported as a failed update.
  try {
    const Json outcome = ParseJson(ReadFileBytes(outcomeFile));
    if (outcome.is_object()) {
      success = outcome.value("success", false);
      message = Trim(outcome.value("message", std::string()));
    }
  } catch (const std::exception&) {
  }
  ::unlink(outcomeFile.c_str());
  // An outcome without a usable message still gets a text that fits its flag, so the caller always
  // has something to show.
  if (message.empty()) message = success ? "The update was applied." : "The last update could not be applied.";
  return true;
}

}  // namespace tarvon::t3

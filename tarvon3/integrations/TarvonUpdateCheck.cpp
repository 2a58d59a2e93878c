#include "TarvonUpdateCheck.h"

#include "base/AppDirs.h"
#include "base/Ed25519.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/HttpsClient.h"
#include "base/Json.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/TempFiles.h"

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
constexpr int kIdleTimeoutSeconds = 30;

std::string SignatureFileOf(const std::string& packagePath) { return packagePath + ".sig"; }

long long TickCount() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string HostName() {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return "";
  return buffer;
}

std::string LoginName() {
  if (const char* user = std::getenv("USER"); user && *user) return user;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) return pw->pw_name;
  return "";
}

}  // namespace

TUpdateCheckRequest DefaultUpdateCheckRequest() { return {"tarvon", "1.26", HostName(), LoginName()}; }

std::string BuildUpdateRequestJson(const TUpdateCheckRequest& request) {
  Json body = Json::object();
  body["product"] = request.ProductCode;
  body["version"] = request.ProductVersion;
  body["machineName"] = request.MachineName;
  body["userName"] = request.UserName;
  return body.dump(2, ' ', false, Json::error_handler_t::replace);
}

bool ParseUpdateJson(const std::string& text, TUpdateCheckResult& result, std::string& errorMessage) {
  Json answer;
  try {
    answer = Json::parse(text);
  } catch (const Json::parse_error& e) {
    errorMessage = std::string("The update service returned invalid JSON: ") + e.what();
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
  auto text_ = [&answer](const char* name) {
    auto it = answer.find(name);
    return it != answer.end() && it->is_string() ? Trim(it->get<std::string>()) : std::string();
  };
  result.Success = flag("ok", true);
  result.HasUpdate = flag("hasUpdate", false);
  result.Message = text_("message");
  result.AvailableVersion = text_("version");
  result.ReleaseNotes = text_("releaseNotes");
  return true;
}

bool LooksLikeUpdatePackageResponse(const std::string& contentType, const std::string& disposition,
                                    const std::string& body) {
  for (const char* type : {"zip", "application/x-msdownload", "application/x-msdos-program", "application/octet-stream"})
    if (ContainsIgnoreCase(contentType, type)) return true;
  if (ContainsIgnoreCase(disposition, ".zip") || ContainsIgnoreCase(disposition, ".exe")) return true;
  return body.size() >= 2 && (StartsWith(body, "PK") || StartsWith(body, "MZ"));
}

std::string ExtractDispositionFileName(const std::string& disposition) {
  const std::string lower = ToLowerAscii(disposition);
  std::string value;
  auto after = [&](std::size_t at, std::size_t length) {
    std::string rest = Trim(disposition.substr(at + length));
    const std::size_t semicolon = rest.find(';');
    return Trim(semicolon == std::string::npos ? rest : rest.substr(0, semicolon));
  };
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

std::string DefaultUpdatePackageFileName(const std::string& disposition, const std::string& body, long long tick) {
  // The name comes from the server: only its last part is used, and a name
  // that would be hidden or name a folder is not used at all.
  std::string name = ExtractDispositionFileName(disposition);
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  name = Trim(name);
  if (!name.empty() && name[0] != '.') return name;
  const bool installer = body.size() >= 2 && StartsWith(body, "MZ");
  return "tarvon-update-" + std::to_string(tick) + (installer ? ".exe" : ".zip");
}

bool TryCheckForUpdate(const TTarvonAppSettings& settings, TUpdateCheckResult& result, std::string& errorMessage) {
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
  THttpsResponse response;
  try {
    response = PostHttps(request);
  } catch (const std::exception& e) {
    errorMessage = e.what();
    return false;
  }
  const std::string contentType = response.HeaderValue("Content-Type");
  const std::string disposition = response.HeaderValue("Content-Disposition");
  if (!LooksLikeUpdatePackageResponse(contentType, disposition, response.Body))
    return ParseUpdateJson(response.Body, result, errorMessage);

  const std::string name = DefaultUpdatePackageFileName(disposition, response.Body, TickCount());
  if (EndsWith(ToLowerAscii(name), ".exe") || StartsWith(response.Body, "MZ")) {
    errorMessage = "The update service sent an installer executable, which cannot be applied on this system.";
    return false;
  }
  const std::string signature = response.HeaderValue(kSignatureHeader);
  if (!VerifyEd25519(settings.UpdatePublicKey, response.Body, signature)) {
    errorMessage = "The update package is not signed by the configured update key; it was discarded.";
    return false;
  }
  try {
    const std::string folder = CreateTempDir("tarvon-update-");
    const std::string path = JoinPath(folder, name);
    WriteFileAtomic(path, response.Body);
    WriteFileAtomic(SignatureFileOf(path), signature);
    result.Success = result.HasUpdate = result.DownloadedPackage = true;
    result.Message = "An update package was downloaded and is ready to apply.";
    result.DownloadedZipPath = path;
    return true;
  } catch (const std::exception& e) {
    errorMessage = e.what();
    return false;
  }
}

void TTarvonUpdateCheckThread::Create(const TTarvonAppSettings& settings, TUpdateCheckCompleted onCompleted) {
  struct TOutcome {
    TUpdateCheckResult Result;
    std::string Error;
  };
  auto outcome = std::make_shared<TOutcome>();
  QThread* thread = QThread::create([settings, outcome] {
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

TUpdateApplyTarget RunningProgramUpdateTarget() {
  const std::string dir = ExecutableDir();
  return {dir, JoinPath(dir, "Tarvon3"), ::getpid()};
}

const char* const ApplyUpdateScript = R"SCRIPT(#!/bin/sh
# Applies a Tarvon update package. Arguments: the package (a ZIP), the
# installation folder, the program to start again, the process to wait for.
# The new folder is staged beside the old one and swapped in; when the swap
# fails the old folder is put back. Nothing here is built from the arguments
# as shell text: they are only ever expanded as quoted words.
set -u
zip_path=$1
install_dir=$2
restart_exe=$3
wait_pid=$4
work_dir=$(dirname "$zip_path")
extract_dir=$work_dir/expanded
staged_dir=$install_dir.update-staged
previous_dir=$install_dir.update-previous
exec >>"$work_dir/apply-update.log" 2>&1

attempt=0
while [ "$wait_pid" -gt 0 ] && kill -0 "$wait_pid" 2>/dev/null; do
  attempt=$((attempt + 1))
  if [ "$attempt" -eq 40 ]; then kill -TERM "$wait_pid" 2>/dev/null; fi
  if [ "$attempt" -ge 80 ]; then echo "The running program did not end; nothing was changed."; exit 1; fi
  sleep 0.5
done

rm -rf "$extract_dir" "$staged_dir" "$previous_dir"
mkdir -p "$extract_dir" || exit 1
if ! unzip -q -o "$zip_path" -d "$extract_dir"; then
  echo "The update package could not be expanded; nothing was changed."
  rm -rf "$extract_dir"
  exit 1
fi
copy_source=$extract_dir
set -- "$extract_dir"/*
if [ "$#" -eq 1 ] && [ -d "$1" ]; then copy_source=$1; fi

if ! { mkdir "$staged_dir" && cp -a "$install_dir"/. "$staged_dir"/ && cp -a "$copy_source"/. "$staged_dir"/; }; then
  echo "The update could not be staged; nothing was changed."
  rm -rf "$staged_dir" "$extract_dir"
  exit 1
fi
if ! mv "$install_dir" "$previous_dir"; then
  echo "The installation folder could not be moved aside; nothing was changed."
  rm -rf "$staged_dir" "$extract_dir"
  exit 1
fi
if ! mv "$staged_dir" "$install_dir"; then
  echo "The update could not be put in place; the previous installation is restored."
  mv "$previous_dir" "$install_dir"
  rm -rf "$staged_dir" "$extract_dir"
  exit 1
fi
rm -rf "$previous_dir" "$extract_dir"
echo "The update was applied."
if [ -x "$restart_exe" ]; then
  cd "$(dirname "$restart_exe")" && "$restart_exe" </dev/null >/dev/null 2>&1 &
fi
exit 0
)SCRIPT";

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
  try {
    const std::string signature = FileExists(SignatureFileOf(path)) ? ReadFileBytes(SignatureFileOf(path)) : "";
    if (!VerifyEd25519(settings.UpdatePublicKey, ReadFileBytes(path), signature)) {
      errorMessage = "The downloaded update package is not signed by the configured update key; it was not applied.";
      return false;
    }
    scriptPath = JoinPath(ExtractFileDir(path), "apply-update.sh");
    WriteFileAtomic(scriptPath, ApplyUpdateScript, 0700);
    return true;
  } catch (const std::exception& e) {
    errorMessage = e.what();
    return false;
  }
}

bool LaunchUpdateInstaller(const TTarvonAppSettings& settings, const std::string& downloadedZipPath,
                           std::string& errorMessage) {
  std::string script;
  if (!PrepareUpdateApply(settings, downloadedZipPath, script, errorMessage)) return false;
  const TUpdateApplyTarget target = RunningProgramUpdateTarget();
  try {
    StartDetachedProcess("/bin/sh", {script, Trim(downloadedZipPath), target.InstallDir, target.RestartExe,
                                     std::to_string(target.WaitPid)},
                         ExtractFileDir(Trim(downloadedZipPath)));
    return true;
  } catch (const std::exception& e) {
    errorMessage = std::string("The update installer could not be started: ") + e.what();
    return false;
  }
}

}  // namespace tarvon::t3

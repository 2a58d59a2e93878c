#include "tarvon3/integrations/TarvonUpdateCheck.h"

#include "base/Base64.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/Json.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "base/testsupport/FakeHttpsService.h"
#include "base/testsupport/TestSupport.h"

#include "TestApplication.h"
#include "UpdateSigner.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/evp.h>
#include <set>
#include <tuple>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using test::TFakeHttpsService;
using test::TSigner;

namespace {

std::set<std::string> UpdateFolders() {
  std::set<std::string> names;
  if (DIR* dir = ::opendir(PrivateTempDir().c_str())) {
    while (dirent* entry = ::readdir(dir))
      if (StartsWith(entry->d_name, "tarvon-update-")) names.insert(entry->d_name);
    ::closedir(dir);
  }
  return names;
}

// A ZIP of the files (relative names) made by the zip tool; the files named
// in executables are stored executable.
std::string MakeZip(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files,
                    const std::set<std::string>& executables = {}) {
  const std::string source = folder + "/zip-source";
  std::vector<std::string> names;
  for (const auto& [name, text] : files) {
    ForceDirectories(ExtractFileDir(source + "/" + name));
    test::WriteTextFile(source + "/" + name, text);
    ::chmod((source + "/" + name).c_str(), executables.count(name) ? 0755 : 0644);
    names.push_back(name);
  }
  std::vector<std::string> arguments = {"-q", "-r", folder + "/package.zip"};
  arguments.insert(arguments.end(), names.begin(), names.end());
  TProcessOptions options;
  options.WorkingDir = source;
  EXPECT_EQ(RunProcess(FindExecutableOnPath("zip"), arguments, options).ExitCode, 0);
  return ReadFileBytes(folder + "/package.zip");
}

// The headers of a package answer of the given version, signed by signer.
test::TFakeHttpsService::THeaders PackageHeaders(const TSigner& signer, const std::string& package,
                                                 const std::string& version = "1.27") {
  return {{"X-Update-Version", version}, {"X-Update-Signature", signer.Sign(SignedUpdateMessage(version, package))}};
}

TTarvonAppSettings ServiceSettings(const TSigner& signer) {
  TTarvonAppSettings s = DefaultAppSettings();
  s.UpdateServiceUrl = TFakeHttpsService::Shared().BaseUrl() + "/api/update";
  s.UpdatePublicKey = signer.PublicKey();
  return s;
}

// A stand-in for the installed program: it says which version it is and, as
// the real program does once its start-up has completed, takes the outcome
// an apply left (keeping a copy in "<outcome>.taken-by-<version>"). With
// killer set it first kills the apply script that started it.
std::string StandInProgram(const std::string& version, const std::string& outcomeFile, bool killer = false) {
  std::string text = "#!/bin/sh\n";
  if (killer)
    text += "case \"$(tr '\\0' ' ' </proc/$PPID/cmdline)\" in *apply-update.sh*) kill -9 $PPID;; esac\n";
  // The copy is named only once it is whole: a test waiting for the name
  // must never read a file that cp has created but not yet filled.
  const std::string taken = outcomeFile + ".taken-by-" + version;
  return text + "echo " + version + "\nif [ -e '" + outcomeFile + "' ]; then cp '" + outcomeFile + "' '" + taken +
         ".part' && mv '" + taken + ".part' '" + taken + "'; rm -f '" + outcomeFile + "'; fi\n";
}

// The file's content once it exists (the stand-ins run after the script that
// started them has ended); "" when it does not appear.
std::string WaitForFile(const std::string& path) {
  return test::WaitUntil([&] { return FileExists(path); }) ? ReadFileBytes(path) : std::string();
}

// Downloaded packages stay in the temporary folder by design: the tests keep
// theirs in a folder of their own. The exchange program is found on PATH.
class UpdateCheck : public ::testing::Test {
protected:
  test::TTempDir FTemp;
  test::TScopedEnvironment FEnvironment {{{"XDG_RUNTIME_DIR", ""},
                                          {"TMPDIR", FTemp.Path()},
                                          {"PATH", ExtractFileDir(test::ProgramPath("TarvonUpdateSwap")) + ":" +
                                                       std::string(std::getenv("PATH"))}}};
};

// An installation to update: a stand-in program of version "old", a file the
// package does not touch and one it replaces; and packages for it, kept and
// prepared as a downloaded one is.
struct TInstallation {
  test::TTempDir Dir;
  std::string Path = Dir / "install";
  std::string Outcome = Dir / "outcome.json";
  const TSigner& Signer;
  explicit TInstallation(const TSigner& signer) : Signer(signer) {
    ForceDirectories(Path + "/plugins");
    test::WriteTextFile(Path + "/Tarvon3", StandInProgram("old", Outcome));
    ::chmod((Path + "/Tarvon3").c_str(), 0755);
    test::WriteTextFile(Path + "/keep.txt", "kept");
    test::WriteTextFile(Path + "/plugins/a.so", "old plugin");
  }
  std::string Package(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
                      const TSigner& by, const std::set<std::string>& executables = {}) const {
    const std::string folder = CreateTempDir("tarvon-update-");
    const std::string bytes = MakeZip(folder, files, executables);
    WriteFileAtomic(folder + "/" + name, bytes);
    WriteFileAtomic(folder + "/" + name + ".sig", by.Sign(SignedUpdateMessage("1.27", bytes)));
    WriteFileAtomic(folder + "/" + name + ".version", "1.27");
    return folder + "/" + name;
  }
  // Runs the prepared script as the running program would start it.
  TProcessResult Apply(const std::string& script, const std::string& zip, const std::string& swap = "",
                       const TProcessOptions& options = {}) const {
    return RunProcess("/bin/sh", {script, zip, Path, Path + "/Tarvon3", "0", Outcome,
                                  swap.empty() ? ExtractFileDir(zip) + "/TarvonUpdateSwap" : swap},
                      options);
  }
  std::string Program() const { return test::ReadTextFile(Path + "/Tarvon3"); }
  // What the installed program says when it is started by hand.
  std::string Started() const {
    try {
      const TProcessResult r = RunProcess(Path + "/Tarvon3", {});
      return r.ExitCode == 0 ? Trim(r.StdOut) : "exit " + std::to_string(r.ExitCode);
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  // Whether the update left a folder of its own beside the installation.
  bool LeftBeside() const {
    for (const TFolderEntry& entry : ReadFolderEntries(Dir.Path()))
      if (StartsWith(entry.Name, "install.update-") && !Persons.count(entry.Name)) return true;
    return false;
  }
  std::set<std::string> Persons;  // a person's entries beside the installation
};

}  // namespace

TEST_F(UpdateCheck, AnswersOfTheServiceAndTheRequest) {
  TFakeHttpsService& service = TFakeHttpsService::Shared();
  TSigner signer;
  struct TRow {
    std::string Body;
    bool Ok, Success, HasUpdate;
    std::string Version, Message;
  };
  const std::vector<TRow> rows = {
      {R"({"hasUpdate":true,"version":" 1.27 ","message":" Newer ","releaseNotes":"fixes"})", true, true, true, "1.27",
       "Newer"},
      {R"({"hasUpdate":false,"version":"1.26","message":"Tarvon is up to date."})", true, true, false, "1.26",
       "Tarvon is up to date."},
      {R"({"ok":false,"message":"This version is newer than the service knows."})", true, false, false, "",
       "This version is newer than the service knows."},
      {"{}", true, true, false, "", ""},
      {"not json", false, false, false, "", "The update service returned invalid JSON: "},
      {"[1]", false, false, false, "", "The update service response was not a JSON object."},
  };
  for (const TRow& row : rows) {
    service.SetReply("/api/update", 200, row.Body, {{"Content-Type", "application/json"}});
    service.ClearRequests();
    TUpdateCheckResult result;
    std::string error;
    EXPECT_EQ(TryCheckForUpdate(ServiceSettings(signer), result, error), row.Ok) << row.Body;
    if (!row.Ok) {
      EXPECT_TRUE(StartsWith(error, row.Message)) << error;
      continue;
    }
    EXPECT_EQ(result.Success, row.Success) << row.Body;
    EXPECT_EQ(result.HasUpdate, row.HasUpdate) << row.Body;
    EXPECT_EQ(result.AvailableVersion, row.Version);
    EXPECT_EQ(result.Message, row.Message);
    EXPECT_FALSE(result.DownloadedPackage);
  }
  const auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  const TUpdateCheckRequest request = DefaultUpdateCheckRequest();
  EXPECT_EQ(requests[0].Body, "{\n  \"product\": \"tarvon\",\n  \"version\": \"1.26\",\n  \"machineName\": \"" +
                                  request.MachineName + "\",\n  \"userName\": \"" + request.UserName + "\"\n}");

  // The answer has a size bound: a larger one is not read, and a malformed
  // one is named by its place, never quoted.
  TUpdateCheckResult result;
  std::string error;
  service.SetReply("/api/update", 200, "{\"message\": \"" + std::string(2 << 20, 'x'),
                   {{"Content-Type", "application/json"}});
  EXPECT_FALSE(TryCheckForUpdate(ServiceSettings(signer), result, error, 1 << 20));
  EXPECT_EQ(error, "The answer was larger than 1 MB, the most that is accepted; it was not read.");
  EXPECT_FALSE(TryCheckForUpdate(ServiceSettings(signer), result, error));
  EXPECT_EQ(error, "The update service returned invalid JSON: parse error at line 1, column " +
                       std::to_string((2 << 20) + 14) + ".");
  EXPECT_EQ(MaxUpdateAnswerBytes, 256LL << 20);

  TTarvonAppSettings none = DefaultAppSettings();
  EXPECT_FALSE(TryCheckForUpdate(none, result, error));
  EXPECT_EQ(error, "No update service is configured for this installation.");
  none.UpdateServiceUrl = "http://127.0.0.1:9/update";
  EXPECT_FALSE(TryCheckForUpdate(none, result, error));
  EXPECT_EQ(error, "Only HTTPS addresses are allowed: http://127.0.0.1:9/update");
}

TEST_F(UpdateCheck, OnlySignedPackagesAreKept) {
  TFakeHttpsService& service = TFakeHttpsService::Shared();
  TSigner signer, stranger;
  test::TTempDir dir;
  const std::string zip = MakeZip(dir.Path(), {{"Tarvon3", "new"}});
  struct TRow {
    std::string Body;
    test::TFakeHttpsService::THeaders Headers;
    std::string Error;     // "" : kept
    std::string FileName;  // of a kept package
  };
  auto with = [](test::TFakeHttpsService::THeaders headers, const test::TFakeHttpsService::THeaders& more) {
    headers.insert(headers.end(), more.begin(), more.end());
    return headers;
  };
  const std::string signed127 = signer.Sign(SignedUpdateMessage("1.27", zip));
  const std::vector<TRow> rows = {
      {zip, with(PackageHeaders(signer, zip), {{"Content-Disposition", "attachment; filename=\"../../evil/tarvon-1.27.zip\"; size=3"}}),
       "", "tarvon-1.27.zip"},
      {zip, with(PackageHeaders(signer, zip), {{"Content-Type", "application/octet-stream"}}), "", "tarvon-update-"},
      // A package may not take the name of the script that applies it.
      {zip, with(PackageHeaders(signer, zip), {{"Content-Disposition", "attachment; filename=apply-update.sh"}}), "",
       "tarvon-update-"},
      {zip, with(PackageHeaders(stranger, zip), {{"Content-Type", "application/zip"}}),
       "The update package is not signed by the configured update key; it was discarded.", ""},
      {zip, {{"Content-Type", "application/zip"}}, "The update package is not signed by the configured update key; it was discarded.",
       ""},
      // The signature covers the version: a signed package cannot be relabelled.
      {zip, {{"Content-Type", "application/zip"}, {"X-Update-Version", "1.28"}, {"X-Update-Signature", signed127}},
       "The update package is not signed by the configured update key; it was discarded.", ""},
      {"MZ\x90installer", PackageHeaders(signer, "MZ\x90installer"),
       "The update service sent an installer executable, which cannot be applied on this system.", ""},
  };
  for (const TRow& row : rows) {
    service.SetReply("/api/update", 200, row.Body, row.Headers);
    const std::set<std::string> before = UpdateFolders();
    TUpdateCheckResult result;
    std::string error;
    const bool ok = TryCheckForUpdate(ServiceSettings(signer), result, error);
    EXPECT_EQ(error, row.Error);
    if (!row.Error.empty()) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(UpdateFolders(), before) << "nothing is left behind";
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_TRUE(result.DownloadedPackage && result.HasUpdate && result.Success);
    EXPECT_EQ(result.Message, "An update package was downloaded and is ready to apply.");
    EXPECT_TRUE(StartsWith(ExtractFileName(result.DownloadedZipPath), row.FileName)) << result.DownloadedZipPath;
    EXPECT_TRUE(StartsWith(result.DownloadedZipPath, PrivateTempDir() + "/tarvon-update-"));
    EXPECT_EQ(ReadFileBytes(result.DownloadedZipPath), zip);
  }
  EXPECT_EQ(ExtractDispositionFileName("attachment; filename*=UTF-8''name.zip; x=1"), "name.zip");
  EXPECT_EQ(DefaultUpdatePackageFileName("filename=\"..\"", "PK..", 7), "tarvon-update-7.zip");
}

TEST_F(UpdateCheck, ApplyingStagesSwapsAndRollsBack) {
  TSigner signer, stranger;
  const TTarvonAppSettings settings = ServiceSettings(signer);
  TInstallation install(signer);
  test::TTempDir dir;
  auto package = [&](const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
                     const TSigner& by, const std::set<std::string>& executables = {}) {
    return install.Package(name, files, by, executables);
  };
  auto tree = [&] {
    return std::vector<std::string> {install.Program(), test::ReadTextFile(install.Path + "/keep.txt"),
                                     test::ReadTextFile(install.Path + "/plugins/a.so")};
  };
  const std::string oldProgram = StandInProgram("old", install.Outcome);
  const std::string newProgram = StandInProgram("new", install.Outcome);

  // Refusals change nothing and write no script.
  std::string script, error;
  const std::string foreign = package("update.zip", {{"Tarvon3", "evil"}}, stranger);
  EXPECT_FALSE(PrepareUpdateApply(settings, foreign, script, error));
  EXPECT_EQ(error, "The downloaded update package is not signed by the configured update key; it was not applied.");
  EXPECT_FALSE(FileExists(ExtractFileDir(foreign) + "/apply-update.sh"));
  const std::pair<std::string, std::string> refusals[] = {
      {"  ", "No downloaded update package was provided."},
      {dir / "missing.zip", "The downloaded update package could not be found."},
      {package("setup.EXE", {{"x", "y"}}, signer), "Installer executables cannot be applied on this system."},
  };
  for (const auto& [path, message] : refusals) {
    EXPECT_FALSE(LaunchUpdateInstaller(settings, path, error)) << path;
    EXPECT_EQ(error, message);
  }

  // A package whose files cannot be laid over the installation (a folder
  // where a file is) is refused while staging: the installation is untouched
  // and its program is started again, and finds why.
  const std::string clash = package("clash.zip", {{"keep.txt/inner", "x"}, {"other.txt", "y"}}, signer);
  ASSERT_TRUE(PrepareUpdateApply(settings, clash, script, error)) << error;
  EXPECT_NE(install.Apply(script, clash).ExitCode, 0);
  EXPECT_EQ(tree(), (std::vector<std::string> {oldProgram, "kept", "old plugin"}));
  EXPECT_FALSE(install.LeftBeside());
  bool success = true;
  std::string message;
  ASSERT_FALSE(WaitForFile(install.Outcome + ".taken-by-old").empty());
  ASSERT_TRUE(TakeLastUpdateOutcome(install.Outcome + ".taken-by-old", success, message));
  EXPECT_FALSE(success);
  EXPECT_EQ(message, "The update could not be staged; nothing was changed.");
  EXPECT_FALSE(TakeLastUpdateOutcome(install.Outcome + ".taken-by-old", success, message));

  // A good package with one top folder: its content replaces the program's
  // files, other files stay, and once the new program has started nothing is
  // left beside the installation.
  const std::string good = package("tarvon-1.27.zip", {{"tarvon-1.27/Tarvon3", newProgram},
                                                       {"tarvon-1.27/plugins/a.so", "new plugin"}}, signer,
                                   {"tarvon-1.27/Tarvon3"});
  ASSERT_TRUE(PrepareUpdateApply(settings, good, script, error)) << error;
  EXPECT_EQ(test::ReadTextFile(script), ApplyUpdateScript);
  EXPECT_EQ(install.Apply(script, good).ExitCode, 0) << test::ReadTextFile(ExtractFileDir(good) + "/apply-update.log");
  EXPECT_EQ(tree(), (std::vector<std::string> {newProgram, "kept", "new plugin"}));
  EXPECT_FALSE(install.LeftBeside());
  EXPECT_FALSE(PathExists(ExtractFileDir(good) + "/expanded"));
  ASSERT_TRUE(TakeLastUpdateOutcome(install.Outcome + ".taken-by-new", success, message));
  EXPECT_TRUE(success);
  EXPECT_EQ(message, "The update was applied.");

  // What the script needs is checked before the program closes: a package
  // unzip cannot read, and a system without unzip.
  const std::string damaged = package("damaged.zip", {{"Tarvon3", "x"}}, signer);
  WriteFileAtomic(damaged, "PK but not a zip");
  WriteFileAtomic(damaged + ".sig", signer.Sign(SignedUpdateMessage("1.27", "PK but not a zip")));
  EXPECT_FALSE(PrepareUpdateApply(settings, damaged, script, error));
  EXPECT_EQ(error, "The update package is damaged (unzip cannot read it); it was not applied.");
  const std::string fine = package("fine.zip", {{"Tarvon3", "x"}}, signer);
  {
    test::TScopedEnvironment noUnzip {{{"PATH", dir / "empty-bin"}}};
    EXPECT_FALSE(PrepareUpdateApply(settings, fine, script, error));
    EXPECT_EQ(error, "The update cannot be applied: the unzip program is not installed.");
  }
  EXPECT_FALSE(FileExists(ExtractFileDir(fine) + "/apply-update.sh"));
}

// An apply of an earlier version, stopped between its two renames, left the
// installation only as ".update-previous": the next run puts it back first,
// whatever happens to the new package, and never deletes it while it is the
// only copy.
TEST_F(UpdateCheck, AnInterruptedSwapIsRecoveredFirst) {
  TSigner signer;
  struct TRow {
    const char* Package;  // "good" or "damaged"
    int ExitCode;
    const char* Program;  // the version the installation's program says afterwards
  };
  const TRow rows[] = {{"good", 0, "new"}, {"damaged", 1, "old"}};
  for (const TRow& row : rows) {
    TInstallation install(signer);
    ASSERT_EQ(::rename(install.Path.c_str(), (install.Path + ".update-previous").c_str()), 0);
    const std::string folder = CreateTempDir("tarvon-update-");
    const std::string bytes = std::string(row.Package) == "good"
                                  ? MakeZip(folder, {{"Tarvon3", StandInProgram("new", install.Outcome)}}, {"Tarvon3"})
                                  : std::string("PK damaged");
    const std::string zip = folder + "/update.zip";
    WriteFileAtomic(zip, bytes);
    test::WriteTextFile(folder + "/apply-update.sh", ApplyUpdateScript);
    const int code = install.Apply(folder + "/apply-update.sh", zip, test::ProgramPath("TarvonUpdateSwap")).ExitCode;
    EXPECT_EQ(code, row.ExitCode) << row.Package << test::ReadTextFile(folder + "/apply-update.log");
    EXPECT_EQ(install.Started(), row.Program) << row.Package;
    EXPECT_FALSE(install.LeftBeside()) << row.Package;
  }
}

// The staged installation must hold a program that starts: one that is not
// executable is refused before anything is replaced, and one that ends
// without starting is exchanged back; either way the old program is started
// again and finds why. The old installation goes only once the new program
// has started.
TEST_F(UpdateCheck, AnUpdateWhoseProgramCannotStartIsNotApplied) {
  TSigner signer;
  const TTarvonAppSettings settings = ServiceSettings(signer);
  struct TRow {
    const char* Name;
    bool Executable;
    bool Starts;
    int ExitCode;
    const char* Taker;  // the program that started afterwards and took the outcome
    bool Success;
    std::string Message;
  };
  const TRow rows[] = {
      {"not executable", false, true, 1, "old", false,
       "The update's program is missing or cannot be run; nothing was changed."},
      {"ends at once", true, false, 1, "old", false,
       "The updated program did not start; the previous installation is back in place."},
      {"starts", true, true, 0, "new", true, "The update was applied."},
  };
  for (const TRow& row : rows) {
    TInstallation install(signer);
    const std::string program = row.Starts ? StandInProgram("new", install.Outcome) : "#!/bin/sh\nexit 3\n";
    const std::string zip = install.Package("tarvon-1.27.zip", {{"Tarvon3", program}, {"plugins/a.so", "new plugin"}},
                                            signer, row.Executable ? std::set<std::string> {"Tarvon3"} : std::set<std::string> {});
    std::string script, error;
    ASSERT_TRUE(PrepareUpdateApply(settings, zip, script, error)) << error;
    EXPECT_EQ(install.Apply(script, zip).ExitCode, row.ExitCode) << row.Name;
    EXPECT_EQ(install.Started(), row.Taker) << row.Name;
    EXPECT_EQ(test::ReadTextFile(install.Path + "/plugins/a.so"), row.Success ? "new plugin" : "old plugin") << row.Name;
    EXPECT_FALSE(install.LeftBeside()) << row.Name;
    bool success = !row.Success;
    std::string message;
    ASSERT_FALSE(WaitForFile(install.Outcome + ".taken-by-" + row.Taker).empty()) << row.Name;
    ASSERT_TRUE(TakeLastUpdateOutcome(install.Outcome + ".taken-by-" + row.Taker, success, message));
    EXPECT_EQ(success, row.Success) << row.Name;
    EXPECT_EQ(message, row.Message) << row.Name;
  }
}

// The script killed at any step leaves an installation whose program starts,
// old or new, and the next apply completes without anyone renaming a folder.
TEST_F(UpdateCheck, AKillAtAnyStepLeavesAnInstallationThatStarts) {
  TSigner signer;
  const TTarvonAppSettings settings = ServiceSettings(signer);
  // Stand-ins for the tools the script runs, which kill it at their step.
  const std::string killParent =
      "case \"$(tr '\\0' ' ' </proc/$PPID/cmdline)\" in *apply-update.sh*) kill -9 $PPID;; esac\n";
  struct TRow {
    const char* Step;
    const char* OnPath;  // a tool on PATH that kills the script: unzip before it runs, mv after its first rename
    const char* Swap;    // the exchange program: "before" or "after" it kills, or the real one
    bool KillerProgram;
    const char* Program;  // what the installation's program says after the kill
  };
  const TRow rows[] = {
      {"expanding", "unzip", "", false, "old"},
      {"after the first rename", "mv", "", false, "old"},
      {"before the exchange", nullptr, "before", false, "old"},
      {"after the exchange", nullptr, "after", false, "new"},
      {"starting the new program", nullptr, "", true, "new"},
  };
  for (const TRow& row : rows) {
    TInstallation install(signer);
    test::TTempDir tools;
    const std::string zip =
        install.Package("tarvon-1.27.zip",
                        {{"Tarvon3", StandInProgram("new", install.Outcome, row.KillerProgram)}, {"plugins/a.so", "new plugin"}},
                        signer, {"Tarvon3"});
    std::string script, error;
    ASSERT_TRUE(PrepareUpdateApply(settings, zip, script, error)) << error;
    TProcessOptions options;
    if (row.OnPath) {
      const std::string tool = tools / row.OnPath;
      test::WriteTextFile(tool, std::string(row.OnPath) == "unzip" ? "#!/bin/sh\n" + killParent + "exit 1\n"
                                                                   : "#!/bin/sh\n/bin/mv \"$@\"\n" + killParent);
      ::chmod(tool.c_str(), 0755);
      options.Environment = {{"PATH", tools.Path() + ":" + std::string(std::getenv("PATH"))}};
    }
    std::string swap;
    if (*row.Swap) {
      swap = tools / "swap";
      const std::string real = "'" + test::ProgramPath("TarvonUpdateSwap") + "' \"$@\"\n";
      test::WriteTextFile(swap, "#!/bin/sh\n" + (std::string(row.Swap) == "before" ? killParent + "exit 1\n" : real + killParent));
      ::chmod(swap.c_str(), 0755);
    }
    const TProcessResult killed = install.Apply(script, zip, swap, options);
    EXPECT_EQ(killed.Signal, SIGKILL) << row.Step << test::ReadTextFile(ExtractFileDir(zip) + "/apply-update.log");
    EXPECT_EQ(install.Started(), row.Program) << row.Step;
    EXPECT_EQ(test::ReadTextFile(install.Path + "/keep.txt"), "kept") << row.Step;

    // The next apply, of a package whose program starts, completes.
    const std::string next = install.Package("tarvon-1.28.zip", {{"Tarvon3", StandInProgram("newer", install.Outcome)}},
                                             signer, {"Tarvon3"});
    ASSERT_TRUE(PrepareUpdateApply(settings, next, script, error)) << error;
    EXPECT_EQ(install.Apply(script, next).ExitCode, 0) << row.Step << test::ReadTextFile(ExtractFileDir(next) + "/apply-update.log");
    EXPECT_EQ(install.Started(), "newer") << row.Step;
    EXPECT_FALSE(install.LeftBeside()) << row.Step;
  }
}

// A person's folders named as the update's working folders are left as
// they are: one where the previous installation is kept refuses the update
// (the old program is started again and finds why), one named as the staged
// copy is never touched.
TEST_F(UpdateCheck, APersonsFoldersOfTheUpdatesNamesStayAsTheyAre) {
  TSigner signer;
  const TTarvonAppSettings settings = ServiceSettings(signer);
  for (const bool previous : {true, false}) {
    TInstallation install(signer);
    install.Persons = {"install.update-staged", "install.update-staged-Ab12Cd"};
    if (previous) install.Persons.insert("install.update-previous");
    for (const std::string& name : install.Persons) test::WriteTextFile(install.Dir / (name + "/thesis.txt"), "mine");
    const std::string zip = install.Package("tarvon-1.27.zip", {{"Tarvon3", StandInProgram("new", install.Outcome)}},
                                            signer, {"Tarvon3"});
    std::string script, error;
    ASSERT_TRUE(PrepareUpdateApply(settings, zip, script, error)) << error;
    EXPECT_EQ(install.Apply(script, zip).ExitCode, previous ? 1 : 0) << test::ReadTextFile(ExtractFileDir(zip) + "/apply-update.log");
    const std::string taker = previous ? "old" : "new";
    EXPECT_EQ(install.Started(), taker);
    for (const std::string& name : install.Persons)
      EXPECT_EQ(test::ReadTextFile(install.Dir / (name + "/thesis.txt")), "mine") << name;
    EXPECT_FALSE(install.LeftBeside());
    bool success = !previous;
    std::string message;
    ASSERT_FALSE(WaitForFile(install.Outcome + ".taken-by-" + taker).empty());
    ASSERT_TRUE(TakeLastUpdateOutcome(install.Outcome + ".taken-by-" + taker, success, message));
    EXPECT_EQ(success, !previous);
    if (previous)
      EXPECT_EQ(message, "Something that no update set aside stands where the update keeps the previous installation; it "
                         "was left as it is and the update was not applied.");
  }
}

TEST_F(UpdateCheck, OnlyANewerVersionIsAnnouncedKeptAndApplied) {
  const std::tuple<const char*, const char*, bool> versions[] = {
      {"1.27", "1.26", true}, {"1.26.1", "1.26", true}, {"2.0", "1.26", true}, {"1.100", "1.26", true},
      {"1.26", "1.26", false}, {"1.20", "1.26", false}, {"1.26.0", "1.26", false}, {"", "1.26", false},
      {"1.27-beta", "1.26", false}, {"one", "1.26", false}};
  for (const auto& [candidate, current, newer] : versions)
    EXPECT_EQ(IsNewerVersion(candidate, current), newer) << candidate;

  TFakeHttpsService& service = TFakeHttpsService::Shared();
  TSigner signer;
  test::TTempDir dir;
  const std::string zip = MakeZip(dir.Path(), {{"Tarvon3", "old"}});
  struct TRow {
    std::string Body;
    test::TFakeHttpsService::THeaders Headers;
  };
  const std::vector<TRow> olderAnswers = {
      {R"({"hasUpdate":true,"version":"1.20","message":"New!"})", {{"Content-Type", "application/json"}}},
      {R"({"hasUpdate":true,"message":"New!"})", {{"Content-Type", "application/json"}}},
      {zip, PackageHeaders(signer, zip, "1.20")},
  };
  for (const TRow& row : olderAnswers) {
    service.SetReply("/api/update", 200, row.Body, row.Headers);
    const std::set<std::string> before = UpdateFolders();
    TUpdateCheckResult result;
    std::string error;
    ASSERT_TRUE(TryCheckForUpdate(ServiceSettings(signer), result, error)) << error;
    EXPECT_TRUE(result.Success);
    EXPECT_FALSE(result.HasUpdate);
    EXPECT_FALSE(result.DownloadedPackage);
    EXPECT_NE(result.Message.find("not newer than this version (1.26)"), std::string::npos) << result.Message;
    EXPECT_EQ(UpdateFolders(), before) << "nothing is kept";
  }

  // A package kept with an older version beside it is not applied either.
  const std::string folder = CreateTempDir("tarvon-update-");
  WriteFileAtomic(folder + "/old.zip", zip);
  WriteFileAtomic(folder + "/old.zip.sig", signer.Sign(SignedUpdateMessage("1.20", zip)));
  WriteFileAtomic(folder + "/old.zip.version", "1.20");
  std::string script, error;
  EXPECT_FALSE(PrepareUpdateApply(ServiceSettings(signer), folder + "/old.zip", script, error));
  EXPECT_EQ(error, "The update service offered version 1.20, which is not newer than this version (1.26); nothing was "
                   "installed.");
}

TEST_F(UpdateCheck, CompletesOnTheEventLoop) {
  TestApplication();
  TSigner signer;
  TFakeHttpsService::Shared().SetReply("/api/update", 200, R"({"hasUpdate":true,"version":"2.0"})");
  int calls = 0;
  TUpdateCheckResult seen;
  TTarvonUpdateCheckThread::Create(ServiceSettings(signer), [&](const TUpdateCheckResult& result, const std::string& e) {
    ++calls;
    seen = result;
    EXPECT_EQ(e, "");
  });
  EXPECT_EQ(calls, 0);  // never from inside Create
  EXPECT_TRUE(PumpUntil([&] { return calls > 0; }));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(seen.HasUpdate);
  EXPECT_EQ(seen.AvailableVersion, "2.0");
}

#include "tarvon3/panes/EditSessionThreads.h"

#include "base/Errors.h"
#include "base/ExceptionGuard.h"
#include "base/FileDigest.h"
#include "base/FileIo.h"
#include "base/ItemIdentity.h"
#include "base/LocalNames.h"
#include "base/Process.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/locations/LocationScheme.h"
#include "tarvon3/panes/PaneLocationKinds.h"
#include "tarvon3/panes/TarvonEditorSupport.h"
#include "tarvon3/tasks/CrossPaneOperations.h"

#include <QCoreApplication>

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <sys/stat.h>

namespace tarvon::t3 {

namespace {

constexpr int kThreadStackSize = 4 * 1024 * 1024;

// The way of every session thread to the main thread. A call is posted only
// while the gate is open, and a waiting thread gives up as soon as it
// closes, so no thread waits for an event loop that has stopped.
struct TMainThreadGate {
  std::mutex Lock;
  bool Closed = false;
  bool Hooked = false;
};

// The sessions started and not yet ended, in start order.
struct TOpenSessions {
  std::mutex Lock;
  std::vector<std::pair<const void*, TOpenEditSession>> Sessions;
};

TOpenSessions& OpenSessions() {
  static TOpenSessions sessions;
  return sessions;
}

TMainThreadGate& Gate() {
  static TMainThreadGate gate;
  return gate;
}

bool GateClosed() {
  std::lock_guard<std::mutex> guard(Gate().Lock);
  return Gate().Closed;
}

// Main thread: closes the gate when the event loop ends.
void HookShutdown() {
  {
    std::lock_guard<std::mutex> guard(Gate().Lock);
    if (Gate().Hooked || !QCoreApplication::instance()) return;
    Gate().Hooked = true;
  }
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { BeginEditSessionShutdown(); });
}

// Runs the program and waits for it to exit; false when it could not start,
// after showing the reason under caption. Its output goes nowhere: an editor
// may write much and for long, and nobody reads it. The editor is the
// person's: it stays open with their unsaved work if this program dies.
bool RunProgramAndWait(const std::string& program, const TStringArray& arguments,
                       const TEditSessionQuestions& questions, const char* caption) {
  try {
    WaitForChildProcess(StartChildProcess(program, arguments, "/dev/null", TChildLife::OutlivesProgram));
    return true;
  } catch (const std::exception& e) {
    const std::string message = e.what();
    if (!Trim(message).empty()) RunOnMainThreadAndWait([&] { questions.ShowError(caption, message); });
    return false;
  }
}

// Deletes a temporary copy, but only inside the private folders for
// temporary and bulk data, reached without following any link on the way.
void RemoveTempCopy(const std::string& path) {
  if (path.empty()) return;
  try {
    if (!SafeRemoveBelow(PrivateTempDir(), path)) SafeRemoveBelow(BulkTempDir(), path);
  } catch (const std::exception& e) {
    ReportToStdErr(e.what());
  }
}

}  // namespace

TFileChangeStamp ReadFileChangeStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          static_cast<std::int64_t>(st.st_size)};
}

void BeginEditSessionShutdown() {
  std::lock_guard<std::mutex> guard(Gate().Lock);
  Gate().Closed = true;
}

std::vector<TOpenEditSession> OpenEditSessions() {
  std::lock_guard<std::mutex> guard(OpenSessions().Lock);
  std::vector<TOpenEditSession> open;
  for (const auto& [session, facts] : OpenSessions().Sessions) open.push_back(facts);
  return open;
}

bool RunOnMainThreadAndWait(const std::function<void()>& fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || GateClosed()) return false;
  if (QThread::currentThread() == app->thread()) {
    fn();
    return true;
  }
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> answered = done->get_future();
  {
    std::lock_guard<std::mutex> guard(Gate().Lock);
    if (Gate().Closed) return false;
    QMetaObject::invokeMethod(
        app,
        [done, fn] {
          if (GateClosed()) {
            done->set_value(false);
            return;
          }
          fn();
          done->set_value(true);
        },
        Qt::QueuedConnection);
  }
  while (answered.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
    if (GateClosed()) return false;
  return answered.get();
}

// Viewer ---------------------------------------------------------------------

TTempCleanupProcessThread::TTempCleanupProcessThread(const std::string& executable, const TStringArray& parameters,
                                                     const TStringArray& cleanupRoots,
                                                     const TEditSessionQuestions& questions)
    : FExecutable(executable), FParameters(parameters), FCleanupRoots(cleanupRoots), FQuestions(questions) {
  setStackSize(kThreadStackSize);
  connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TTempCleanupProcessThread::Start(const std::string& executable, const TStringArray& parameters,
                                      const TStringArray& cleanupRoots, const TEditSessionQuestions& questions) {
  HookShutdown();
  (new TTempCleanupProcessThread(executable, parameters, cleanupRoots, questions))->start();
}

void TTempCleanupProcessThread::run() {
  RunProgramAndWait(FExecutable, FParameters, FQuestions, "Launch failed");
  for (const std::string& root : FCleanupRoots) RemoveTempCopy(root);
}

// Edit sessions ------------------------------------------------------------------

TEditSessionThread::TEditSessionThread(const std::string& tempFileName, const std::string& editorExecutable,
                                       const TEditSessionQuestions& questions)
    : FTempFileName(tempFileName),
      FEditorExecutable(editorExecutable),
      FQuestions(questions),
      FOriginalStamp(ReadFileChangeStamp(tempFileName)) {
  setStackSize(kThreadStackSize);
  connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TEditSessionThread::StartSelf() {
  HookShutdown();
  {
    std::lock_guard<std::mutex> guard(OpenSessions().Lock);
    OpenSessions().Sessions.emplace_back(this, TOpenEditSession{Source(), FTempFileName});
  }
  start();
}

void TEditSessionThread::run() {
  struct TEnded {
    const void* Session;
    ~TEnded() {
      std::lock_guard<std::mutex> guard(OpenSessions().Lock);
      std::erase_if(OpenSessions().Sessions, [this](const auto& open) { return open.first == Session; });
    }
  } ended{this};
  if (!RunProgramAndWait(FEditorExecutable, BuildEditorLaunchArguments(FEditorExecutable, FTempFileName, true),
                         FQuestions, "Editor launch failed"))
    return;
  bool cleanUp = true;
  if (!(ReadFileChangeStamp(FTempFileName) == FOriginalStamp)) {
    LookAtSource();
    const bool reached = RunOnMainThreadAndWait([this, &cleanUp] {
      const auto [caption, text] = WriteBackQuestion();
      if (!FQuestions.Confirm(caption, text)) {
        if (!KeepsCopyWhenDeclined()) return;
        cleanUp = false;
        FQuestions.ShowError("Edited copy kept", "The edited copy is kept at \"" + FTempFileName + "\".");
        return;
      }
      std::string reason;
      bool written = false;
      try {
        written = FileExists(FTempFileName) && WriteBack();
      } catch (const std::exception& e) {
        reason = e.what();
      }
      if (written) return;
      // The copy now holds the only state of the person's edits.
      cleanUp = false;
      const auto [failureCaption, failureText] = WriteBackFailure();
      const std::string where = FileExists(FTempFileName)
                                    ? "The edited copy is kept at \"" + FTempFileName + "\"."
                                    : "The edited copy \"" + FTempFileName + "\" no longer exists.";
      FQuestions.ShowError(failureCaption, failureText + (Trim(reason).empty() ? "" : "\n" + reason) + "\n" + where);
    });
    if (!reached) cleanUp = false;  // the program is closing: nobody was asked, so the copy stays
  }
  if (cleanUp) CleanUp();
}

TArchiveEditSessionThread::TArchiveEditSessionThread(const std::string& archivePath, const std::string& tempFileName,
                                                     const std::string& tempRoot,
                                                     const std::string& editorExecutable,
                                                     const TEditSessionQuestions& questions)
    : TEditSessionThread(tempFileName, editorExecutable, questions), FArchivePath(archivePath), FTempRoot(tempRoot) {
  // What the entry held when it was opened: the write-back replaces only that.
  try {
    FReadStamp = ReadArchiveEntryStamp(archivePath);
  } catch (const std::exception&) {
    FReadStamp.reset();  // unreadable now: the write-back tells why
  }
}

void TArchiveEditSessionThread::Start(const std::string& archivePath, const std::string& tempFileName,
                                      const std::string& tempRoot, const std::string& editorExecutable,
                                      const TEditSessionQuestions& questions) {
  (new TArchiveEditSessionThread(archivePath, tempFileName, tempRoot, editorExecutable, questions))->StartSelf();
}

std::pair<std::string, std::string> TArchiveEditSessionThread::WriteBackQuestion() const {
  return {"Update ZIP archive", "The extracted file was changed. Write it back into the ZIP archive?"};
}

bool TArchiveEditSessionThread::WriteBack() {
  const TLocation entry = TLocation::Parse(FArchivePath);
  if (!entry.IsArchive()) return false;
  const std::string& zipFileName = entry.ArchiveFile();
  const std::string& inner = entry.InnerPath();
  // A missing archive would be made anew holding the edited entry alone.
  if (!FileExists(zipFileName)) throw EError("The archive \"" + zipFileName + "\" no longer exists.");
  // As ReplaceArchiveEntryFromFile, but keeping the reason of a failure for
  // the message, and leaving an entry another program changed meanwhile.
  if (FReadStamp) ReplaceArchiveEntryIfUnchanged(FArchivePath, FTempFileName, *FReadStamp);
  else AddPathToArchive(FTempFileName, zipFileName, inner);
  return true;
}

std::pair<std::string, std::string> TArchiveEditSessionThread::WriteBackFailure() const {
  return {"ZIP update failed", "The edited file could not be written back into the ZIP archive."};
}

void TArchiveEditSessionThread::CleanUp() { RemoveTempCopy(FTempRoot); }

TStagedEditSessionThread::TStagedEditSessionThread(const std::string& sourcePath, const std::string& sourceLabel,
                                                   const std::string& tempFileName,
                                                   const std::string& editorExecutable,
                                                   const TEditSessionQuestions& questions)
    : TEditSessionThread(tempFileName, editorExecutable, questions), FSourcePath(sourcePath), FSourceLabel(sourceLabel) {
  // What the server held as it was downloaded: the write-back replaces only that.
  try {
    FReadDigest = Sha256HexOfFile(tempFileName);
  } catch (const std::exception&) {
    FReadDigest.clear();  // nothing to compare with: counted as a change
  }
}

void TStagedEditSessionThread::Start(const std::string& sourcePath, const std::string& sourceLabel,
                                     const std::string& tempFileName, const std::string& editorExecutable,
                                     const TEditSessionQuestions& questions) {
  (new TStagedEditSessionThread(sourcePath, sourceLabel, tempFileName, editorExecutable, questions))->StartSelf();
}

namespace {

// The file the server holds at path now, as its listing of the folder shows
// it; false when the folder lists no such file.
bool ListedOnServer(const TLocation& path) {
  const std::string name = path.LeafName();
  for (const TFileEntry& entry : ListDirectoryEntries(path.Parent()))
    if (!entry.IsParentLink && !entry.IsDriveLink && entry.Name == name) return true;
  return false;
}

// The first of "name (2).ext", "name (3).ext", ... that the folder of path
// does not list now.
std::string FreePathBeside(const TLocation& path) {
  const TLocation folder = path.Parent();
  std::set<std::string> taken;
  for (const TFileEntry& entry : ListDirectoryEntries(folder))
    if (!entry.IsParentLink && !entry.IsDriveLink) taken.insert(entry.Name);
  // Numbered as a local name is (the folder part only carries the name).
  const std::string name = ExtractFileName(FirstFreeNumberedPath("/" + path.LeafName(), [&](const std::string& candidate) {
    return !taken.count(ExtractFileName(candidate));
  }));
  const std::string beside = BuildVirtualChildPath(folder, name, false);
  if (beside.empty()) throw EError("No free name beside \"" + path.LeafName() + "\" can be made there.");
  return beside;
}

}  // namespace

std::string TStagedEditSessionThread::SourceChange(std::optional<TItemIdentity>* lastLook) const {
  const std::optional<TLocationSchemeKind> kind = RemoteFileKindOfPath(FSourcePath);
  if (!kind) return "could not be compared with what was downloaded";
  const std::shared_ptr<ILocationScheme> scheme = LocationSchemeFor(*kind);
  // The item as its kind lists it (a store's ETag, Drive's revision) before
  // and after its bytes are read again: a change saved during that read
  // would hide behind bytes of the revision before it.
  const auto look = [&]() -> std::optional<TItemIdentity> {
    try {
      return scheme->LookAt(FSourcePath);
    } catch (const std::exception&) {
      return std::nullopt;  // a kind that cannot look: the bytes alone tell
    }
  };
  const std::optional<TItemIdentity> before = look();
  std::string now;
  try {
    TTempPath fresh(scheme->DownloadPathToTemp(FSourcePath));
    now = Sha256HexOfFile(fresh.Path());
  } catch (const std::exception& e) {
    try {
      if (!ListedOnServer(TLocation::Parse(FSourcePath))) return "was removed";
    } catch (const std::exception&) {
    }
    return std::string("could not be read again to compare it (") + e.what() + ")";
  }
  if (FReadDigest.empty()) return "could not be compared with what was downloaded";
  const std::optional<TItemIdentity> after = look();
  if (lastLook) *lastLook = after;
  if (now != FReadDigest || (before && (!after || !IdentityChange(*before, *after).empty())))
    return "was changed by another program or person";
  return "";
}

void TStagedEditSessionThread::LookAtSource() { FSourceChange = SourceChange(); }

std::pair<std::string, std::string> TStagedEditSessionThread::WriteBackQuestion() const {
  if (!FSourceChange.empty())
    return {"Update Remote File", "The edited file \"" + FSourceLabel + "\" was changed, and the file on the server " +
                                      FSourceChange +
                                      " since it was opened for editing: writing it back would replace what is there "
                                      "now.\nKeep the edited copy beside it on the server under a free name instead?"};
  return {"Update Remote File",
          "The edited file \"" + FSourceLabel + "\" was changed.\nWrite it back to its source location?"};
}

bool TStagedEditSessionThread::WriteBack() {
  const TLocation source = TLocation::Parse(FSourcePath), copy = TLocation::Parse(FTempFileName);
  if (FSourceChange.empty()) {
    // The person may have answered long after the first look.
    std::optional<TItemIdentity> looked;
    const std::string change = SourceChange(&looked);
    if (!change.empty())
      throw EError("The file on the server " + change + " after it was opened for editing, so it was left as it is.");
    // A kind that compares at its write's own last look (Drive) writes only
    // while the file is still the one looked at here.
    TCopyTargetRules asLooked;
    if (looked) asLooked.Chosen = *looked;
    return CopyPathToLocation(copy, source, nullptr, asLooked);
  }
  TCopyTargetRules beside;
  beside.Replace = false;
  return CopyPathToLocation(copy, TLocation::Parse(FreePathBeside(source)), nullptr, beside);
}

std::pair<std::string, std::string> TStagedEditSessionThread::WriteBackFailure() const {
  return {"Write-back failed", "The edited file could not be written back to its source location."};
}

void TStagedEditSessionThread::CleanUp() {
  if (FileExists(FTempFileName)) RemoveTempCopy(FTempFileName);
}

}  // namespace tarvon::t3

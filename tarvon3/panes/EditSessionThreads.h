#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QThread>

#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/workspace/WorkspaceModel.h"

// The threads that wait for a viewer or an editor a pane started: the viewer
// run deletes its temporary copies when the viewer exits; an edit session of
// a ZIP entry or a remote file finds out whether the copy changed, asks
// whether to write it back and writes it into the archive or to its remote
// path. Each thread is started by its Start function, owns its copy, and
// deletes itself when it ends; nothing waits for it and closing the pane
// does not end it.
//
// Every question, message and write-back runs on the main thread through
// RunOnMainThreadAndWait while the thread waits. Once the program has begun
// shutting down nothing more is asked or written, and edited copies stay
// where they are.
namespace tarvon::t3 {

// What a session shows the person; called on the main thread only.
struct TEditSessionQuestions {
  // A Yes/No question; true for Yes.
  std::function<bool(const std::string& caption, const std::string& text)> Confirm;
  std::function<void(const std::string& caption, const std::string& text)> ShowError;
};

// What tells an edited copy from the original: the modification time at the
// file system's full resolution and the size (-1 when the file cannot be
// read, which also counts as a change).
struct TFileChangeStamp {
  std::int64_t ModifiedNs = 0;
  std::int64_t Size = -1;
  bool operator==(const TFileChangeStamp&) const = default;
};
TFileChangeStamp ReadFileChangeStamp(const std::string& path);

// Runs fn on the main thread and waits for it (directly when called there).
// False, without running fn, once shutdown has begun, including while the
// caller waits. fn must not throw.
bool RunOnMainThreadAndWait(const std::function<void()>& fn);
// Closes the way to the main thread for good. The application's aboutToQuit
// calls it as well.
void BeginEditSessionShutdown();

// An edit session whose run has not ended: its editor runs, or its
// write-back is asked or made. A program that ends meanwhile writes none of
// them back, so its close names them first.
struct TOpenEditSession {
  std::string Source;  // the archive entry or remote path edited
  std::string Copy;    // the copy the editor works on
};
// The open sessions, oldest first. Thread-safe.
std::vector<TOpenEditSession> OpenEditSessions();

// Starts executable with parameters (one per file), waits for it and then
// deletes every cleanup root, whether or not the program could start. A
// start failure shows "Launch failed" with its reason.
class TTempCleanupProcessThread final : public QThread {
public:
  static void Start(const std::string& executable, const TStringArray& parameters, const TStringArray& cleanupRoots,
                    const TEditSessionQuestions& questions);

protected:
  void run() override;

private:
  TTempCleanupProcessThread(const std::string& executable, const TStringArray& parameters,
                            const TStringArray& cleanupRoots, const TEditSessionQuestions& questions);
  std::string FExecutable;
  TStringArray FParameters;
  TStringArray FCleanupRoots;
  TEditSessionQuestions FQuestions;
};

// The common run of the two edit sessions: start the editor (asked to stay
// until the file is closed) on the copy, wait, compare the copy with its
// stamp from the start, and when it changed ask and write back. A failed
// write-back keeps the copy and its message says where it lies; a start
// failure shows "Editor launch failed" and leaves the copy alone.
class TEditSessionThread : public QThread {
protected:
  TEditSessionThread(const std::string& tempFileName, const std::string& editorExecutable,
                     const TEditSessionQuestions& questions);
  void run() override;
  void StartSelf();
  // On the session thread, once the copy is known to have changed and before
  // the question: a session whose source another writer may change looks at
  // it here (the network is not read on the main thread).
  virtual void LookAtSource() {}
  // The question before a write-back (caption, text).
  virtual std::pair<std::string, std::string> WriteBackQuestion() const = 0;
  // True when No to the question keeps the edited copy (and says where)
  // rather than dropping it.
  virtual bool KeepsCopyWhenDeclined() const { return false; }
  // Main thread. False, or an exception with the reason, when it failed.
  virtual bool WriteBack() = 0;
  // The error box of a failed write-back (caption, first sentence).
  virtual std::pair<std::string, std::string> WriteBackFailure() const = 0;
  // Removes the copy after a session that needs it no more.
  virtual void CleanUp() = 0;
  // What the session edits, for OpenEditSessions.
  virtual std::string Source() const = 0;

  std::string FTempFileName;
  std::string FEditorExecutable;
  TEditSessionQuestions FQuestions;
  TFileChangeStamp FOriginalStamp;
};

// An extracted ZIP entry; written back over its entry in the archive. An
// archive that has disappeared meanwhile is not made anew.
class TArchiveEditSessionThread final : public TEditSessionThread {
public:
  // tempRoot: the extraction folder (may be empty), deleted afterwards.
  static void Start(const std::string& archivePath, const std::string& tempFileName, const std::string& tempRoot,
                    const std::string& editorExecutable, const TEditSessionQuestions& questions);

private:
  TArchiveEditSessionThread(const std::string& archivePath, const std::string& tempFileName,
                            const std::string& tempRoot, const std::string& editorExecutable,
                            const TEditSessionQuestions& questions);
  std::pair<std::string, std::string> WriteBackQuestion() const override;
  bool WriteBack() override;
  std::pair<std::string, std::string> WriteBackFailure() const override;
  void CleanUp() override;
  std::string Source() const override { return FArchivePath; }
  std::string FArchivePath;
  std::string FTempRoot;
  std::optional<TArchiveEntryStamp> FReadStamp;
};

// A downloaded remote file (Google Drive, S3, FTP/SFTP); written back with
// the router's copy to its own remote path, but only while the server's file
// is still what was downloaded: the SHA-256 of the copy as it came is
// compared with a fresh download of the server's file, once before the
// question and again just before the write. A file another writer changed
// (or removed) meanwhile is never replaced: the question says so and offers
// to put the edited copy beside it under a free numbered name ("notes
// (2).txt"); declined, the copy stays where it is and the message says where.
class TStagedEditSessionThread final : public TEditSessionThread {
public:
  // sourceLabel: the entry's name, shown in the question.
  static void Start(const std::string& sourcePath, const std::string& sourceLabel, const std::string& tempFileName,
                    const std::string& editorExecutable, const TEditSessionQuestions& questions);

private:
  TStagedEditSessionThread(const std::string& sourcePath, const std::string& sourceLabel,
                           const std::string& tempFileName, const std::string& editorExecutable,
                           const TEditSessionQuestions& questions);
  std::pair<std::string, std::string> WriteBackQuestion() const override;
  bool WriteBack() override;
  std::pair<std::string, std::string> WriteBackFailure() const override;
  void CleanUp() override;
  std::string Source() const override { return FSourcePath; }
  void LookAtSource() override;
  bool KeepsCopyWhenDeclined() const override { return !FSourceChange.empty(); }
  // Why the server's file is no longer what was downloaded; empty when it is.
  // lastLook, when given, receives the item as its kind listed it after
  // its bytes were read again (none when the kind cannot look).
  std::string SourceChange(std::optional<TItemIdentity>* lastLook = nullptr) const;
  std::string FSourcePath;
  std::string FSourceLabel;
  std::string FReadDigest;    // of the copy as downloaded; empty when it could not be read
  std::string FSourceChange;  // set by LookAtSource
};

}  // namespace tarvon::t3

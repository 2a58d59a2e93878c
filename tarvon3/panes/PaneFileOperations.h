#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tarvon3/locations/LocationScheme.h"
#include "tarvon3/workspace/WorkspaceModel.h"

// The long file operations of a pane (deleting, hashing) as objects that run
// off the main thread, report progress and can be cancelled, so the window
// keeps answering while a large tree goes or a large file is read.
//
// An operation works in steps. A step runs on a worker thread and ends when
// the operation is finished or needs a person's answer; the answer is asked
// on the main thread (through the pane's prompter) and the next step carries
// on from there. Progress and RequestCancel may be called from any thread.
// The operations know no event loop: TPaneOperationRunner runs them for a
// window, and a program without one calls RunStep itself.
namespace tarvon::t3 {

// The digest as 64 upper-case hexadecimal characters; false with a message
// when the file cannot be read.
bool TryComputeFileSha256Hex(const std::string& filePath, std::string& hex, std::string& errorMessage);

struct TPaneOperationProgress {
  std::uint64_t Done = 0;   // entries removed, items moved, or bytes hashed
  std::uint64_t Total = 0;  // the bytes of a hashed file; 0 when unknown
  std::string CurrentPath;  // the entry last reached
};

class TPaneOperation {
public:
  explicit TPaneOperation(std::string caption) : FCaption(std::move(caption)) {}
  virtual ~TPaneOperation() = default;

  // The operation's name as its messages carry it ("Delete permanently").
  const std::string& Caption() const { return FCaption; }
  // Works until the operation is finished, cancelled or needs an answer.
  // Worker thread; never two steps at once. An exception of the work ends
  // the operation with its message as the failure.
  void RunStep();
  // Between steps, main thread: a Yes/No question to answer before the next
  // step, or "".
  const std::string& Question() const { return FQuestion; }
  virtual void Answer(bool yes);
  bool Finished() const { return FFinished; }
  // What went wrong, as the person is told it; "" when nothing did.
  const std::string& Failure() const { return FFailure; }

  TPaneOperationProgress Progress() const;
  void RequestCancel() { FCancelRequested = true; }
  bool CancelRequested() const { return FCancelRequested; }

protected:
  virtual void Work() = 0;
  void Publish(std::uint64_t done, const std::string& path);
  void PublishTotal(std::uint64_t total);

  std::string FCaption;
  std::string FQuestion;
  std::string FFailure;
  bool FFinished = false;

private:
  std::atomic<bool> FCancelRequested{false};
  mutable std::mutex FProgressLock;
  TPaneOperationProgress FProgress;
};

// Deletes the local items first, in order, to the trash or permanently
// (links are removed as links, never followed); then the remote items
// through their location schemes. An item the trash refuses brings the
// question whether to delete it permanently instead (No skips it). An item
// that fails (the system refuses it, or it changed since the pane listed
// it) stays, and the others still go: the failure then names each that
// failed with its reason. A local failure ends the operation before any
// remote item is touched. A cancel stops before the next entry and leaves
// what was not reached in place.
class TPaneDeleteOperation : public TPaneOperation {
public:
  struct TRemoteItem {
    TLocationSchemeKind Kind;
    std::string Path;
    // A file as the pane listed it (what the person chose to delete); a
    // folder is deleted with what it holds when the delete reads it, just
    // after the person confirmed (a store's, Drive's or server's: only that).
    std::optional<TItemIdentity> Listed;
  };
  // localChosen: each local item as the question named it (looked at when
  // it was asked); without it, each as it stands when the operation is made.
  TPaneDeleteOperation(std::string caption, TStringArray localPaths, std::vector<TRemoteItem> remoteItems,
                       bool permanent, std::vector<std::optional<TItemIdentity>> localChosen = {});
  void Answer(bool yes) override;

private:
  void Work() override;
  TStringArray FLocal;
  // Each local item as the person chose it: the delete (and the move to
  // the trash) acts only while it is still that item.
  std::vector<std::optional<TItemIdentity>> FLocalChosen;
  std::vector<TRemoteItem> FRemote;
  bool FPermanent;
  std::size_t FNextLocal = 0;
  std::size_t FNextRemote = 0;
  std::vector<std::pair<std::string, std::string>> FLocalFailures;   // path, reason
  std::vector<std::pair<std::string, std::string>> FRemoteFailures;  // path, reason
  bool FCurrentPermanently = false;
  std::uint64_t FDone = 0;
};

// A remote item as the person chose it from the pane's listing: a server's
// or store's file with its identity as listed (a link as a link, by the
// listing's link flag), a Drive file with its size and time to the
// millisecond (Drive's look gives that time as its exact time); a folder
// without one.
TPaneDeleteOperation::TRemoteItem RemoteItemAsListed(TLocationSchemeKind kind, const TFileEntry& entry);

// The SHA-256 of one file, with the bytes read so far as progress.
class TFileSha256Operation : public TPaneOperation {
public:
  explicit TFileSha256Operation(std::string path);
  const std::string& Path() const { return FPath; }
  // The digest (64 upper-case hexadecimal characters) once finished without failure.
  const std::string& Hex() const { return FHex; }

private:
  void Work() override;
  std::string FPath;
  std::string FHex;
};

}  // namespace tarvon::t3

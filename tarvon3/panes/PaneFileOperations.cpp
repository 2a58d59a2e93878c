#include "tarvon3/panes/PaneFileOperations.h"

#include "base/Errors.h"
#include "base/FileDigest.h"
#include "base/FileIo.h"
#include "base/SafeFileOps.h"
#include "platform/Trash.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/tasks/CrossPaneOperations.h"

#include <algorithm>

#include <sys/stat.h>

namespace tarvon::t3 {

bool TryComputeFileSha256Hex(const std::string& filePath, std::string& hex, std::string& errorMessage) {
  TFileSha256Operation operation(filePath);
  operation.RunStep();
  hex = operation.Hex();
  errorMessage = operation.Failure();
  return errorMessage.empty();
}

// Base -------------------------------------------------------------------------------

void TPaneOperation::RunStep() {
  try {
    Work();
  } catch (const std::exception& e) {
    FFailure = e.what();
    FFinished = true;
  }
}

void TPaneOperation::Answer(bool) { FQuestion.clear(); }

TPaneOperationProgress TPaneOperation::Progress() const {
  std::lock_guard<std::mutex> guard(FProgressLock);
  return FProgress;
}

void TPaneOperation::Publish(std::uint64_t done, const std::string& path) {
  std::lock_guard<std::mutex> guard(FProgressLock);
  FProgress.Done = done;
  FProgress.CurrentPath = path;
}

void TPaneOperation::PublishTotal(std::uint64_t total) {
  std::lock_guard<std::mutex> guard(FProgressLock);
  FProgress.Total = total;
}

// Delete -----------------------------------------------------------------------------

TPaneDeleteOperation::TPaneDeleteOperation(std::string caption, TStringArray localPaths,
                                           std::vector<TRemoteItem> remoteItems, bool permanent,
                                           std::vector<std::optional<TItemIdentity>> localChosen)
    : TPaneOperation(std::move(caption)),
      FLocal(std::move(localPaths)),
      FLocalChosen(std::move(localChosen)),
      FRemote(std::move(remoteItems)),
      FPermanent(permanent) {
  if (FLocalChosen.size() == FLocal.size()) return;
  FLocalChosen.clear();
  for (const std::string& path : FLocal) {
    std::optional<TItemIdentity> chosen;
    try {
      const TItemIdentity seen = LocalItemIdentity(path);
      if (seen.Exists()) chosen = seen;
    } catch (const std::exception&) {
      // Not looked at: the delete says why when it comes to it.
    }
    FLocalChosen.push_back(chosen);
  }
}

void TPaneDeleteOperation::Answer(bool yes) {
  FQuestion.clear();
  // Yes deletes the refused item for good; No leaves it where it is.
  if (yes) FCurrentPermanently = true;
  else ++FNextLocal;
}

void TPaneDeleteOperation::Work() {
  TTreeRemoveProgress progress;
  progress.Cancelled = [this] { return CancelRequested(); };
  progress.OnRemoved = [this](const std::string& path) { Publish(++FDone, path); };
  // A local item that fails keeps none of the others from going; the
  // operation ends naming each that failed, with its reason, before any
  // remote item is touched.
  const auto localFailed = [this](const std::string& path, const std::string& why) {
    FLocalFailures.emplace_back(path, why);
    FCurrentPermanently = false;
    ++FNextLocal;
  };
  while (FNextLocal < FLocal.size()) {
    if (CancelRequested()) break;
    const std::string& path = FLocal[FNextLocal];
    progress.Expected = FLocalChosen[FNextLocal];
    if (!FPermanent && !FCurrentPermanently) {
      try {
        if (progress.Expected) RequireUnchangedForDelete(path, *progress.Expected, LocalItemIdentity(path));
      } catch (const std::exception& e) {
        localFailed(path, e.what());
        continue;
      }
      try {
        platform::MoveToTrash(path);
        Publish(++FDone, path);
        ++FNextLocal;
        continue;
      } catch (const std::exception& e) {
        // Never a silent permanent delete: the person decides.
        FQuestion = std::string(e.what()) + "\nDelete \"" + ExtractFileName(path) + "\" permanently instead?";
        return;
      }
    }
    try {
      SafeRemoveTree(path, progress);
    } catch (const std::exception& e) {
      if (CancelRequested()) break;
      localFailed(path, e.what());
      continue;
    }
    FCurrentPermanently = false;
    ++FNextLocal;
  }
  if (!FLocalFailures.empty() || CancelRequested()) {
    FFinished = true;
    if (!FLocalFailures.empty())
      FFailure = "Could not delete one or more selected filesystem items.\n" +
                 FailedItemsText(FLocalFailures, FLocal.size());
    return;
  }
  // A remote item that fails keeps none of the others from going: the
  // operation ends naming each that failed, with its reason.
  const auto finish = [this] {
    FFinished = true;
    if (FRemoteFailures.size() == 1 && FLocal.size() + FRemote.size() == 1)
      FFailure = "Could not delete \"" + FRemoteFailures.front().first + "\": " + FRemoteFailures.front().second;
    else if (!FRemoteFailures.empty())
      FFailure = "Could not delete every selected item: " + FailedItemsText(FRemoteFailures, FLocal.size() + FRemote.size());
  };
  while (FNextRemote < FRemote.size()) {
    if (CancelRequested()) return finish();
    const TRemoteItem& item = FRemote[FNextRemote];
    try {
      const std::shared_ptr<ILocationScheme> scheme = LocationSchemeFor(item.Kind);
      // The item read once, here: a file must be the one the pane listed,
      // and then goes only while it is still as read (a server sets it
      // aside first and compares it there, a store deletes on its tag,
      // Drive on its revision); a folder goes with only what it held here.
      // A file another writer changed since the listing is not what the
      // person chose: it stays, and the failure names it.
      ILocationScheme::TItemsAsRead read;
      try {
        read = scheme->ReadItems(item.Path);
      } catch (const EError&) {
        // A file gone since the listing is told as one changed since.
        if (!item.Listed || scheme->LookAt(item.Path).Exists()) throw;
      }
      if (item.Listed) {
        const TItemIdentity now = read.size() == 1 ? read.begin()->second : TItemIdentity{};
        TItemIdentity chosen = *item.Listed;
        // A link's listed size is the length of the name it leads to,
        // which the pane does not show: the link is compared by its time.
        if (chosen.Type == TItemIdentity::TType::Link && now.Type == chosen.Type) chosen.Size = now.Size;
        RequireUnchanged(scheme->DisplayName(item.Path), chosen, now, "the delete");
      }
      // A server deletes for good; a store for good, Drive for good or into
      // its trash, as the person chose.
      if (item.Kind == TLocationSchemeKind::lskTransfer || FPermanent) scheme->DeleteAsRead(item.Path, read, "the delete");
      else scheme->TrashAsRead(item.Path, read, "the delete");
    } catch (const std::exception& e) {
      FRemoteFailures.emplace_back(item.Path, e.what());
      ++FNextRemote;
      continue;
    }
    Publish(++FDone, item.Path);
    ++FNextRemote;
  }
  finish();
}

TPaneDeleteOperation::TRemoteItem RemoteItemAsListed(TLocationSchemeKind kind, const TFileEntry& entry) {
  std::optional<TItemIdentity> listed;
  if (entry.Kind == TItemKind::ikFile && (kind == TLocationSchemeKind::lskTransfer || kind == TLocationSchemeKind::lskS3)) {
    const bool link = std::find(entry.Flags.begin(), entry.Flags.end(), kLinkEntryFlag) != entry.Flags.end();
    listed = ListedItemIdentity(false, link, entry.SizeBytes, entry.ModifiedAt);
  }
  // Drive lists no tag, but its time to the millisecond, as its look gives it.
  if (entry.Kind == TItemKind::ikFile && kind == TLocationSchemeKind::lskGoogleDrive && entry.ModifiedTimeNs) {
    listed = ListedItemIdentity(false, false, entry.SizeBytes, entry.ModifiedAt);
    listed->ExactTime = ExactTimeOfNs(*entry.ModifiedTimeNs);
  }
  return {kind, entry.FullPath, listed};
}

// SHA-256 ----------------------------------------------------------------------------

TFileSha256Operation::TFileSha256Operation(std::string path) : TPaneOperation("SHA-256"), FPath(std::move(path)) {}

void TFileSha256Operation::Work() {
  FFinished = true;
  FHex.clear();
  struct stat st {};
  if (::stat(FPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    FFailure = "The selected file is no longer available on disk.";
    return;
  }
  PublishTotal(static_cast<std::uint64_t>(st.st_size));
  try {
    FHex = Sha256HexOfFile(FPath, true, [this](std::uint64_t done) {
      Publish(done, FPath);
      return !CancelRequested();
    });
  } catch (const std::exception& e) {
    if (!CancelRequested()) FFailure = std::string("Could not hash the selected file: ") + e.what();
  }
}

}  // namespace tarvon::t3

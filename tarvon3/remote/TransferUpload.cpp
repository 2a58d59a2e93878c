#include "TransferUpload.h"

#include "TarvonFtpLocations.h"
#include "TransferAsideDelete.h"
#include "TransferCommands.h"
#include "TransferFiles.h"
#include "TransferRuns.h"
#include "TransferServerListing.h"
#include "TransferExactTimes.h"
#include "TransferServerPaths.h"
#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FileDigest.h"
#include "base/FolderEntries.h"
#include "base/ItemIdentity.h"
#include "base/LeftoverJournal.h"
#include "base/TempFiles.h"
#include "base/StagedCopy.h"
#include "base/Strings.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <random>
#include <set>

namespace tarvon::t3 {

namespace {

// Files per send and rename: a run signs in once for many files, and a
// failure leaves at most this many fresh names to take back.
constexpr std::size_t kFilesPerBatch = 200;

// A local name the server cannot take: a line break would end the FTP
// command or psftp batch line that carries it.
bool ServerCanHoldName(const std::string& name) { return name.find_first_of("\r\n") == std::string::npos; }

void RefuseName(TMoveLedger& arrivals, const std::string& localPath) {
  arrivals.Refused(localPath, "Could not copy \"" + SanitizeUtf8(localPath) +
                                  "\": a name on the server cannot hold a line break, so it was left where it was.");
}

// The server's item of the target's name stays as it is: a link is never
// entered nor written through, and a file is not made a folder or the reverse.
void RefuseExisting(TMoveLedger& arrivals, const std::string& localPath, const std::string& remotePath,
                    const TTransferListingEntry& existing) {
  const std::string what = existing.IsLink        ? "a link, which is never written through"
                           : existing.IsDirectory ? "a folder"
                                                  : "a file";
  arrivals.Refused(localPath, "Could not copy \"" + SanitizeUtf8(localPath) + "\": on the server \"" +
                                  SanitizeUtf8(remotePath) + "\" is " + what + ", so it was left where it was.");
}

bool Replaceable(const TTransferListingEntry& existing, bool folder) {
  return !existing.IsLink && existing.IsDirectory == folder;
}

struct TPlannedFolder {
  std::string Local, Remote, Name;
  std::ptrdiff_t Parent = -1;  // index in Folders; -1 for the top
};

struct TPlannedFile {
  std::string Local, Remote, Name;
  std::size_t Folder = 0;
  TItemIdentity Read;  // the local file as the walk found it, before its bytes are read
};

struct TUploadPlan {
  std::vector<TPlannedFolder> Folders;  // parents first
  std::vector<TPlannedFile> Files;
};

// The walk reads the local names as bytes, and the server takes them as
// bytes. Only real folders are entered (never a link), so the walk cannot
// lead back up. Entries that are no file or folder (links, FIFOs, sockets,
// devices) are not sent and are not told arrived, so a move leaves them.
void PlanUpload(const std::string& folder, const std::string& remotePath, const std::string& name,
                std::ptrdiff_t parent, TUploadPlan& plan, TMoveLedger& arrivals) {
  const std::size_t index = plan.Folders.size();
  plan.Folders.push_back({folder, remotePath, name, parent});
  std::vector<TFolderEntry> folders;
  for (const TFolderEntry& item : ReadFolderEntries(folder)) {
    const std::string path = JoinPath(folder, item.Name);
    // Links are left out, never followed to what lies outside the tree.
    if (item.Kind != TFolderEntry::TKind::fkFile && item.Kind != TFolderEntry::TKind::fkFolder) continue;
    if (!ServerCanHoldName(item.Name)) {
      RefuseName(arrivals, path);
      continue;
    }
    if (item.Kind == TFolderEntry::TKind::fkFolder) folders.push_back(item);
    else plan.Files.push_back({path, RemoteChildPath(remotePath, item.Name), item.Name, index, LocalItemIdentity(path)});
  }
  for (const TFolderEntry& item : folders)
    PlanUpload(JoinPath(folder, item.Name), RemoteChildPath(remotePath, item.Name), item.Name,
               static_cast<std::ptrdiff_t>(index), plan, arrivals);
}

// What the server lists under path now (exact: a file with its time to the
// second). A folder that cannot be listed holds nothing yet (the upload makes
// it on the way), so nothing is there: the upload itself then reports any
// other reason.
std::optional<TTransferListingEntry> ListedAt(const TTransferLocationEntry& location, const std::string& path,
                                              bool exact) {
  TTransferListingEntry entry;
  try {
    if (exact ? StatRemoteEntryExactly(location, path, entry) : StatRemoteEntry(location, path, entry)) return entry;
  } catch (const EError&) {
  }
  return std::nullopt;
}

// A fresh name beside target, in the form local part files take.
std::string PartPathBeside(const std::string& target) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const auto [folder, leaf] = SplitServerPath(target);
  std::string name = "." + staged::PartLeaf(leaf, 255) + staged::kPartInfix;
  for (std::size_t i = 0; i < staged::kPartRandomLength; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return RemoteChildPath(folder, name);
}

// Whether the server's file at remotePath holds exactly the local file's
// bytes (fetched and compared; a size that differs is enough to say no).
bool HoldsSameBytes(const TTransferLocationEntry& location, const std::string& localPath, const std::string& remotePath,
                    const TTransferListingEntry& listed) {
  if (listed.IsDirectory || listed.IsLink || listed.SizeBytes != LocalItemIdentity(localPath).Size) return false;
  TTempPath stage(CreateBulkTempDir("tarvon3-compare-"));
  const std::string copy = stage.Path() + "/server";
  std::string tag;
  DownloadRemoteFile(location, remotePath, copy, {}, &tag);
  return (tag.empty() ? "sha256:" + Sha256HexOfFile(copy) : tag) == "sha256:" + Sha256HexOfFile(localPath);
}

struct TUpload {
  std::string Local, Remote;
  bool Replaces = false;  // a file of that name was listed
  TItemIdentity Read;     // the local file before its bytes were read
  // The server's file there as listed, with its time to the second where the
  // server tells it (type None: the name was free).
  TItemIdentity Target;
  bool Chosen = false;  // Target is the file the person chose to overwrite
};

// A fresh name as the task's journal lists it: the location path of that file.
std::string JournalName(const TTransferLocationEntry& location, const std::string& part) {
  return BuildTransferFilePath(location.Protocol, location.LocationKey, part);
}

std::vector<std::string> JournalNames(const TTransferLocationEntry& location, const std::vector<std::string>& parts) {
  std::vector<std::string> names;
  for (const std::string& part : parts) names.push_back(JournalName(location, part));
  return names;
}

// The fresh names of failed files are taken back as far as the server lets,
// then looked for: those it still lists (or that could not be looked at,
// once the server stops answering) are returned, to be named, and stay in
// the task's journal for its next run.
std::set<std::string> RemoveParts(const TTransferLocationEntry& location, const std::vector<std::string>& parts) {
  if (parts.empty()) return {};
  std::vector<std::string> commands;
  const bool curl = UsesCurlRoute(location);
  for (const std::string& part : parts) commands.push_back((curl ? "*" : "") + RemoteRemovalCommand(location, part, false));
  try {
    std::string output, error;
    if (curl) RunRemoteCommands(location, commands);
    else RunPsftpBatch(location, commands, output, error, false, 0, true);
  } catch (const EError&) {
  }
  std::set<std::string> stayed;
  std::vector<std::string> gone;
  bool answering = true;
  for (const std::string& part : parts) {
    TTransferListingEntry entry;
    try {
      if (answering && !StatRemoteEntry(location, part, entry)) {
        gone.push_back(part);
        continue;
      }
    } catch (const EError&) {
      answering = false;
    }
    stayed.insert(part);
  }
  StrikeLeftovers(JournalNames(location, gone));
  return stayed;
}

std::string WithoutPrefix(const std::string& text, const std::string& prefix) {
  return StartsWith(text, prefix) ? text.substr(prefix.size()) : text;
}

// Why the sent copy of uploads[first + k] did not take its target's name
// ("" where it did). A target that was free takes the sent copy by a rename
// onto a free name (RenameEachToFreeName: SFTP's rename refuses a taken name,
// FTP's is preceded by a folder made and removed there in the same session),
// so an item another writer put there meanwhile stays. A file to replace is
// set aside, compared there with what was read (to the second where the
// server tells it), and only while it is that file does the sent copy take
// its name, after which it is deleted (DeleteServerFilesAsRead); one that
// changed goes back under its name, or stays aside named where another item
// took the name. failed: the files not sent, which are not placed.
std::vector<std::string> PlaceSentFiles(const TTransferLocationEntry& location, const std::vector<TUpload>& uploads,
                                        std::size_t first, const std::vector<std::string>& parts,
                                        const std::vector<std::string>& failed) {
  const std::size_t count = parts.size();
  std::vector<std::string> refusals(count);
  std::vector<std::pair<std::string, std::string>> moves;
  std::vector<std::size_t> freeOnes;
  std::map<std::string, std::vector<std::size_t>> replacedIn;  // by folder
  for (std::size_t k = 0; k < count; ++k) {
    if (!failed[k].empty()) continue;
    const TUpload& upload = uploads[first + k];
    if (upload.Target.Exists()) {
      replacedIn[SplitServerPath(upload.Remote).first].push_back(k);
    } else {
      moves.emplace_back(parts[k], upload.Remote);
      freeOnes.push_back(k);
    }
  }
  const auto notPlaced = [&](std::size_t k, const std::string& why, bool taken) {
    const std::string& remote = uploads[first + k].Remote;
    refusals[k] = taken ? AppearedAfterQueuedText(remote)
                        : "Could not upload \"" + SanitizeUtf8(uploads[first + k].Local) + "\" to \"" +
                              SanitizeUtf8(remote) + "\": the server did not give the sent copy its name (" + why + ").";
  };
  if (!moves.empty()) {
    AfterTheLook();
    const std::vector<TFreeNameRename> placed = RenameEachToFreeName(location, moves);
    for (std::size_t m = 0; m < freeOnes.size(); ++m)
      if (!placed[m].Done) notPlaced(freeOnes[m], placed[m].Why, placed[m].Taken);
  }
  for (const auto& [folder, which] : replacedIn) {
    std::vector<TServerFileAsRead> files;
    for (const std::size_t k : which)
      files.push_back({SplitServerPath(uploads[first + k].Remote).second, uploads[first + k].Target,
                       SplitServerPath(parts[k]).second});
    std::vector<TServerDeleteOutcome> outcomes;
    try {
      outcomes = DeleteServerFilesAsRead(location, folder, files);
    } catch (const EError& e) {
      // A sent copy whose fresh name is gone took its target's name before
      // the step that failed.
      std::set<std::string> there;
      try {
        for (const TTransferListingEntry& entry : ListRemoteDirectory(location, folder)) there.insert(entry.Name);
      } catch (const EError&) {
        for (const std::size_t k : which) there.insert(SplitServerPath(parts[k]).second);
      }
      for (const std::size_t k : which)
        if (there.count(SplitServerPath(parts[k]).second)) notPlaced(k, RemoteRefusalReason(location, e.what()), false);
      continue;
    }
    for (std::size_t f = 0; f < which.size(); ++f) {
      const std::size_t k = which[f];
      const TUpload& upload = uploads[first + k];
      const TServerDeleteOutcome& outcome = outcomes[f];
      if (outcome.Kind == TServerDeleteOutcome::TKind::Deleted) continue;
      if (!outcome.NotPlaced.empty()) {
        notPlaced(k, outcome.NotPlaced, outcome.NameTaken);
        if (outcome.Kind == TServerDeleteOutcome::TKind::KeptAside)
          refusals[k] += " The file it was to replace was kept as \"" + SanitizeUtf8(outcome.Aside) + "\".";
        continue;
      }
      if (outcome.Kind == TServerDeleteOutcome::TKind::KeptAside) {
        refusals[k] = KeptAsideText(upload.Remote, outcome, "the upload");
        continue;
      }
      refusals[k] = upload.Chosen ? EOverwriteTargetChanged(upload.Remote, outcome.Why).what()
                                  : EItemChanged(upload.Remote, outcome.Why, "the copy").what();
    }
  }
  return refusals;
}

// Each file is sent whole to a fresh name beside its target, then renamed
// onto it; the fresh names are written in the task's journal before they are
// made. A file the server refuses (its send or its rename) is named with the
// server's reason, its fresh name taken back, and the others go on: a batch
// that fails is tried again file by file.
void Publish(const TTransferLocationEntry& location, const std::vector<TUpload>& uploads, TMoveLedger& arrivals) {
  for (std::size_t first = 0; first < uploads.size(); first += kFilesPerBatch) {
    const std::size_t last = std::min(uploads.size(), first + kFilesPerBatch);
    const std::size_t count = last - first;
    TTransferFilePairs sends;
    std::vector<std::string> parts;
    for (std::size_t i = first; i < last; ++i) {
      parts.push_back(PartPathBeside(uploads[i].Remote));
      sends.emplace_back(uploads[i].Local, parts.back());
    }
    RecordLeftovers(JournalNames(location, parts));
    std::vector<std::string> failed(count);  // the reason of each file that did not arrive
    std::set<std::string> stayed;             // fresh names that could not be taken back
    std::vector<bool> takenBack(count, false);
    try {
      SendLocalFiles(location, sends);
    } catch (const EServerNotReached& e) {
      // Nothing was sent, so there is nothing to take back: each file fails
      // with the reason alone. (Its fresh name stays in the task's journal,
      // in case a run that lost its server had sent some after all.)
      for (std::size_t k = 0; k < count; ++k) {
        failed[k] = WithoutPrefix(e.what(), "Could not upload remote file: ");
        takenBack[k] = true;
      }
    } catch (const EError&) {
      // What the batch sent is taken back first (a full disk then has its
      // room again), and each file is sent alone; one that fails again is
      // taken back at once.
      stayed = RemoveParts(location, parts);
      for (std::size_t k = 0; k < count; ++k) {
        try {
          SendLocalFiles(location, {sends[k]});
        } catch (const EError& e) {
          failed[k] = WithoutPrefix(e.what(), "Could not upload remote file: ");
          stayed.merge(RemoveParts(location, {parts[k]}));
          takenBack[k] = true;
        }
      }
    }
    std::vector<std::string> refusals = PlaceSentFiles(location, uploads, first, parts, failed);
    std::vector<std::string> unplaced, placedParts;
    for (std::size_t k = 0; k < count; ++k) {
      if (failed[k].empty() && refusals[k].empty()) placedParts.push_back(parts[k]);
      else if (!takenBack[k]) unplaced.push_back(parts[k]);
    }
    stayed.merge(RemoveParts(location, unplaced));
    StrikeLeftovers(JournalNames(location, placedParts));
    for (std::size_t k = 0; k < count; ++k) {
      const TUpload& upload = uploads[first + k];
      if (failed[k].empty() && refusals[k].empty()) {
        arrivals.Arrived(upload.Local, upload.Read);
        continue;
      }
      std::string reason = failed[k].empty() ? refusals[k]
                                             : "Could not upload \"" + SanitizeUtf8(upload.Local) + "\" to \"" +
                                                   SanitizeUtf8(upload.Remote) + "\": " + failed[k] + ".";
      if (stayed.count(parts[k]))
        reason += " Its unfinished copy \"" + SanitizeUtf8(parts[k]) +
                  "\" may still be on the server: it could not be removed or looked for.";
      arrivals.Refused(upload.Local, reason);
    }
  }
}

}  // namespace

void UploadLocalRecursive(const TTransferLocationEntry& location, const std::string& localPath,
                          const std::string& remotePath, TMoveLedger& arrivals, const TCopyTargetRules& rules) {
  if (!ServerCanHoldName(LeafName(remotePath))) {
    RefuseName(arrivals, localPath);
    return;
  }
  const bool folder = DirectoryExists(localPath);
  std::optional<TTransferListingEntry> top = ListedAt(location, remotePath, rules.Replace);
  // The name was free when the task was planned: what stands there now is
  // another writer's, unless it is this task's own from a run that was
  // killed (a folder it made, a file holding these very bytes).
  if (top && !rules.Replace) {
    const bool earlierFolder = folder && rules.KeepEarlierCopies && top->IsDirectory && !top->IsLink;
    if (!folder && rules.KeepEarlierCopies && HoldsSameBytes(location, localPath, remotePath, *top)) {
      arrivals.Arrived(localPath, LocalItemIdentity(localPath));
      return;
    }
    if (!earlierFolder) throw ETargetExists(remotePath);
  }
  if (top && top->IsLink && rules.ReplaceServerLink) {
    if (!UsesCurlRoute(location)) {
      arrivals.Refused(localPath, "Could not copy \"" + SanitizeUtf8(localPath) + "\": on the server \"" +
                                      SanitizeUtf8(remotePath) + "\" is a link, which over this SFTP connection "
                                      "(psftp) cannot be replaced without acting on what it leads to, so it was left "
                                      "where it was.");
      return;
    }
    // The link itself goes (curl and FTP rename and remove the name, never
    // what it leads to), only while it is still the link looked at: set
    // aside and compared there first, so an item another writer puts in its
    // place meanwhile stays. The item is then made as on a free name.
    const auto [folderPath, name] = SplitServerPath(remotePath);
    const TServerDeleteOutcome outcome =
        DeleteServerFilesAsRead(location, folderPath, {{name, ListingIdentity(*top), ""}}).front();
    if (outcome.Kind != TServerDeleteOutcome::TKind::Deleted) {
      arrivals.Refused(localPath, outcome.Kind == TServerDeleteOutcome::TKind::KeptAside
                                      ? KeptAsideText(remotePath, outcome, "the copy")
                                      : EOverwriteTargetChanged(remotePath, outcome.Why).what());
      return;
    }
    top.reset();
  }
  if (top && !Replaceable(*top, folder)) {
    RefuseExisting(arrivals, localPath, remotePath, *top);
    return;
  }
  if (!folder) {
    TUpload upload{localPath, remotePath, top.has_value(), LocalItemIdentity(localPath),
                   top ? ListingIdentity(*top) : TItemIdentity{}};
    // The file the person chose to overwrite, as the question's look saw it,
    // is the only one replaced: compared now, and to the second again just
    // before its replacement takes the name.
    if (rules.Replace && rules.Chosen.Type == TItemIdentity::TType::File) {
      RequireChosenOverwriteTarget(remotePath, rules.Chosen, upload.Target);
      upload.Chosen = true;
      if (upload.Target.ExactTime.empty()) upload.Target.ExactTime = rules.Chosen.ExactTime;
    }
    Publish(location, {upload}, arrivals);
    return;
  }
  TUploadPlan plan;
  PlanUpload(localPath, remotePath, LeafName(remotePath), -1, plan, arrivals);

  // Each folder of the plan is new, merged into the server's folder of its
  // name (which is listed once, when first needed), or left out.
  enum class TState { New, Merged, LeftOut };
  std::vector<TState> state(plan.Folders.size(), TState::New);
  std::vector<std::optional<std::map<std::string, TTransferListingEntry>>> held(plan.Folders.size());
  const auto listedIn = [&](std::size_t index, const std::string& name) -> const TTransferListingEntry* {
    if (!held[index]) {
      held[index].emplace();
      for (const TTransferListingEntry& entry : ListRemoteDirectory(location, plan.Folders[index].Remote))
        held[index]->emplace(entry.Name, entry);
    }
    const auto found = held[index]->find(name);
    return found == held[index]->end() ? nullptr : &found->second;
  };
  if (top) state[0] = TState::Merged;
  for (std::size_t i = 1; i < plan.Folders.size(); ++i) {
    const TPlannedFolder& planned = plan.Folders[i];
    const std::size_t parent = static_cast<std::size_t>(planned.Parent);
    if (state[parent] != TState::Merged) {
      state[i] = state[parent];
      continue;
    }
    const TTransferListingEntry* existing = listedIn(parent, planned.Name);
    if (existing && !Replaceable(*existing, true)) {
      RefuseExisting(arrivals, planned.Local, planned.Remote, *existing);
      state[i] = TState::LeftOut;
    } else {
      state[i] = existing ? TState::Merged : TState::New;
    }
  }
  std::vector<TUpload> uploads;
  std::vector<bool> getsFiles(plan.Folders.size(), false);
  for (const TPlannedFile& file : plan.Files) {
    if (state[file.Folder] == TState::LeftOut) continue;
    const TTransferListingEntry* existing =
        state[file.Folder] == TState::Merged ? listedIn(file.Folder, file.Name) : nullptr;
    if (existing && !Replaceable(*existing, false)) {
      RefuseExisting(arrivals, file.Local, file.Remote, *existing);
      continue;
    }
    if (existing && !rules.Replace) {
      // Only in a folder an earlier, killed run of the task made.
      if (HoldsSameBytes(location, file.Local, file.Remote, *existing)) arrivals.Arrived(file.Local, file.Read);
      else arrivals.Refused(file.Local, AppearedAfterQueuedText(file.Remote));
      continue;
    }
    uploads.push_back({file.Local, file.Remote, existing != nullptr, file.Read,
                       existing ? ListingIdentity(*existing) : TItemIdentity{}});
    getsFiles[file.Folder] = true;
  }
  // The files to replace, with their times to the second.
  std::vector<TTransferListingEntry> replaced(uploads.size());
  TListingEntriesAt exact;
  for (std::size_t i = 0; i < uploads.size(); ++i)
    if (uploads[i].Replaces) {
      replaced[i].SizeBytes = uploads[i].Target.Size;
      exact.emplace_back(uploads[i].Remote, &replaced[i]);
    }
  AddExactTimes(location, exact);
  for (std::size_t i = 0; i < uploads.size(); ++i) uploads[i].Target.ExactTime = replaced[i].ExactTime;
  // On the curl route a new folder that gets files comes into being with its
  // first file (--ftp-create-dirs), so only the others cost a run of their own.
  const bool curl = UsesCurlRoute(location);
  if (state[0] == TState::New) CreateRemoteDirectory(location, remotePath);
  if (curl) Publish(location, uploads, arrivals);
  for (std::size_t i = 1; i < plan.Folders.size(); ++i)
    if (state[i] == TState::New && (!curl || !getsFiles[i])) CreateRemoteDirectory(location, plan.Folders[i].Remote);
  if (!curl) Publish(location, uploads, arrivals);
}

}  // namespace tarvon::t3

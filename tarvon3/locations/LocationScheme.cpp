/*
 * Connects the location router with the schemes that serve remote and database paths. A registry
 * guarded by a mutex holds one scheme for each kind and starts out filled with placeholders, so a
 * lookup yields an object even before any registration. The base class methods give a scheme
 * workable defaults: optional operations throw, and the copy, move and trash steps are built from
 * simpler ones such as CopyPathToLocation and DeletePath. The rest makes parent entries and
 * manages the marked temporary folders used while items are in transit.
 */
#include "tarvon3/locations/LocationScheme.h"

#include "base/Errors.h"
#include "base/MarkedWorkFolders.h"
#include "base/TempFiles.h"
#include "base/Strings.h"

#include <array>
#include <ctime>
#include <mutex>

namespace tarvon::t3 {

namespace {

std::string KindTitle(TLocationSchemeKind kind) {
  switch (kind) {
    case TLocationSchemeKind::lskGoogleDrive: return "Google Drive";
    case TLocationSchemeKind::lskS3: return "S3-compatible";
    case TLocationSchemeKind::lskTransfer: return "FTP/SFTP";
    // Leaving the switch here also gives a value outside the enum a defined result, the database
    // text.
    case TLocationSchemeKind::lskDatabase: break;
  }
  return "Database";
}

// Stands in for a kind whose subsystem has not registered itself. It keeps
// paths as typed, so a saved location survives, and refuses the rest.
class TUnavailableScheme : public ILocationScheme {
public:
  explicit TUnavailableScheme(TLocationSchemeKind kind) : FKind(kind) {}

  std::string NormalizePath(const std::string& path) const override { return Trim(path); }
  std::string ParentPath(const std::string& normalizedPath) const override { return normalizedPath; }
  std::string DisplayName(const std::string& path) const override {
    const std::vector<std::string> parts = Split(Trim(path), '/');
    // Walks from the end past empty segments, so a trailing "/" does not matter: "s3:/a/b/" gives
    // "b".
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
      if (!it->empty()) return *it;
    return "";
  }
  TFileEntryArray ListEntries(const std::string& normalizedPath, std::size_t*) override {
    throw Refusal(normalizedPath);
  }
  bool CopyPathToLocation(const std::string& sourcePath, const std::string& targetPath) override {
    // The message should name the remote side. A source starting with "/" is local, so the target
    // is then the path that cannot be served.
    throw Refusal(StartsWith(sourcePath, "/") ? targetPath : sourcePath);
  }
  std::string DownloadPathToTemp(const std::string& path) override { throw Refusal(path); }
  void DeletePath(const std::string& path) override { throw Refusal(path); }
  bool CreateFolderAt(const std::string& parentPath, const std::string&, std::string&) override {
    throw Refusal(parentPath);
  }
  bool RenamePath(const std::string& path, const std::string&, std::string&) override { throw Refusal(path); }

private:
  EError Refusal(const std::string& path) const {
    return EError(KindTitle(FKind) + " locations are not available in this version of Tarvon3: " + path);
  }
  TLocationSchemeKind FKind;
};

struct TRegistry {
  std::mutex Lock;
  // The kind's numeric value is the index into this array, so the order must match the enum, and a
  // new kind needs both a larger size and its own placeholder.
  std::array<std::shared_ptr<ILocationScheme>, 4> Schemes{
      std::make_shared<TUnavailableScheme>(TLocationSchemeKind::lskGoogleDrive),
      std::make_shared<TUnavailableScheme>(TLocationSchemeKind::lskS3),
      std::make_shared<TUnavailableScheme>(TLocationSchemeKind::lskTransfer),
      std::make_shared<TUnavailableScheme>(TLocationSchemeKind::lskDatabase)};
};

TRegistry& Registry() {
  // Built on first use, and the language makes that initialisation thread-safe, so a scheme can be
  // registered even from another static initialiser.
  static TRegistry registry;
  return registry;
}

}  // namespace

std::string LocationSchemeKindToString(TLocationSchemeKind kind) {
  switch (kind) {
    case TLocationSchemeKind::lskGoogleDrive: return "gdrive";
    case TLocationSchemeKind::lskS3: return "s3";
    case TLocationSchemeKind::lskTransfer: return "transfer";
    case TLocationSchemeKind::lskDatabase: break;
  }
  return "db";
}

TLocationSchemeKind LocationSchemeKindFromString(const std::string& text) {
  // The database word is not compared, since it shares the fallback with unknown text: " S3 "
  // gives lskS3, while "db" and "" both run through to the end.
  for (TLocationSchemeKind kind :
       {TLocationSchemeKind::lskGoogleDrive, TLocationSchemeKind::lskS3, TLocationSchemeKind::lskTransfer})
    if (EqualsIgnoreCase(Trim(text), LocationSchemeKindToString(kind))) return kind;
  return TLocationSchemeKind::lskDatabase;
}

bool ILocationScheme::IsWellFormed(const std::string&) const { return true; }

std::string ILocationScheme::PlaceText(const std::string& path) const { return path; }

TItemIdentity ILocationScheme::LookAt(const std::string& path) {
  throw EError("Looking at items is not available for this location: " + path);
}

void ILocationScheme::DeletePath(const std::string& path) {
  throw EError("Deleting is not available for this location: " + path);
}

ILocationScheme::TItemsAsRead ILocationScheme::ReadItems(const std::string&) { return {}; }

// The default ignores what was read and deletes the whole item. A kind that overrides ReadItems to
// keep changed items must therefore override this too.
void ILocationScheme::DeleteAsRead(const std::string& path, const TItemsAsRead&, const std::string&) {
  DeletePath(path);
}

void ILocationScheme::TrashAsRead(const std::string& path, const TItemsAsRead& read, const std::string& during) {
  // A trash request thus ends in DeletePath unless a kind overrides one of the steps between.
  DeleteAsRead(path, read, during);
}

bool ILocationScheme::CopyPathToLocalAsRead(const std::string& sourcePath, const std::string& targetPath,
                                            TItemsAsRead* read, TTreeCopyResult*, const TCopyTargetRules&) {
  // Read before the copy, so that a change made while bytes are moving shows up as a difference
  // later.
  if (read) *read = ReadItems(sourcePath);
  return CopyPathToLocation(sourcePath, targetPath);
}

bool ILocationScheme::MovePathToLocal(const std::string& sourcePath, const std::string& targetPath,
                                      const TCopyTargetRules&) {
  const TItemsAsRead read = ReadItems(sourcePath);
  // Both a false result and an exception leave before the delete, so the source stays when the
  // copy did not succeed.
  if (!CopyPathToLocation(sourcePath, targetPath)) return false;
  // The source goes only after its copy is complete.
  DeleteAsRead(sourcePath, read);
  return true;
}

bool ILocationScheme::CreateFolderAt(const std::string& parentPath, const std::string&, std::string&) {
  throw EError("Creating folders is not available for this location: " + parentPath);
}

bool ILocationScheme::RenamePath(const std::string& path, const std::string&, std::string&) {
  throw EError("Renaming is not available for this location: " + path);
}

void RegisterLocationScheme(TLocationSchemeKind kind, std::shared_ptr<ILocationScheme> scheme) {
  // Replacing null here keeps every slot filled, which callers rely on when they use the lookup's
  // result without a test.
  if (!scheme) scheme = std::make_shared<TUnavailableScheme>(kind);
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  // A replaced scheme that nobody else holds is destroyed here with the lock still held, so its
  // destructor must not call back into the registry.
  registry.Schemes[static_cast<std::size_t>(kind)] = std::move(scheme);
}

std::shared_ptr<ILocationScheme> LocationSchemeFor(TLocationSchemeKind kind) {
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  // The caller gets its own shared pointer: the scheme outlives a later replacement, and its slow
  // network calls run after the lock is released.
  return registry.Schemes[static_cast<std::size_t>(kind)];
}

TFileEntry MakeParentLinkEntry(const std::string& listedPath, const std::string& parentPath, const std::string& flag) {
  TFileEntry up;
  up.Id = listedPath;
  up.Name = "..";
  up.FullPath = parentPath;
  up.Kind = TItemKind::ikFolder;
  up.SizeText = "--";
  // CompareEntries goes by this flag, not by the name "..", to put the entry first.
  up.IsParentLink = true;
  up.CanEnter = true;
  up.Flags = {flag};
  return up;
}

namespace {
// Creation and cleanup must use the same prefix and marker, or folders left by a killed run would
// not be recognised.
const char* const kRemoteStagePrefix = "Tarvon3TransferStage-";
const char* const kRemoteStageMarker = "tarvon3-transfer-stage.mark";
}  // namespace

TRemoteStage::TRemoteStage()
    : FFolder(std::make_shared<TMarkedWorkFolder>(BulkTempDir(), kRemoteStagePrefix, kRemoteStageMarker)) {}

// The reference points into the shared folder object and must not be kept longer than the stage.
const std::string& TRemoteStage::Path() const { return FFolder->Path(); }

void RemoveDeadRemoteStages() {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Cleanup is a best effort: an EError is dropped so that leftovers cannot stop the caller, while
  // other exception types still pass through.
  try {
    RemoveDeadRunsWorkFolders(BulkTempDir(), kRemoteStagePrefix, kRemoteStageMarker, now);
  } catch (const EError&) {
  }
}

}  // namespace tarvon::t3

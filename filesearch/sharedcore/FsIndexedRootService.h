#pragma once
#include <functional>
#include <string>
#include <vector>

#include "FsIndexingTypes.h"
#include "base/EditMerge.h"

namespace tarvon::fs {

// Where the indexed roots are kept. Operations run in the caller's
// transaction and neither start nor commit it; database errors pass unchanged.
class IFSIndexedRootRepository {
public:
  virtual ~IFSIndexedRootRepository() = default;
  // Every stored root, ordered by root path (case-sensitive).
  virtual std::vector<TFSIndexedRoot> LoadRoots() = 0;
  // Makes the stored list equal to roots: updates roots found by id (or by
  // normalised path when the id is 0), inserts the others, removes stored
  // roots the list does not keep (their items stay, detached). Sets each
  // given root's id.
  virtual void ReplaceRoots(std::vector<TFSIndexedRoot>& roots) = 0;
};

// The roots-load and roots-save service: normalises, validates and stores the
// list a desk sends. Validation failures are answered in the response, never
// raised; nothing is stored then.
class TFSIndexedRootService {
public:
  explicit TFSIndexedRootService(IFSIndexedRootRepository& repository) : FRepository(repository) {}

  void LoadRoots(TFSIndexedRootsResponse& response);
  // beforeChange runs once the roots passed validation, before anything is
  // stored: a refused save leaves what it would have disturbed alone.
  void SaveRoots(const TFSIndexedRootsSaveRequest& request, TFSIndexedRootsResponse& response,
                 const std::function<void()>& beforeChange = {});

  // Sets each root's path and key the way they are stored. A desk cleaning
  // its list uses the same two helpers below, so both agree on a root's key.
  static void NormalizeRoots(std::vector<TFSIndexedRoot>& roots);
  // The stored roots with what one desk changed from before to after put on
  // them (base/RecordMerge, roots told apart by id): roots another desk
  // added, changed or removed meanwhile stay so. A setting of a root that
  // another desk changed meanwhile to another value, a root this desk
  // changed that another removed, and one it removed that another changed,
  // are conflicts: they stay as stored and are named in conflicts.
  static std::vector<TFSIndexedRoot> MergeRootChanges(const std::vector<TFSIndexedRoot>& stored,
                                                      const std::vector<TFSIndexedRoot>& before,
                                                      const std::vector<TFSIndexedRoot>& after,
                                                      TEditConflicts& conflicts);
  // A folder root's path: made absolute and lexically normal, with no
  // trailing "/" ("/" stays); "" for a path of blanks only. Never trimmed: a folder
  // whose name ends in a blank is a root of its own. The folder need not exist.
  static std::string ExpandRootPath(const std::string& value);
#if FS_DATABASE_ROOTS
  // Gives a database root without a connection name the name of its database
  // (or of its file), sets its path to its "db://" path and returns that path
  // lower-cased: its key. The name stays blank when there is nothing to take.
  static std::string NormalizeDatabaseRoot(TFSIndexedRoot& root);
#endif
  // Appends a message per failed rule. A folder root whose folder is missing
  // passes when stored holds it unchanged (a disk that is briefly unmounted
  // must not cost its root); new and changed folder roots must exist.
  static void ValidateRoots(const std::vector<TFSIndexedRoot>& roots, std::vector<std::string>& validationErrors,
                            const std::vector<TFSIndexedRoot>& stored = {});

private:
  IFSIndexedRootRepository& FRepository;
};

// Whether two roots carry the same stored settings (the id aside).
bool SameRootSettings(const TFSIndexedRoot& a, const TFSIndexedRoot& b);

}  // namespace tarvon::fs

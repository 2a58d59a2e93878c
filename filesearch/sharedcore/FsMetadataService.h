#pragma once
#include <string>
#include <vector>

#include "FsDomainTypes.h"
#include "FsRepoIntf.h"

namespace tarvon::fs {

// The metadata editor's logic: opens a session over several paths, folding
// each field over all targets into a summary (empty, one value, mixed), and
// saves an edit after validating all of it. No SQL of its own; everything
// goes through the repository, inside the caller's transaction.
class TFSMetadataService {
public:
  explicit TFSMetadataService(IFSMetadataRepository& repository) : FRepository(repository) {}

  // A session is filled in full also when some paths are missing; Success
  // then says false and ValidationErrors why.
  void LoadEditorSession(const TFSMetadataLoadRequest& request, TFSMetadataLoadResponse& response);
  // Validation problems are all collected in ValidationErrors and then
  // nothing is written but the item records of existing paths. On success
  // the response's session is the stored state after the save.
  void SaveEditorSession(const TFSMetadataSaveRequest& request, TFSMetadataSaveResponse& response);

private:
  std::vector<TFSMetadataTarget> CollectTargets(const std::vector<std::string>& paths,
                                                std::vector<std::string>& errors);
  IFSMetadataRepository& FRepository;
};

// Whether a save may set the field to value: a boolean word, one of a
// single-choice field's options (in any letter case), a date as
// FsIsValidDateText reads it; any text for a text field.
bool FsIsValidCustomFieldValue(const TFSCustomFieldDefinition& field, const std::string& value);
// YYYY-MM-DD naming a real calendar day of the years 1 to 9999.
bool FsIsValidDateText(const std::string& text);

}  // namespace tarvon::fs

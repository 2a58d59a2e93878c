/*
 * Runs one metadata editing session, from loading the paths to the modal editor whose saves return
 * through the same client.
 */
#include "UiMetadataFlow.h"

#include "MetadataEditForm.h"
#include "base/Errors.h"

namespace tarvon::fs {

void TUiMetadataFlow::OpenMetadataEditor(QWidget* owner, const std::vector<std::string>& paths) {
  if (paths.empty()) throw EError("Select at least one file or folder path.");
  const TFSMetadataLoadResponse session = FHostClient.LoadMetadataSession(paths);
  TMetadataEditForm form(owner);
  form.Configure(session, [this](const TFSMetadataSaveRequest& request) { return HandleSaveRequest(request); });
  // Blocks until the dialog closes, so the captured this serves every save.
  form.exec();
}

}  // namespace tarvon::fs

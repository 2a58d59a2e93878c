#pragma once
#include <string>
#include <vector>

#include "UiHostClient.h"

class QWidget;

namespace tarvon::fs {

// The window's owner of a client for the metadata editor.
class TUiMetadataFlow {
public:
  // What the editor calls to save: the worker's "metadata-save".
  TFSMetadataSaveResponse HandleSaveRequest(const TFSMetadataSaveRequest& request) {
    return FHostClient.SaveMetadataSession(request);
  }
  // Loads the session for the paths through the worker and shows the editor
  // modally. Throws EError "Select at least one file or folder path." without
  // paths, and what the worker client throws.
  void OpenMetadataEditor(QWidget* owner, const std::vector<std::string>& paths);
  TUiHostClient& HostClient() { return FHostClient; }

private:
  TUiHostClient FHostClient;
};

}  // namespace tarvon::fs

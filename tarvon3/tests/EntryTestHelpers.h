#pragma once
#include <functional>
#include <string>
#include <vector>

#include "tarvon3/workspace/WorkspaceModel.h"

// Small readers shared by the router, archive and pane tests.
namespace tarvon::t3::entries {

inline std::vector<std::string> Names(const TFileEntryArray& entries) {
  std::vector<std::string> names;
  for (const TFileEntry& entry : entries) names.push_back(entry.Name);
  return names;
}

// The message of what fn throws; "" when it throws nothing.
inline std::string MessageOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace tarvon::t3::entries

#include "TaskItems.h"

#include "base/FileIo.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "tarvon3/locations/Location.h"
#include "tarvon3/tasks/CrossPaneOperations.h"

#include <sys/stat.h>

namespace tarvon::t3 {

std::string TaskItemTargetPath(const TTaskEntry& task, std::size_t index) {
  // An empty resolved target is no usable target: the item goes into the
  // target folder under its own name.
  // A resolved target is a path the plan made from a listed name: a blank at
  // its end belongs to the name.
  std::string target = task.ResolvedTargetPaths.size() == task.ItemPaths.size() && index < task.ItemPaths.size()
                           ? task.ResolvedTargetPaths[index]
                           : "";
  if (TrimmedView(target).empty()) target.clear();
  if (!target.empty() || index >= task.ItemPaths.size()) return target;
  return TLocation::Parse(task.TargetPath).Child(OperationTargetDisplayName(task.ItemPaths[index]));
}

bool ItemFinishedBeforeRestart(const TTaskEntry& task, std::size_t index) {
  if (index >= task.ItemPaths.size()) return false;
  const std::string& item = task.ItemPaths[index];
  const std::string target = TaskItemTargetPath(task, index);
  if (!TLocation::Parse(item).IsLocal() || !TLocation::Parse(target).IsLocal() || !StartsWith(target, "/")) return false;
  if (task.Kind == TTaskKind::tkMove) return !PathExists(item) && PathExists(target);
  return task.Kind == TTaskKind::tkCopy && HoldsEarlierCopy(item, target);
}

bool HoldsEarlierCopy(const std::string& source, const std::string& target) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return SameLinkText(source, target);
  return IsEarlierCopy(source, target);
}

}  // namespace tarvon::t3

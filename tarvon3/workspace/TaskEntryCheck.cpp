#include "tarvon3/workspace/TaskEntryCheck.h"

#include "base/Strings.h"
#include "tarvon3/locations/Location.h"

namespace tarvon::t3 {

namespace {

enum class TPlace { Local, AnyLocation, Url };

bool IsAbsolute(const std::string& text, TPlace place) {
  if (place == TPlace::Url) {
    const std::size_t scheme = text.find("://");
    return scheme != std::string::npos && scheme > 0 && text.find_first_of(" \t\r\n") == std::string::npos;
  }
  const TLocation location = TLocation::Parse(text);
  // An archive path is absolute when the archive's own file is.
  if (location.IsLocal() || (location.IsArchive() && place == TPlace::AnyLocation)) return StartsWith(text, "/");
  return place == TPlace::AnyLocation && location.IsRemote();
}

std::string Problem(const std::string& what, const std::string& text, TPlace place) {
  if (TrimmedView(text).empty()) return "its " + what + " is empty.";
  if (!IsAbsolute(text, place))
    return "its " + what + " \"" + text + "\" is not " + (place == TPlace::Url ? "a URL." : "an absolute path.");
  return "";
}

// What a task reads and writes. stored: a member that is empty is a problem
// too (a worker names the empty members of most kinds in its own words);
// only a copy, move or sync without a target for an item always is one, since
// its items would go to "/".
std::string PathsProblem(const TTaskEntry& task, TPlace items, TPlace targets, bool hasTarget, bool stored) {
  if (stored && task.ItemPaths.empty()) return "it has no items.";
  for (const std::string& item : task.ItemPaths)
    if (stored || !TrimmedView(item).empty())
      if (std::string problem = Problem("item", item, items); !problem.empty()) return problem;
  bool everyItemResolved = task.ResolvedTargetPaths.size() == task.ItemPaths.size();
  for (const std::string& resolved : task.ResolvedTargetPaths) {
    // An empty resolved target sends its item into the target folder.
    if (TrimmedView(resolved).empty()) {
      everyItemResolved = false;
      continue;
    }
    if (std::string problem = Problem("item target", resolved, targets); !problem.empty()) return problem;
  }
  // A target that is given must say where, whether or not the kind needs one.
  const bool mustHaveTarget = hasTarget && !everyItemResolved && (stored || targets == TPlace::AnyLocation);
  if (!mustHaveTarget && TrimmedView(task.TargetPath).empty()) return "";
  return Problem("target", task.TargetPath, targets);
}

std::string Check(const TTaskEntry& task, bool stored) {
  switch (task.Kind) {
    case TTaskKind::tkCopy:
    case TTaskKind::tkMove:
    case TTaskKind::tkSync:
      return PathsProblem(task, TPlace::AnyLocation, TPlace::AnyLocation, true, stored);
    case TTaskKind::tkArchive:
      return PathsProblem(task, TPlace::Local, TPlace::Local, true, stored);
    case TTaskKind::tkConvert:
      if (stored && TrimmedView(task.CommandExecutable).empty()) return "its conversion program is empty.";
      if (std::string problem = PathsProblem(task, TPlace::Local, TPlace::Local, false, stored); !problem.empty())
        return problem;
      return TrimmedView(task.ExpectedOutputPath).empty() ? ""
                                                          : Problem("expected output", task.ExpectedOutputPath, TPlace::Local);
    case TTaskKind::tkDownload:
      return PathsProblem(task, TPlace::Url, TPlace::Local, true, stored);
    default:
      return "its kind " + std::to_string(static_cast<int>(task.Kind)) + " is no task kind this program runs.";
  }
}

}  // namespace

std::string TaskRunProblem(const TTaskEntry& task) { return Check(task, false); }

std::string TaskEntryProblem(const TTaskEntry& task) {
  if (std::string problem = Check(task, true); !problem.empty()) return problem;
  if (TrimmedView(task.SourcePath).empty()) return "";
  return Problem("source", task.SourcePath,
                 task.Kind == TTaskKind::tkDownload ? TPlace::Url
                 : task.Kind == TTaskKind::tkArchive || task.Kind == TTaskKind::tkConvert ? TPlace::Local
                                                                                          : TPlace::AnyLocation);
}

}  // namespace tarvon::t3

#include "tarvon3/workspace/TaskEntryJson.h"

#include "base/Errors.h"
#include "base/JsonMembers.h"
#include "base/JsonPaths.h"
#include "base/Strings.h"
#include "tarvon3/workspace/TaskEntryCheck.h"
#include "tarvon3/workspace/WorkspaceJsonMembers.h"

#include <cstdint>
#include <limits>

namespace tarvon::t3 {

namespace {

constexpr std::int64_t kMinInt64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinInt32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMaxInt32 = std::numeric_limits<std::int32_t>::max();

TSyncTargetCheck ReadSyncTargetCheck(const Json& o) {
  if (!o.is_object()) throw EError("A sync target check must be a JSON object.");
  TSyncTargetCheck c;
  c.Existed = JsonBool(o, "existed", false);
  c.SizeBytes = JsonWholeNumber(o, "sizeBytes", -1, -1, kMaxInt64);
  c.SizeText = MemberText(o, "sizeText");
  c.ModifiedAt = MemberText(o, "modifiedAt");
  if (o.contains("modifiedTimeNs")) c.ModifiedTimeNs = JsonWholeNumber(o, "modifiedTimeNs", 0, kMinInt64, kMaxInt64);
  c.ExactTime = MemberText(o, "exactTime");
  return c;
}

Json WriteSyncTargetCheck(const TSyncTargetCheck& c) {
  Json o{{"existed", c.Existed}};
  if (!c.Existed) return o;
  o["sizeBytes"] = c.SizeBytes;
  o["sizeText"] = c.SizeText;
  o["modifiedAt"] = c.ModifiedAt;
  if (c.ModifiedTimeNs) o["modifiedTimeNs"] = *c.ModifiedTimeNs;
  if (!c.ExactTime.empty()) o["exactTime"] = c.ExactTime;
  return o;
}

// What stood at an overwritten target; null for a choice that overwrites nothing.
TItemIdentity ReadOverwriteTarget(const Json& o) {
  TItemIdentity identity;
  if (!o.is_object()) return identity;
  const std::string type = MemberText(o, "type");
  if (type.size() != 1 || std::string("fdlo").find(type[0]) == std::string::npos) return identity;
  identity.Type = static_cast<TItemIdentity::TType>(type[0]);
  identity.Device = static_cast<dev_t>(JsonInt64(o, "device", 0));
  identity.Inode = static_cast<ino_t>(JsonInt64(o, "inode", 0));
  identity.Size = JsonInt64(o, "size", -1);
  identity.Time = MemberText(o, "time");
  identity.Tag = MemberText(o, "tag");
  // Lists stored before exact times were kept have none: the listed time serves.
  identity.ExactTime = MemberText(o, "exactTime");
  return identity;
}

Json WriteOverwriteTarget(const TItemIdentity& identity) {
  if (!identity.Exists()) return nullptr;
  Json o{{"type", std::string(1, static_cast<char>(identity.Type))},
         {"device", static_cast<std::int64_t>(identity.Device)},
         {"inode", static_cast<std::int64_t>(identity.Inode)},
         {"size", identity.Size},
         {"time", identity.Time}};
  if (!identity.Tag.empty()) o["tag"] = identity.Tag;
  if (!identity.ExactTime.empty()) o["exactTime"] = identity.ExactTime;
  return o;
}

}  // namespace

TTaskEntry ReadTaskEntry(const Json& o) {
  TTaskEntry t;
  t.Id = MemberText(o, "id");
  t.Title = MemberText(o, "title");
  // What a task does and whether it runs are read strictly: a kind of "zzz",
  // 1.0 or null is damage, never a copy (a kind outside the list is named
  // below as one no worker runs; one left out is a copy, as lists stored
  // before kinds were written hold).
  t.Kind = static_cast<TTaskKind>(JsonWholeNumber(o, "kind", 0, kMinInt32, kMaxInt32));
  t.Status = static_cast<TTaskStatus>(
      JsonWholeNumber(o, "status", 0, static_cast<int>(TTaskStatus::tsQueued), static_cast<int>(TTaskStatus::tsCancelled)));
  t.SourcePath = PathMember(o, "sourcePath");
  t.TargetPath = PathMember(o, "targetPath");
  t.ProgressPercent = JsonInt(o, "progressPercent", 0);
  t.DetailText = MemberText(o, "detailText");
  t.ItemPaths = PathArrayMember(o, "itemPaths");
  t.ResolvedTargetPaths = PathArrayMember(o, "resolvedTargetPaths");
  t.CommandExecutable = PathMember(o, "commandExecutable");
  t.CommandArguments = PathArrayMember(o, "commandArguments");
  t.TotalItems = JsonInt(o, "totalItems", static_cast<std::int32_t>(t.ItemPaths.size()));
  t.CompletedItems = JsonInt(o, "completedItems", 0);
  t.RetryCount = JsonInt(o, "retryCount", 0);
  t.LastError = MemberText(o, "lastError");
  t.ExpectedOutputPath = PathMember(o, "expectedOutputPath");
  if (const auto found = o.find("syncTargetChecks"); found != o.end() && found->is_array())
    for (const Json& check : *found) t.SyncTargetChecks.push_back(ReadSyncTargetCheck(check));
  // Lists stored before choices were kept have none: no item then replaces anything.
  if (const auto found = o.find("conflictChoices"); found != o.end() && found->is_array())
    for (const Json& choice : *found)
      t.ConflictChoices.push_back(static_cast<TConflictChoice>(JsonWholeNumberValue(
          choice, "conflictChoices", static_cast<int>(TConflictChoice::ccNoConflict), static_cast<int>(TConflictChoice::ccKeepBoth))));
  if (const auto found = o.find("overwriteTargets"); found != o.end() && found->is_array())
    for (const Json& target : *found) t.OverwriteTargets.push_back(ReadOverwriteTarget(target));
  // Lists stored before it was kept have none: a folder merged into then has nothing replaced inside.
  t.ChosenAtNs = JsonWholeNumber(o, "chosenAtNs", 0, 0, kMaxInt64);
  t.LeftoversCleared = JsonBool(o, "leftoversCleared", false);
  t.KeepUntilDismissed = JsonBool(o, "keepUntilDismissed", false);
  // The source is what the list shows of the task, never what it reads: one
  // stored empty (or not at all) is the first item, as a new task's is.
  if (TrimmedView(t.SourcePath).empty() && !t.ItemPaths.empty()) t.SourcePath = t.ItemPaths.front();
  // A completed task never runs again, whatever it holds.
  if (t.Status != TTaskStatus::tsCompleted)
    if (const std::string problem = TaskEntryProblem(t); !problem.empty()) throw EError(problem);
  return t;
}

TTaskEntriesRead ReadTaskEntries(const Json& array) {
  TTaskEntriesRead read;
  std::size_t position = 0;
  for (const Json& element : array) {
    ++position;
    try {
      if (!element.is_object()) throw EError("it is not a JSON object.");
      read.Tasks.push_back(ReadTaskEntry(element));
      read.Good.push_back(element);
    } catch (const std::exception& e) {
      std::string name = "entry " + std::to_string(position);
      if (element.is_object())
        if (const auto title = element.find("title"); title != element.end() && title->is_string())
          name += " (\"" + title->get<std::string>() + "\")";
      read.Notes.push_back("Stored task " + name + " is damaged and was set aside: " + e.what());
      read.Damaged.push_back(element);
    }
  }
  return read;
}

Json WriteTaskEntry(const TTaskEntry& t) {
  Json o = Json::object();
  o["id"] = Trim(t.Id);
  o["title"] = Trim(t.Title);
  o["kind"] = static_cast<int>(t.Kind);
  o["status"] = static_cast<int>(t.Status);
  SetJsonPath(o, "sourcePath", t.SourcePath);
  SetJsonPath(o, "targetPath", t.TargetPath);
  o["progressPercent"] = t.ProgressPercent;
  o["detailText"] = Trim(t.DetailText);
  SetJsonPathList(o, "itemPaths", t.ItemPaths);
  SetJsonPathList(o, "resolvedTargetPaths", t.ResolvedTargetPaths);
  SetJsonPath(o, "commandExecutable", t.CommandExecutable);
  SetJsonPathList(o, "commandArguments", t.CommandArguments);
  o["totalItems"] = t.TotalItems;
  o["completedItems"] = t.CompletedItems;
  o["retryCount"] = t.RetryCount;
  o["lastError"] = Trim(t.LastError);
  SetJsonPath(o, "expectedOutputPath", t.ExpectedOutputPath);
  // Only sync tasks carry checks; other tasks keep the member list they always had.
  if (!t.SyncTargetChecks.empty()) {
    Json checks = Json::array();
    for (const TSyncTargetCheck& check : t.SyncTargetChecks) checks.push_back(WriteSyncTargetCheck(check));
    o["syncTargetChecks"] = std::move(checks);
  }
  if (!t.ConflictChoices.empty()) {
    Json choices = Json::array();
    for (const TConflictChoice choice : t.ConflictChoices) choices.push_back(static_cast<int>(choice));
    o["conflictChoices"] = std::move(choices);
  }
  if (!t.OverwriteTargets.empty()) {
    Json targets = Json::array();
    for (const TItemIdentity& target : t.OverwriteTargets) targets.push_back(WriteOverwriteTarget(target));
    o["overwriteTargets"] = std::move(targets);
  }
  if (t.ChosenAtNs != 0) o["chosenAtNs"] = t.ChosenAtNs;
  if (t.LeftoversCleared) o["leftoversCleared"] = true;
  if (t.KeepUntilDismissed) o["keepUntilDismissed"] = true;
  return o;
}

}  // namespace tarvon::t3

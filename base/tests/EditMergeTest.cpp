#include "base/EditMerge.h"
#include "base/JsonPaths.h"
#include "base/RecordMerge.h"

#include <gtest/gtest.h>

namespace tarvon {
namespace {

// One value: what the editor loaded, what the person left, what the store
// holds at the save.
TEST(EditMerge, OneValueByWhoChangedIt) {
  struct Case {
    const char* what;
    Json loaded, edited, stored;
    bool freeText;
    TEditOutcome outcome;
    Json value;
  } cases[] = {
      {"left alone: another writer's change stays", "a", "a", "b", true, TEditOutcome::Unchanged, "b"},
      {"nobody else changed it", "a", "c", "a", false, TEditOutcome::TakeEdit, "c"},
      {"both changed it alike", 1, 3, 3, false, TEditOutcome::TakeEdit, 3},
      {"a number both changed", 1, 3, 4, false, TEditOutcome::Conflict, 4},
      {"a flag both changed", false, true, Json(), false, TEditOutcome::Conflict, Json()},
      {"a name both changed", "a", "c", "b", false, TEditOutcome::Conflict, "b"},
      {"free text: the other added around it", "D1", "D1 edited", "[x] D1\n[y] D2", true, TEditOutcome::Joined,
       "[x] D1 edited\n[y] D2"},
      {"free text: both rewrote it", "old", "mine", "theirs", true, TEditOutcome::Joined, "theirs\nmine"},
      {"free text: emptied here, changed there", "old", "", "theirs", true, TEditOutcome::Joined, "theirs"},
      {"free text: changed here, emptied there", "old", "mine", "", true, TEditOutcome::Joined, "mine"},
      {"free text: loaded twice in the stored one", "a", "b", "a a", true, TEditOutcome::Joined, "a a\nb"},
      {"free text: the stored one holds the edit", "a", "b", "b\nc", true, TEditOutcome::Joined, "b\nc"},
      {"free text: the loaded text only inside a word", "a", "b", "c and d", true, TEditOutcome::Joined,
       "c and d\nb"},
      {"free text: the loaded text a marked part", "D2", "D2!", "[x] D1\n[y] D2", true, TEditOutcome::Joined,
       "[x] D1\n[y] D2!"},
      {"free text: absent as empty", Json(), "mine", "theirs", true, TEditOutcome::Joined, "theirs\nmine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TEditedValue merged = MergeEditedValue(c.loaded, c.edited, c.stored, c.freeText);
    EXPECT_EQ(merged.Outcome, c.outcome);
    EXPECT_EQ(merged.Value, c.value);
  }
}

// A record: each member by the rule, conflicts named with the record, a
// path and its bytes as one value, the person's answer remembered by the
// value met, and the editor's rebase after a refusal.
TEST(EditMerge, ARecordMemberByMember) {
  const std::string latin1 = std::string("/m/caf") + '\xE9';
  Json loaded = {{"name", "set"}, {"description", "one"}, {"debounce", 10}, {"auto", false}};
  SetJsonPath(loaded, "root", latin1);
  Json edited = loaded, stored = loaded;
  edited["name"] = "mine";
  edited["description"] = "one, edited";
  edited["debounce"] = 20;
  SetJsonPath(edited, "root", "/m/new");
  stored["name"] = "theirs";
  stored["description"] = "zero\none";
  stored["auto"] = true;
  SetJsonPath(stored, "root", std::string("/m/caf") + '\xE8');
  const TEditedMembers members = {{"name", "Name", false}, {"description", "Description", true}};
  TEditConflicts conflicts;
  const Json merged = MergeEditedMembers(loaded, edited, stored, members, "Tracked set \"set\"", conflicts);
  EXPECT_EQ(merged["name"], "theirs");
  EXPECT_EQ(merged["description"], "zero\none, edited");
  EXPECT_EQ(merged["debounce"], 20);
  EXPECT_EQ(merged["auto"], true);
  EXPECT_EQ(JsonPath(merged, "root"), std::string("/m/caf") + '\xE8');
  ASSERT_EQ(conflicts.Found.size(), 2u);
  EXPECT_EQ(conflicts.Found[0].Text,
            "Tracked set \"set\": Name is now \"theirs\" (it was \"set\" when this was opened)");
  EXPECT_EQ(conflicts.Found[1].Text.rfind("Tracked set \"set\": root is now \"/m/caf", 0), 0u);
  EXPECT_EQ(conflicts.Joined, std::vector<std::string> {"Tracked set \"set\": Description"});

  // Allowed: the same values met again take the edit; a value changed once
  // more is asked again.
  conflicts.AcceptFound();
  Json again = MergeEditedMembers(loaded, edited, stored, members, "Tracked set \"set\"", conflicts);
  EXPECT_FALSE(conflicts.Any());
  EXPECT_EQ(again["name"], "mine");
  EXPECT_EQ(JsonPath(again, "root"), "/m/new");
  EXPECT_FALSE(again.contains("rootBytes"));
  stored["name"] = "theirs, twice";
  again = MergeEditedMembers(loaded, edited, stored, members, "Tracked set \"set\"", conflicts);
  EXPECT_EQ(again["name"], "theirs, twice");
  EXPECT_EQ(conflicts.Found.size(), 1u);

  // A secret both changed is named, never shown.
  TEditConflicts secrets;
  MergeEditedMembers({{"password", "old-pw"}}, {{"password", "my-pw"}}, {{"password", "their-pw"}},
                     {{"password", "Password", false, true}}, "Connection \"db\"", secrets);
  ASSERT_EQ(secrets.Found.size(), 1u);
  EXPECT_EQ(secrets.Found[0].Text, "Connection \"db\": Password was changed too (its value is not shown)");
  EXPECT_EQ(secrets.Found[0].Id.find("their-pw"), std::string::npos);

  // The editor after a refusal: its own edits stay, the rest shows theirs.
  const Json rebased = RebaseEditedMembers(loaded, edited, stored);
  EXPECT_EQ(rebased["name"], "mine");
  EXPECT_EQ(rebased["auto"], true);
  EXPECT_EQ(rebased["debounce"], 20);
}

// Lists of records: a record changed here that another writer removed, and
// one removed here that another changed, are conflicts too.
TEST(EditMerge, ARecordRemovedOnOneSideAndChangedOnTheOther) {
  const auto list = [](std::initializer_list<std::pair<const char*, const char*>> records) {
    Json l = Json::array();
    for (const auto& [path, name] : records) l.push_back({{"name", name}, {"path", path}});
    return l;
  };
  const Json before = list({{"/a", "A"}, {"/b", "B"}});
  TEditConflicts conflicts;
  Json merged = MergeRecordChanges(list({{"/b", "B2"}}), before, list({{"/a", "A2"}}), "path", conflicts);
  EXPECT_EQ(merged, list({{"/b", "B2"}}));
  ASSERT_EQ(conflicts.Found.size(), 2u);
  EXPECT_EQ(conflicts.Found[0].Text, "/b was changed since this was opened (name), and this removes it");
  EXPECT_EQ(conflicts.Found[1].Text, "/a was removed since this was opened, and this changes it");
  conflicts.AcceptFound();
  merged = MergeRecordChanges(list({{"/b", "B2"}}), before, list({{"/a", "A2"}}), "path", conflicts);
  EXPECT_EQ(merged, list({{"/a", "A2"}}));
  EXPECT_FALSE(conflicts.Any());
}

}  // namespace
}  // namespace tarvon

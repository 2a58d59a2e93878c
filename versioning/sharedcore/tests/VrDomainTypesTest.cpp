/*
 * Guards the conversions and starting values that the versioning records depend on. One table
 * drives the same checks over nine enumerations, each wrapped in functions that speak int so that
 * unlike types fit one list. The remaining tests cover record defaults, independent copies of a
 * tracked set and the manifest's lookup by stored path.
 */
#include "versioning/sharedcore/VrCredentialProfileTypes.h"
#include "versioning/sharedcore/VrDomainTypes.h"
#include "versioning/sharedcore/VrRestoreTypes.h"
#include "versioning/sharedcore/VrStorageTypes.h"
#include "versioning/sharedcore/VrTrackedSetTypes.h"

#include <cctype>
#include <functional>
#include <gtest/gtest.h>

using namespace tarvon::vr;

namespace {

// One enumeration seen through ints, so the nine pairs share one table test.
struct TEnumCase {
  const char* Name;
  std::vector<std::string> Texts;  // in member order
  // Takes an int so that the test can also pass values no enumerator has.
  std::function<std::string(int)> ToText;
  std::function<int(const std::string&)> FromText;
};

// Both converters must name the same E, so pairing functions of two different enumerations does
// not compile. The lambdas hold the function pointers by value and stay usable after this returns.
template <class E>
TEnumCase MakeCase(const char* name, std::vector<std::string> texts, std::string (*to)(E),
                   E (*from)(const std::string&)) {
  return {name, std::move(texts), [to](int v) { return to(static_cast<E>(v)); },
          [from](const std::string& t) { return static_cast<int>(from(t)); }};
}

}  // namespace

TEST(VrDomainTypes, EveryEnumerationTextRoundTripsAndFallsBackToItsFirstMember) {
  // Each text list must follow the enumerator order, because its index is cast straight to the
  // enumeration. A new enumerator needs its text added here, or the out-of-range check below
  // fails.
  const std::vector<TEnumCase> cases = {
      MakeCase("source kind", {"unknown", "file", "directory"}, VrSourceKindToString, VrSourceKindFromString),
      MakeCase("storage policy", {"local", "local_mirror"}, VrStoragePolicyToString, VrStoragePolicyFromString),
      MakeCase("remote backend", {"none", "filesystem", "s3_compatible"}, VrRemoteBackendKindToString,
               VrRemoteBackendKindFromString),
      MakeCase("tracked-set mode", {"single", "directory", "selection", "mixed"}, VrTrackedSetModeToString,
               VrTrackedSetModeFromString),
      MakeCase("provider kind", {"none", "s3_compatible", "s3_compatible_env"}, VrCredentialProviderKindToString,
               VrCredentialProviderKindFromString),
      MakeCase("restore scope", {"snapshot", "target"}, VrRestoreScopeToString, VrRestoreScopeFromString),
      MakeCase("destination mode", {"original", "alternate"}, VrRestoreDestinationModeToString,
               VrRestoreDestinationModeFromString),
      MakeCase("conflict policy", {"overwrite", "skip", "rename"}, VrRestoreConflictPolicyToString,
               VrRestoreConflictPolicyFromString),
      MakeCase("target status", {"restored", "skipped", "failed"}, VrRestoreTargetStatusToString,
               VrRestoreTargetStatusFromString),
  };
  for (const TEnumCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (int i = 0; i < static_cast<int>(c.Texts.size()); ++i) {
      EXPECT_EQ(c.ToText(i), c.Texts[i]);
      EXPECT_EQ(c.FromText(c.Texts[i]), i);
      std::string upper = c.Texts[i];
      // The cast to unsigned char is needed because toupper is undefined for negative values other
      // than EOF.
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_EQ(c.FromText(upper), i) << upper;
      // The first member is also the fallback, so a result of 0 could not tell a trimmed match
      // from a rejected text.
      if (i > 0) {
        EXPECT_EQ(c.FromText(c.Texts[i] + " "), 0) << "no trimming";
        EXPECT_EQ(c.FromText(" " + c.Texts[i]), 0) << "no trimming";
      }
    }
    EXPECT_EQ(c.FromText(""), 0);
    EXPECT_EQ(c.FromText("bogus"), 0);
    // The list size is the first value past the end: for source kind, 3 must give "unknown", just
    // as -1 does.
    EXPECT_EQ(c.ToText(static_cast<int>(c.Texts.size())), c.Texts[0]) << "out of range";
    EXPECT_EQ(c.ToText(-1), c.Texts[0]) << "out of range";
  }
  // Only A-Z fold: a non-ASCII look-alike is not the word.
  EXPECT_EQ(VrTrackedSetModeFromString("M\xC4\xB0XED"), TVrTrackedSetMode::vtsmSingle);
}

TEST(VrDomainTypes, RecordsStartWithTheirDefaults) {
  TVrTrackedSet set;
  EXPECT_EQ(set.Mode, TVrTrackedSetMode::vtsmSelection);
  EXPECT_EQ(set.DefaultBranch, "main");
  EXPECT_EQ(set.AutoVersionDebounceSec, 10);
  EXPECT_EQ(set.StoragePolicy, TVrStoragePolicy::vrspLocal);
  EXPECT_EQ(set.RemoteBackendKind, TVrRemoteBackendKind::vrbkFilesystem);
  EXPECT_TRUE(set.IsActive);
  EXPECT_TRUE(set.Members.empty());
  // The reference lasts only until Members changes, so nothing is added while it is in use.
  TVrTrackedSetMember& member = set.AddMember();
  EXPECT_FALSE(member.IncludeChildren);
  EXPECT_EQ(member.SourceKind, TVrSourceKind::vrskUnknown);

  TVrRestoreRequest restore;
  EXPECT_EQ(restore.Scope, TVrRestoreScope::vrrsSnapshot);
  // Untouched, a restore request aims at another location and renames on conflict, so overwriting
  // takes an explicit choice.
  EXPECT_EQ(restore.DestinationMode, TVrRestoreDestinationMode::vrdmAlternateLocation);
  EXPECT_EQ(restore.ConflictPolicy, TVrRestoreConflictPolicy::vrcpRename);

  TVrCredentialProfile profile;
  // Unlike a tracked set, a profile starts inactive and has to be switched on by whoever fills it.
  EXPECT_FALSE(profile.IsActive);
  EXPECT_EQ(profile.ProviderKind, TVrCredentialProviderKind::vcpkNone);

  TVrVersionCreateRequest create;
  EXPECT_EQ(create.StoragePolicy, TVrStoragePolicy::vrspLocal);
  // The filesystem backend has no effect by itself: with the local policy above, ValidateRequest
  // does not ask for a mirror root.
  EXPECT_EQ(create.RemoteBackendKind, TVrRemoteBackendKind::vrbkFilesystem);
  EXPECT_FALSE(TVrVersionCreateResponse{}.Success);
}

TEST(VrDomainTypes, CopyOfATrackedSetSharesNothingAndReplacesTheMembers) {
  TVrTrackedSet source;
  for (int i = 0; i < 3; ++i) source.AddMember().OriginalPath = "/s/" + std::to_string(i);
  TVrTrackedSet target;
  // The target starts with more members than the source, so any left over from before the
  // assignment would show in the count.
  for (int i = 0; i < 5; ++i) target.AddMember();
  target = source;
  // Stops the test here on a wrong count, since the next lines index into both lists.
  ASSERT_EQ(target.Members.size(), 3u);
  target.Members[0].OriginalPath = "/changed";
  EXPECT_EQ(source.Members[0].OriginalPath, "/s/0");
}

TEST(VrDomainTypes, ManifestFindsATargetByStoredPathIgnoringLetterCase) {
  TVrVersionRestoreManifest manifest;
  // The third value is the stored path that the lookup compares; the first is the original path
  // checked below.
  manifest.Targets.push_back({"/a/Report.txt", "/a/Report.txt", "files/Report.txt", TVrSourceKind::vrskFile});
  manifest.Targets.push_back({"/a/docs", "/a/docs", "dirs/docs", TVrSourceKind::vrskDirectory});
  const TVrVersionTargetInfo* found = manifest.FindTargetByStoredPath("FILES/report.TXT");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->OriginalPath, "/a/Report.txt");
  // Only letter case is forgiven: a trailing slash makes it a different path.
  EXPECT_EQ(manifest.FindTargetByStoredPath("dirs/docs/"), nullptr);
  // An empty manifest answers null even for an empty path, so callers must test the result before
  // using it.
  EXPECT_EQ(TVrVersionRestoreManifest{}.FindTargetByStoredPath(""), nullptr);
}

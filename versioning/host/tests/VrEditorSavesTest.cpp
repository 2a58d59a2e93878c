// A save from a tracked-set or credential-profile editor against what
// changed since the editor loaded the record: the real worker, driven
// through request and response files with the requests the editors build
// (the record as edited and as loaded).
#include "VrWorkerFixture.h"
#include "base/Strings.h"
#include "versioning/sharedcore/VrHostContract.h"

#include <functional>

#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::vr;
using namespace tarvon::vrtest;

namespace {

using TStrings = std::vector<std::string>;

TVrTrackedSetResponse SaveSet(TWorker& w, const TVrTrackedSet& set, const std::optional<TVrTrackedSet>& loaded) {
  TVrTrackedSetSaveRequest request;
  request.TrackedSet = set;
  request.Loaded = loaded;
  return w.Ask("tracked-set-save", request, &TVrHostContract::SaveTrackedSetSaveRequestToFile,
               &TVrHostContract::LoadTrackedSetResponseFromFile);
}

TVrTrackedSet LoadSet(TWorker& w, std::int64_t id) {
  TVrTrackedSetLoadRequest request;
  request.TrackedSetId = id;
  return w.Ask("tracked-set-load", request, &TVrHostContract::SaveTrackedSetLoadRequestToFile,
               &TVrHostContract::LoadTrackedSetResponseFromFile)
      .TrackedSet;
}

TVrCredentialProfileResponse SaveProfile(TWorker& w, const TVrCredentialProfile& profile,
                                         const std::optional<TVrCredentialProfile>& loaded) {
  TVrCredentialProfileSaveRequest request;
  request.CredentialProfile = profile;
  request.Loaded = loaded;
  return w.Ask("credential-profile-save", request, &TVrHostContract::SaveCredentialProfileSaveRequestToFile,
               &TVrHostContract::LoadCredentialProfileResponseFromFile);
}

TVrCredentialProfile LoadProfile(TWorker& w, std::int64_t id) {
  TVrCredentialProfileLoadRequest request;
  request.CredentialProfileId = id;
  return w.Ask("credential-profile-load", request, &TVrHostContract::SaveCredentialProfileLoadRequestToFile,
               &TVrHostContract::LoadCredentialProfileResponseFromFile)
      .CredentialProfile;
}

std::string Members(const TVrTrackedSet& set) {
  TStrings paths;
  for (const TVrTrackedSetMember& member : set.Members) paths.push_back(ExtractFileName(member.OriginalPath));
  return Join(paths, ",");
}

}  // namespace

// Every way a tracked set changes while an editor has it open (another
// window's editor, Tarvon3's switch of automatic versioning, a deactivation)
// against every kind of field the editor saves: the description is joined,
// members each side added both stay, a field the editor left alone keeps the
// other's value, another field both changed refuses the save naming it (the
// stored set comes back, and the save made again from it goes in), a set
// deactivated meanwhile is not saved back. An older caller that sends no
// loaded set saves its set whole, as before.
TEST(EditorSaves, ATrackedSetChangedWhileItsEditorIsOpen) {
  using TChange = std::function<void(TWorker&, TVrTrackedSet&)>;
  const auto edit = [](std::function<void(TVrTrackedSet&)> change) -> TChange {
    return [=](TWorker&, TVrTrackedSet& set) { change(set); };
  };
  const auto otherWindow = [](std::function<void(TVrTrackedSet&)> change) -> TChange {
    return [=](TWorker& w, TVrTrackedSet& set) {
      TVrTrackedSet theirs = LoadSet(w, set.Id);
      const TVrTrackedSet loaded = theirs;
      change(theirs);
      ASSERT_TRUE(SaveSet(w, theirs, loaded).Success);
    };
  };
  const TChange autoVersionSwitch = [](TWorker& w, TVrTrackedSet& set) {
    TVrTrackedSetAutoVersionRequest request;
    request.TrackedSetId = set.Id;
    request.AutoVersionEnabled = true;
    ASSERT_TRUE(w.Ask("tracked-set-auto-version-set", request, &TVrHostContract::SaveTrackedSetAutoVersionRequestToFile,
                      &TVrHostContract::LoadTrackedSetResponseFromFile)
                    .Success);
  };
  const TChange deactivate = [](TWorker& w, TVrTrackedSet& set) {
    TVrTrackedSetDeleteRequest request;
    request.TrackedSetId = set.Id;
    ASSERT_TRUE(w.Ask("tracked-set-delete", request, &TVrHostContract::SaveTrackedSetDeleteRequestToFile,
                      &TVrHostContract::LoadTrackedSetResponseFromFile)
                    .Success);
  };
  const auto member = [](const char* name) {
    return [name](TVrTrackedSet& s) {
      s.AddMember().OriginalPath = ExtractFileDir(s.Members[0].OriginalPath) + "/" + name;
    };
  };
  const struct {
    const char* Name;
    TChange Other, Editor;
    bool OlderCaller;
    std::string Refusal;  // "" where it is saved
    std::function<std::string(const TVrTrackedSet&)> Field;
    std::string Saved;  // the field once saved (again, after a refusal)
  } cases[] = {
      {"a description both changed", otherWindow([](TVrTrackedSet& s) { s.Description = "theirs"; }),
       edit([](TVrTrackedSet& s) { s.Description = "mine"; }), false, "",
       [](const TVrTrackedSet& s) { return s.Description; }, "theirs\nmine"},
      {"members each side added", otherWindow(member("m2")), edit(member("m3")), false, "", Members, "m1,m2,m3"},
      {"the automatic-versioning switch, the description edited", autoVersionSwitch,
       edit([](TVrTrackedSet& s) { s.Description = "mine"; }), false, "",
       [](const TVrTrackedSet& s) { return std::string(s.AutoVersionEnabled ? "on|" : "off|") + s.Description; },
       "on|mine"},
      {"the switch, by an older caller", autoVersionSwitch, edit([](TVrTrackedSet& s) { s.Description = "mine"; }),
       true, "", [](const TVrTrackedSet& s) { return std::string(s.AutoVersionEnabled ? "on" : "off"); }, "off"},
      {"a name both changed", otherWindow([](TVrTrackedSet& s) { s.Name = "theirs"; }),
       edit([](TVrTrackedSet& s) { s.Name = "mine"; }), false,
       "Tracked set \"s\": Name is now \"theirs\" (it was \"s\" when this was opened)",
       [](const TVrTrackedSet& s) { return s.Name; }, "mine"},
      {"a debounce both changed", otherWindow([](TVrTrackedSet& s) { s.AutoVersionDebounceSec = 30; }),
       edit([](TVrTrackedSet& s) { s.AutoVersionDebounceSec = 60; }), false,
       "Tracked set \"s\": Auto-version debounce is now 30 (it was 10 when this was opened)",
       [](const TVrTrackedSet& s) { return std::to_string(s.AutoVersionDebounceSec); }, "60"},
      {"a member removed here that the other window changed",
       otherWindow([](TVrTrackedSet& s) { s.Members[0].IncludeChildren = !s.Members[0].IncludeChildren; }),
       edit([](TVrTrackedSet& s) { s.Members[0].OriginalPath = ExtractFileDir(s.Members[0].OriginalPath) + "/m3"; }),
       false,
       "Tracked set \"s\", member @/m1 was changed since this was opened (Include children), and this removes it",
       Members, "m3"},
      {"deactivated meanwhile", deactivate, edit([](TVrTrackedSet& s) { s.Description = "mine"; }), false,
       "Tracked set \"s\" was deactivated since it was opened; nothing was saved.", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TWorker w;
    for (const char* name : {"m1", "m2", "m3"}) test::WriteTextFile(w.Home / name, name);
    TVrTrackedSet set;
    set.Name = "s";
    set.Mode = TVrTrackedSetMode::vtsmSelection;
    set.AddMember().OriginalPath = w.Home / "m1";
    const TVrTrackedSetResponse created = SaveSet(w, set, std::nullopt);
    ASSERT_TRUE(created.Success) << Join(created.ValidationErrors, "\n");
    const TVrTrackedSet loaded = LoadSet(w, created.TrackedSet.Id);
    TVrTrackedSet edited = loaded;
    c.Other(w, edited);
    c.Editor(w, edited);
    TVrTrackedSetResponse saved = SaveSet(w, edited, c.OlderCaller ? std::nullopt : std::optional(loaded));
    if (!c.Refusal.empty()) {
      EXPECT_FALSE(saved.Success);
      ASSERT_FALSE(saved.ValidationErrors.empty());
      EXPECT_EQ(saved.ValidationErrors[0], ReplaceAll(c.Refusal, "@", w.Home.Path()));
      if (!c.Field) continue;
      EXPECT_NE(c.Field(LoadSet(w, loaded.Id)), c.Saved);
      // Made again from the set the refusal brought back, as the editor does.
      ASSERT_EQ(saved.TrackedSet.Id, loaded.Id);
      saved = SaveSet(w, edited, saved.TrackedSet);
    }
    ASSERT_TRUE(saved.Success) << Join(saved.ValidationErrors, "\n");
    EXPECT_EQ(c.Field(LoadSet(w, loaded.Id)), c.Saved);
  }
}

// A credential profile changed while an editor has it open: notes are
// joined; a name both changed is refused naming it; keys typed here where
// another window replaced the keys meanwhile are refused (this editor never
// saw them), while an edit of the notes alone keeps those keys; a profile
// deactivated meanwhile is not saved back.
TEST(EditorSaves, ACredentialProfileChangedWhileItsEditorIsOpen) {
  using TChange = std::function<void(TVrCredentialProfile&)>;
  const struct {
    const char* Name;
    TChange Other, Editor;
    bool Deactivate;
    std::string Refusal;
    std::function<std::string(const TVrCredentialProfile&)> Field;
    std::string Saved;
  } cases[] = {
      {"notes both changed", [](TVrCredentialProfile& p) { p.Notes = "theirs"; },
       [](TVrCredentialProfile& p) { p.Notes = "mine"; }, false, "",
       [](const TVrCredentialProfile& p) { return p.Notes; }, "theirs\nmine"},
      {"a name both changed", [](TVrCredentialProfile& p) { p.ProfileName = "theirs"; },
       [](TVrCredentialProfile& p) { p.ProfileName = "mine"; }, false,
       "Credential profile \"store\": Name is now \"theirs\" (it was \"store\" when this was opened)",
       [](const TVrCredentialProfile& p) { return p.ProfileName; }, "mine"},
      {"keys rotated there and typed here", [](TVrCredentialProfile& p) { p.SecretKey = "theirs"; },
       [](TVrCredentialProfile& p) { p.SecretKey = "mine"; }, false,
       "Credential profile \"store\": its keys were replaced since this was opened (rotation 2, it was 1 when this "
       "was opened)",
       [](const TVrCredentialProfile& p) { return std::to_string(p.RotationCount); }, "3"},
      {"keys rotated there, notes edited here", [](TVrCredentialProfile& p) { p.SecretKey = "theirs"; },
       [](TVrCredentialProfile& p) { p.Notes = "mine"; }, false, "",
       [](const TVrCredentialProfile& p) { return std::to_string(p.RotationCount) + "|" + p.Notes; }, "2|mine"},
      {"deactivated meanwhile", nullptr, [](TVrCredentialProfile& p) { p.Notes = "mine"; }, true,
       "Credential profile \"store\" was deactivated since it was opened; nothing was saved.", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TWorker w;
    TVrCredentialProfile profile;
    profile.ProfileName = "store";
    profile.ProviderKind = TVrCredentialProviderKind::vcpkS3Compatible;
    profile.AccessKey = "AKIA1";
    profile.SecretKey = "secret1";
    profile.IsActive = true;
    const TVrCredentialProfileResponse created = SaveProfile(w, profile, std::nullopt);
    ASSERT_TRUE(created.Success) << Join(created.ValidationErrors, "\n");
    const TVrCredentialProfile loaded = LoadProfile(w, created.CredentialProfile.Id);
    ASSERT_EQ(loaded.RotationCount, 1);
    if (c.Deactivate) {
      TVrCredentialProfileDeleteRequest request;
      request.CredentialProfileId = loaded.Id;
      ASSERT_TRUE(w.Ask("credential-profile-delete", request,
                        &TVrHostContract::SaveCredentialProfileDeleteRequestToFile,
                        &TVrHostContract::LoadCredentialProfileResponseFromFile)
                      .Success);
    } else {
      TVrCredentialProfile theirs = LoadProfile(w, loaded.Id);
      const TVrCredentialProfile theirsLoaded = theirs;
      c.Other(theirs);
      ASSERT_TRUE(SaveProfile(w, theirs, theirsLoaded).Success);
    }
    TVrCredentialProfile edited = loaded;
    c.Editor(edited);
    TVrCredentialProfileResponse saved = SaveProfile(w, edited, loaded);
    if (!c.Refusal.empty()) {
      EXPECT_FALSE(saved.Success);
      ASSERT_FALSE(saved.ValidationErrors.empty());
      EXPECT_EQ(saved.ValidationErrors[0], c.Refusal);
      if (!c.Field) continue;
      EXPECT_NE(c.Field(LoadProfile(w, loaded.Id)), c.Saved);
      ASSERT_EQ(saved.CredentialProfile.Id, loaded.Id);
      saved = SaveProfile(w, edited, saved.CredentialProfile);
    }
    ASSERT_TRUE(saved.Success) << Join(saved.ValidationErrors, "\n");
    EXPECT_EQ(c.Field(LoadProfile(w, loaded.Id)), c.Saved);
  }
}

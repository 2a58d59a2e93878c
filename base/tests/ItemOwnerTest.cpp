#include "base/AppDirs.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/ItemOwner.h"
#include "base/Json.h"
#include "base/LockFile.h"
#include "base/SecretProtection.h"
#include "base/Sqlite.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <string>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace tarvon;
using tarvon::test::TTempDir;

namespace {

constexpr uid_t kPerson = 65534;
constexpr gid_t kPersonGroup = 65534;

struct TOwnerSeen {
  uid_t Uid = 0;
  gid_t Gid = 0;
  unsigned Mode = 0;
  bool operator==(const TOwnerSeen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TOwnerSeen& seen) {
  return out << seen.Uid << ":" << seen.Gid << " " << std::oct << seen.Mode << std::dec;
}

TOwnerSeen OwnerSeen(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0};
  return {st.st_uid, st.st_gid, static_cast<unsigned>(st.st_mode & 07777)};
}

// A folder of the person's (uid 65534), as a workspace or data folder is
// when root works in it with the person's environment (sudo -E).
std::string PersonsFolder(const TTempDir& dir, const std::string& name) {
  const std::string folder = dir / name;
  EXPECT_TRUE(ForceDirectories(folder, 0700));
  EXPECT_EQ(::chown(folder.c_str(), kPerson, kPersonGroup), 0);
  return folder;
}

using TWrite = std::function<void(const std::string&)>;

// Runs body once for each writer of the programs' own files that a link may
// stand on the way of, each time in a fresh folder others may look into.
void ForEachWriterThroughALink(const std::string& name, const std::function<void(const TWrite&, const TTempDir&)>& body) {
  const std::vector<std::pair<std::string, TWrite>> writers = {
      {"a stored file", [](const std::string& path) { SaveStoredJsonFile(path, Json{{"a", 1}}); }},
      {"a log line", [](const std::string& path) { AppendToFile(path, "line\n"); }},
  };
  for (const auto& [writer, write] : writers) {
    SCOPED_TRACE(name + ", " + writer);
    TTempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    body(write, dir);
  }
}

}  // namespace

// Every writer of the programs' own files, run as root in a person's folder:
// what it makes is the person's (owner and group of the folder), what it
// replaces keeps the owner and group it had (here another user's than the
// folder's), and the mode is the writer's own. As root, who may give files
// away; another user keeps them (see the last test).
TEST(ItemOwner, RootsWritersLeaveAPersonsFilesTheirs) {
  ASSERT_EQ(::geteuid(), 0u) << "giving a file to another user needs root";
  struct TCase {
    std::string Name;
    std::function<void(const std::string& folder)> Before;  // what stands already
    std::function<void(const std::string& folder)> Write;
    std::vector<std::pair<std::string, TOwnerSeen>> Expected;  // path below folder: owner seen
  };
  const TOwnerSeen person{kPerson, kPersonGroup, 0600};
  const auto giveTo = [](const std::string& path, uid_t uid, gid_t gid) { ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0); };
  const std::vector<TCase> cases = {
      {"a new file saved whole", {}, [](const std::string& f) { WriteFileAtomic(f + "/bookmarks.json", "{}"); },
       {{"bookmarks.json", person}}},
      {"a file saved whole over another user's",
       [&](const std::string& f) {
         test::WriteTextFile(f + "/hotkeys.ini", "old");
         giveTo(f + "/hotkeys.ini", 1234, 4321);
       },
       [](const std::string& f) { WriteFileAtomic(f + "/hotkeys.ini", "[Hotkeys]\n"); },
       {{"hotkeys.ini", {1234, 4321, 0600}}}},
      {"a stored file saved through a link keeps the file's owner and the link's",
       [&](const std::string& f) {
         test::WriteTextFile(f + "/real.json", "{}");
         giveTo(f + "/real.json", 1234, 4321);
         ASSERT_EQ(::symlink("real.json", (f + "/settings.json").c_str()), 0);
         giveTo(f + "/settings.json", 1234, 1234);
       },
       [](const std::string& f) { SaveStoredJsonFile(f + "/settings.json", Json{{"a", 1}}); },
       {{"real.json", {1234, 4321, 0600}}, {"settings.json", {1234, 1234, 0777}}}},
      {"a new file appended to", {}, [](const std::string& f) { AppendToFile(f + "/errors.log", "line\n"); },
       {{"errors.log", person}}},
      {"a file appended to keeps its owner",
       [&](const std::string& f) {
         test::WriteTextFile(f + "/errors.log", "a\n");
         giveTo(f + "/errors.log", 1234, 4321);
       },
       [](const std::string& f) { AppendToFile(f + "/errors.log", "line\n"); }, {{"errors.log", {1234, 4321, 0644}}}},
      {"a new file made exclusively", {}, [](const std::string& f) { WriteNewFile(f + "/answer.txt", "x", 0640); },
       {{"answer.txt", {kPerson, kPersonGroup, 0640}}}},
      {"folders made with their parents", {},
       [](const std::string& f) { ASSERT_TRUE(ForceDirectories(f + "/Tarvon3/Ordane", 0700)); },
       {{"Tarvon3", {kPerson, kPersonGroup, 0700}}, {"Tarvon3/Ordane", {kPerson, kPersonGroup, 0700}}}},
      {"a lock file", {},
       [](const std::string& f) { ASSERT_NE(TLockFile::TryAcquire(f + "/.tarvon3.lock"), nullptr); },
       {{".tarvon3.lock", person}}},
      {"a slot of a lock file", {},
       [](const std::string& f) {
         ASSERT_NE(TLockFile::Acquire(f + "/scan.lock", 3, TLockFile::TKind::Shared), nullptr);
       },
       {{"scan.lock", person}}},
      {"a database, its log and its shared index", {},
       [](const std::string& f) {
         TSqliteDatabase db(f + "/index.db");
         db.ApplyStandardPragmas(15000);
         db.Execute("CREATE TABLE t(x)");
         db.Execute("INSERT INTO t VALUES (1)");
         // While the connection is open the log and the shared index stand.
         EXPECT_EQ(OwnerSeen(f + "/index.db-wal").Uid, kPerson);
         EXPECT_EQ(OwnerSeen(f + "/index.db-shm").Uid, kPerson);
         EXPECT_EQ(OwnerSeen(f + "/index.db-wal").Gid, kPersonGroup);
         EXPECT_EQ(OwnerSeen(f + "/index.db-shm").Gid, kPersonGroup);
       },
       {{"index.db", person}}},
      {"a database's backup", {},
       [](const std::string& f) {
         {
           TSqliteDatabase db(f + "/store.db");
           db.Execute("CREATE TABLE t(x)");
         }
         BackupSqliteDatabase(f + "/store.db", f + "/store.db.bak");
       },
       {{"store.db.bak", person}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    const std::string folder = PersonsFolder(dir, "person");
    if (c.Before) c.Before(folder);
    c.Write(folder);
    for (const auto& [path, expected] : c.Expected) EXPECT_EQ(OwnerSeen(folder + "/" + path), expected) << path;
  }
}

// A person's link (made by them, or by a program of theirs) leads root, run
// with their environment, to none but their own files: a save or a log line
// through a link to a file of the system or of a third user is refused and
// that file stays as it was; through a link to the person's own file, or
// through root's own link, it is written.
TEST(ItemOwner, APersonsLinkLeadsRootOnlyToTheirOwnFiles) {
  ASSERT_EQ(::geteuid(), 0u) << "acting for a person as root needs root";
  struct TCase {
    std::string Name;
    uid_t LinkOwner, FileOwner;
    bool Written;
  };
  const std::vector<TCase> cases = {
      {"a person's link to root's file", kPerson, 0, false},
      {"a person's link to a third user's file", kPerson, 1234, false},
      {"a person's link to their own file", kPerson, kPerson, true},
      {"root's link to a person's file", 0, kPerson, true},
  };
  for (const TCase& c : cases)
    ForEachWriterThroughALink(c.Name, [&](const TWrite& write, const TTempDir& dir) {
      const std::string folder = PersonsFolder(dir, "person");
      const std::string elsewhere = dir / "shadow";
      test::WriteTextFile(elsewhere, "secret\n");
      ASSERT_EQ(::chown(elsewhere.c_str(), c.FileOwner, c.FileOwner), 0);
      const std::string name = folder + "/settings.json";
      ASSERT_EQ(::symlink(elsewhere.c_str(), name.c_str()), 0);
      ASSERT_EQ(::lchown(name.c_str(), c.LinkOwner, c.LinkOwner), 0);
      const std::string error = test::ErrorOf([&] { write(name); });
      if (c.Written) {
        EXPECT_EQ(error, "");
        EXPECT_NE(test::ReadTextFile(elsewhere), "secret\n");
      } else {
        EXPECT_NE(error.find("a file of another user than the link's owner"), std::string::npos) << error;
        EXPECT_EQ(test::ReadTextFile(elsewhere), "secret\n");
      }
      EXPECT_EQ(OwnerSeen(elsewhere).Uid, c.FileOwner);
    });
}

// The leaf's rule holds for every link on the way: root, run with a
// person's environment, writes through a folder link of theirs only into a
// folder of theirs, whatever shape the way takes (the link in the middle,
// relative with "..", chained through root's own link, leading to a folder
// to be made); the person's own run is left to the system, which keeps a
// third user's folder from them anyway.
TEST(ItemOwner, APersonsLinkOnTheWayLeadsRootOnlyToTheirOwnFolders) {
  ASSERT_EQ(::geteuid(), 0u) << "acting for a person as root, and as the person, needs root";
  constexpr uid_t kThird = 1234;
  struct TCase {
    std::string Name;
    uid_t LinkOwner, FolderOwner;
    std::string Text;  // the link's text, in the person's folder "p" ("q" is the other folder)
    std::string Below; // the file's path below the link
    bool RootWrites;
  };
  const std::vector<TCase> cases = {
      {"a person's link to a third user's folder", kPerson, kThird, "../q", "settings.json", false},
      {"the same, the file two folders further", kPerson, kThird, "../q", "a/b/settings.json", false},
      {"the same, by an absolute text", kPerson, kThird, "ABS/q", "settings.json", false},
      {"a person's link to root's folder", kPerson, 0, "../q", "settings.json", false},
      {"a person's link to their own folder", kPerson, kPerson, "../q", "settings.json", true},
      {"the same, with \"..\" and \".\" on the way", kPerson, kPerson, "./../p/../q/.", "settings.json", true},
      {"root's link to a third user's folder", 0, kThird, "../q", "settings.json", true},
      {"a person's link to root's link to a third user's folder", kPerson, kThird, "../rootlink", "settings.json", false},
  };
  for (const TCase& c : cases)
    ForEachWriterThroughALink(c.Name, [&](const TWrite& write, const TTempDir& dir) {
      const std::string person = PersonsFolder(dir, "p");
      ASSERT_TRUE(ForceDirectories(dir / "q/a/b", 0755));
      const std::string name = person + "/lnk/" + c.Below;
      test::WriteTextFile(dir / ("q/" + c.Below), "theirs\n");
      for (const std::string& item : {dir / "q", dir / "q/a", dir / "q/a/b", dir / ("q/" + c.Below)})
        ASSERT_EQ(::chown(item.c_str(), c.FolderOwner, c.FolderOwner), 0);
      ASSERT_EQ(::symlink((dir / "q").c_str(), (dir / "rootlink").c_str()), 0);  // root's own
      const std::string text = c.Text.rfind("ABS", 0) == 0 ? dir.Path() + c.Text.substr(3) : c.Text;
      ASSERT_EQ(::symlink(text.c_str(), (person + "/lnk").c_str()), 0);
      ASSERT_EQ(::lchown((person + "/lnk").c_str(), c.LinkOwner, c.LinkOwner), 0);
      const std::string error = test::ErrorOf([&] { write(name); });
      if (c.RootWrites) {
        EXPECT_EQ(error, "");
        EXPECT_NE(test::ReadTextFile(dir / ("q/" + c.Below)), "theirs\n");
      } else {
        EXPECT_NE(error.find("Cannot use " + ExtractFileDir(name) + ": the link " + person + "/lnk on its way, made by "
                             "user "), std::string::npos) << error;
        EXPECT_NE(error.find("run as root, the program follows a person's link only to that person's own items."),
                  std::string::npos) << error;
        EXPECT_EQ(test::ReadTextFile(dir / ("q/" + c.Below)), "theirs\n");
      }
      EXPECT_EQ(OwnerSeen(dir / ("q/" + c.Below)).Uid, c.FolderOwner);
    });
  // Run as the person, a link of theirs to a third user's folder leads
  // nowhere they may write, and to their own folder it serves.
  for (const bool theirs : {false, true}) {
    SCOPED_TRACE(theirs ? "the person's own folder" : "a third user's folder");
    TTempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string person = PersonsFolder(dir, "p");
    ASSERT_TRUE(ForceDirectories(dir / "q", 0755));
    test::WriteTextFile(dir / "q/settings.json", "theirs\n");
    for (const std::string& item : {dir / "q", dir / "q/settings.json"})
      ASSERT_EQ(::chown(item.c_str(), theirs ? kPerson : kThird, theirs ? kPersonGroup : kThird), 0);
    ASSERT_EQ(::chmod((dir / "q/settings.json").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("../q", (person + "/lnk").c_str()), 0);
    ASSERT_EQ(::lchown((person + "/lnk").c_str(), kPerson, kPersonGroup), 0);
    const pid_t child = test::StartChild([&] {
      if (::setgid(kPersonGroup) != 0 || ::setuid(kPerson) != 0) return 2;
      try {
        SaveStoredJsonFile(person + "/lnk/settings.json", Json{{"a", 1}});
      } catch (const EError& e) {
        return std::string(e.what()).find("Permission denied") != std::string::npos ? 3 : 4;
      }
      return 0;
    });
    EXPECT_EQ(test::WaitProgram(child), theirs ? 0 : 3);
    EXPECT_EQ(test::ReadTextFile(dir / "q/settings.json") == "theirs\n", !theirs);
    EXPECT_EQ(OwnerSeen(dir / "q/settings.json").Mode, theirs ? 0600u : 0644u);
  }
}

// The same rule for the programs' files that are not written whole: the
// SQLite databases (the indexes and the version store, which SQLite opens
// through any link, the last name's too) and the secret key under the data
// folder. Root, run with a person's environment, neither opens nor makes
// them through a link of the person's that leads to another user's folder or
// file (the third user's, root's own), in any shape; the person's own, and
// root's own links, serve as before.
TEST(ItemOwner, APersonsLinkLeadsRootToNoOtherUsersDatabaseOrKey) {
  ASSERT_EQ(::geteuid(), 0u) << "acting for a person as root needs root";
  constexpr uid_t kThird = 1234;
  struct TCase {
    std::string Name;
    uid_t LinkOwner, TargetOwner;
    std::string Link, Text;  // the link below the person's folder "p", its text ("q" is the other folder)
    bool RootUses;
  };
  // "REL/" stands for the "../" that lead from the link's folder to the
  // temporary folder holding "p" and "q", "ABS/" for that folder; FILE for
  // the file's path below the data folder.
  const std::vector<TCase> cases = {
      {"a person's folder link to a third user's folder", kPerson, kThird, "lnk", "REL/q", false},
      {"the same, by an absolute text", kPerson, kThird, "lnk", "ABS/q", false},
      {"the same, with \".\" and \"..\" on the way", kPerson, kThird, "lnk", "./REL/p/../q/.", false},
      {"a person's folder link to root's folder", kPerson, 0, "lnk", "REL/q", false},
      {"a person's link to root's link to a third user's folder", kPerson, kThird, "lnk", "REL/rootlink", false},
      {"a person's link to a third user's file", kPerson, kThird, "data/FILE", "REL/q/FILE", false},
      {"a person's link to their own folder", kPerson, kPerson, "lnk", "REL/q", true},
      {"a person's link to their own file", kPerson, kPerson, "data/FILE", "ABS/q/FILE", true},
      {"root's link to a third user's folder", 0, kThird, "lnk", "REL/q", true},
  };
  struct TUse {
    std::string Name, File;  // the file below the data folder
    std::function<void(const std::string& file)> Seed;
    std::function<void(const std::string& data)> Use;  // data: the data folder named through the link
    std::function<std::string(const std::string& file)> Seen;
  };
  const std::vector<TUse> uses = {
      {"a database", "Sorvane/index.db",
       [](const std::string& file) { TSqliteDatabase(file).Execute("CREATE TABLE theirs(x)"); },
       [](const std::string& data) { TSqliteDatabase(data + "/Sorvane/index.db").Execute("CREATE TABLE mine(x)"); },
       [](const std::string& file) {
         TSqliteDatabase db(file, TSqliteDatabase::TOpenMode::ReadOnly);
         return std::to_string(db.QueryInt64("SELECT count(*) FROM sqlite_master").value_or(-1));
       }},
      {"the secret key", "Tarvon3/secret-protection.key",
       [](const std::string& file) { test::WriteTextFile(file, std::string(32, 't')); },
       [](const std::string& data) {
         const test::TScopedEnvironment environment("LOCALAPPDATA", data);
         ProtectSecret("pw", "e");
       },
       [](const std::string& file) { return test::ReadTextFile(file); }},
  };
  for (const TUse& use : uses)
    for (const TCase& c : cases) {
      SCOPED_TRACE(use.Name + ", " + c.Name);
      TTempDir dir;
      ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
      const std::string person = PersonsFolder(dir, "p");
      const std::string theirs = dir / ("q/" + use.File);
      ASSERT_TRUE(ForceDirectories(ExtractFileDir(theirs), 0755));
      use.Seed(theirs);
      const std::string seen = use.Seen(theirs);
      for (const std::string& item : {dir / "q", ExtractFileDir(theirs), theirs})
        ASSERT_EQ(::chown(item.c_str(), c.TargetOwner, c.TargetOwner), 0);
      ASSERT_EQ(::symlink((dir / "q").c_str(), (dir / "rootlink").c_str()), 0);  // root's own
      const bool leaf = c.Link.find("FILE") != std::string::npos;
      const std::string below = "p/" + ReplaceAll(c.Link, "FILE", use.File);
      const std::string link = dir / below;
      std::string up;
      for (std::size_t n = std::count(below.begin(), below.end(), '/'); n > 0; --n) up += "../";
      const std::string text =
          ReplaceAll(ReplaceAll(ReplaceAll(c.Text, "FILE", use.File), "REL/", up), "ABS/", dir.Path() + "/");
      ASSERT_TRUE(ForceDirectories(ExtractFileDir(link), 0700));
      ASSERT_EQ(::symlink(text.c_str(), link.c_str()), 0);
      ASSERT_EQ(::lchown(link.c_str(), c.LinkOwner, c.LinkOwner), 0);
      ASSERT_TRUE(PathExists(ResolvedPath(link))) << text;
      const std::string error = test::ErrorOf([&] { use.Use(leaf ? person + "/data" : link); });
      if (c.RootUses) {
        EXPECT_EQ(error, "");
      } else {
        EXPECT_NE(error.find("run as root, the program follows a person's link only to that person's own items."),
                  std::string::npos) << error;
        EXPECT_EQ(use.Seen(theirs), seen);
      }
      EXPECT_EQ(OwnerSeen(theirs).Uid, c.TargetOwner);
    }
}

// The secret key made by root in a person's data folder is theirs: the
// person's own run opens what root sealed, and root opens it too. A key
// another user put in root's own folder is never used.
TEST(ItemOwner, RootMakesThePersonsSecretKeyAndUsesIt) {
  ASSERT_EQ(::geteuid(), 0u) << "giving a file to another user needs root";
  TTempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0711), 0);
  const std::string data = PersonsFolder(dir, "data");
  const test::TScopedEnvironment environment("LOCALAPPDATA", data);
  const std::string sealed = ProtectSecret("pw", "entropy");
  EXPECT_EQ(OwnerSeen(data + "/Tarvon3").Uid, kPerson);
  EXPECT_EQ(OwnerSeen(SecretKeyFilePath()), (TOwnerSeen{kPerson, kPersonGroup, 0600}));
  EXPECT_EQ(UnprotectSecret(sealed, "entropy"), "pw");
  ::setfsuid(kPerson);
  std::string opened;
  const std::string error = test::ErrorOf([&] { opened = UnprotectSecret(sealed, "entropy"); });
  ::setfsuid(0);
  EXPECT_EQ(error, "");
  EXPECT_EQ(opened, "pw");

  // Root's own folder: a key of another user's there is refused.
  const test::TScopedEnvironment own("LOCALAPPDATA", dir / "root");
  ASSERT_TRUE(ForceDirectories(dir / "root/Tarvon3", 0700));
  test::WriteTextFile(SecretKeyFilePath(), std::string(32, 'k'));
  ASSERT_EQ(::chown(SecretKeyFilePath().c_str(), kPerson, kPersonGroup), 0);
  EXPECT_EQ(test::ErrorOf([] { ProtectSecret("pw", "e"); }), kProtectSecretFailed);
}

// A key file an earlier version left empty (killed between making it and
// writing it) sealed nothing: it is replaced by a whole key, keeping its
// owner, where every secret failed for good. A key that is whole stays.
TEST(ItemOwner, AnEmptySecretKeyIsReplacedAndAWholeOneStays) {
  TTempDir dir;
  const test::TScopedEnvironment environment("LOCALAPPDATA", dir.Path());
  ASSERT_TRUE(ForceDirectories(dir / "Tarvon3", 0700));
  test::WriteTextFile(SecretKeyFilePath(), "");
  ASSERT_EQ(::chmod(SecretKeyFilePath().c_str(), 0600), 0);
  const std::string sealed = ProtectSecret("pw", "e");
  const std::string key = test::ReadTextFile(SecretKeyFilePath());
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(UnprotectSecret(sealed, "e"), "pw");
  ProtectSecret("again", "e");
  EXPECT_EQ(test::ReadTextFile(SecretKeyFilePath()), key);
}

// Root started with a person's environment keeps its temporary files in a
// folder of its own: the person's runtime folder is neither taken from them
// nor refused to root.
TEST(ItemOwner, RootKeepsItsTemporaryFilesOutOfThePersonsRuntimeFolder) {
  ASSERT_EQ(::geteuid(), 0u) << "giving a file to another user needs root";
  TTempDir dir;
  const std::string runtime = PersonsFolder(dir, "run-user");
  const test::TScopedEnvironment environment("XDG_RUNTIME_DIR", runtime);
  const std::string folder = PrivateTempDir();
  EXPECT_NE(folder.rfind(runtime, 0), 0u) << folder;
  EXPECT_FALSE(PathExists(runtime + "/tarvon"));
}

// A user who is not root cannot give a file away: the same writers in
// another user's folder leave the files the writer's, and nothing fails.
TEST(ItemOwner, AUserWhoIsNotRootKeepsWhatTheyWrite) {
  ASSERT_EQ(::geteuid(), 0u) << "acting as another user needs root";
  TTempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string folder = dir / "shared";
  ASSERT_TRUE(ForceDirectories(folder, 0777));
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  const pid_t child = test::StartChild([&] {
    if (::setgid(kPersonGroup) != 0 || ::setuid(kPerson) != 0) return 2;
    WriteFileAtomic(folder + "/a.json", "{}");
    AppendToFile(folder + "/b.log", "x");
    if (!ForceDirectories(folder + "/c/d", 0700)) return 3;
    if (!TLockFile::TryAcquire(folder + "/e.lock")) return 4;
    return 0;
  });
  ASSERT_EQ(test::WaitProgram(child), 0);
  for (const std::string name : {"a.json", "b.log", "c", "c/d", "e.lock"})
    EXPECT_EQ(OwnerSeen(folder + "/" + name).Uid, kPerson) << name;
}

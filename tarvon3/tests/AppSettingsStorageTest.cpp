/*
 * Checks how the application settings survive the trip between memory and the workspace file.
 * Tests of reading plant raw JSON with Settings() and look at what LoadAppSettings() makes of it.
 * Tests of writing fill a settings object, pass it to SaveWhole() and examine the file through
 * Read() or Root() before loading it again. Tests of merging go through TAppSettingsStore, where
 * Load() must come before Save() because the loaded state is what a later save is compared with.
 * Secrets run through many of the cases: they must be unreadable in the file, come back unchanged
 * with the right key, and keep their sealed text when the key is gone.
 */
#include "WorkspaceStorageFixture.h"

#include "base/FileIo.h"
#include "base/Json.h"
#include "base/SecretProtection.h"
#include "base/testsupport/ContractDefaults.h"
#include "base/testsupport/TestSupport.h"

#include <functional>
#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::t3;
using Storage = TTarvonWorkspaceStorage;

namespace {
// Leaves LocationKey and all other members at their defaults; a test that needs an entry with a
// stable identity sets the key itself.
TS3LocationEntry S3(const std::string& endpoint, const std::string& bucket) {
  TS3LocationEntry entry;
  entry.Endpoint = endpoint;
  entry.Bucket = bucket;
  return entry;
}
// The host is taken as given, blanks included, so callers can build entries that saving must trim
// or drop.
TTransferLocationEntry Transfer(const std::string& host) {
  TTransferLocationEntry entry;
  entry.Host = host;
  return entry;
}
}  // namespace

// A member that is missing or has the wrong JSON type falls back to its own default; the rest of
// the settings still load.
TEST_F(WorkspaceStorage, AppSettingsDefaultsForMissingAndMistypedMembers) {
  // Each scalar has a plausible value of the wrong type: a text for a boolean, a number for an
  // enumeration and a numeric text for a number. None is converted, so "200" gives the default 500
  // and not 200.
  Settings(Json::parse(R"({
    "listArchivesAsDirectories": "no",
    "fileSizeDisplayMode": 1,
    "shellOutputLineLimit": "200",
    "transferLocations": [{"host": "h"}, {"host": "k", "protocol": "  SFTP ", "passiveMode": false}],
    "s3Locations": [{"bucket": "b"}],
    "databaseConnections": [{"engine": " Postgres "}, {}]
  })"));
  TTarvonAppSettings s = Storage::LoadAppSettings();
  EXPECT_TRUE(s.ListArchivesAsDirectories);
  EXPECT_EQ(s.FileSizeDisplayMode, TFileSizeDisplayMode::fsdmCompact);
  EXPECT_EQ(s.ShellOutputLineLimit, 500);
  // Stops the test here if the list is short, since the lines below index into it.
  ASSERT_EQ(s.TransferLocations.size(), 2u);
  // The first entry holds just a host, so it shows the defaults: FTP, passive and insecure
  // allowed. The second shows that "  SFTP " is matched after trimming and without regard to case,
  // and that a stored false overrides the default true.
  EXPECT_EQ(s.TransferLocations[0].Protocol, TTransferLocationProtocol::tlpFTP);
  EXPECT_TRUE(s.TransferLocations[0].PassiveMode);
  EXPECT_TRUE(s.TransferLocations[0].AllowInsecure);
  EXPECT_EQ(s.TransferLocations[1].Protocol, TTransferLocationProtocol::tlpSFTP);
  EXPECT_FALSE(s.TransferLocations[1].PassiveMode);
  EXPECT_TRUE(s.S3Locations[0].UsePathStyle);
  // "Postgres" is accepted as a spelling of PostgreSQL. The empty object after it still loads as a
  // record with defaults, SQLite and SSH port 22: entries that name nothing are dropped on saving,
  // not on loading.
  EXPECT_EQ(s.DatabaseConnections[0].Engine, TDatabaseConnectionEngine::dcePostgreSQL);
  EXPECT_EQ(s.DatabaseConnections[1].Engine, TDatabaseConnectionEngine::dceSQLite);
  EXPECT_EQ(s.DatabaseConnections[1].SshPort, 22);

  // Blanks and letter case must not matter here. A text that failed to match would give the
  // compact default, so each spelling proves that it was recognised.
  for (const char* mode : {"bytes", " BYTES", "Bytes "}) {
    Settings({{"fileSizeDisplayMode", mode}});
    EXPECT_EQ(Storage::LoadAppSettings().FileSizeDisplayMode, TFileSizeDisplayMode::fsdmBytes) << mode;
  }
}

// Older settings hold one Google Drive account in two top-level members. Loading turns them into
// an entry of the account list, provided there is a token and no list yet.
TEST_F(WorkspaceStorage, GoogleDriveSingleAccountMigration) {
  struct Row {
    Json settings;
    std::size_t accounts;
    // Expected key of the first account; left empty in the row that expects no account.
    std::string key;
  };
  // The rows cover, in order: a key made from the email, trimmed and lower-cased; the key
  // "default" when there is no email; no account when the token is blank; and an existing list,
  // which wins over the single token, so "x" is the one account and "tok" adds none.
  const Row rows[] = {
      {{{"googleDriveRefreshToken", "tok"}, {"googleDriveAccountEmail", " Ann.Lee@Example.COM "}}, 1,
       "ann.lee@example.com"},
      {{{"googleDriveRefreshToken", "tok"}}, 1, "default"},
      {{{"googleDriveRefreshToken", "  "}}, 0, ""},
      {{{"googleDriveRefreshToken", "tok"}, {"googleDriveAccounts", Json::parse(R"([{"accountKey": "x", "refreshToken": "r"}])")}},
       1, "x"},
  };
  for (const Row& r : rows) {
    // The rows share the same assertions, so the JSON is attached to a failure to tell which row
    // broke.
    SCOPED_TRACE(r.settings.dump());
    Settings(r.settings);
    TTarvonAppSettings s = Storage::LoadAppSettings();
    ASSERT_EQ(s.GoogleDriveAccounts.size(), r.accounts);
    // The row with a blank token yields an empty list, where element 0 does not exist.
    if (r.accounts) {
      EXPECT_EQ(s.GoogleDriveAccounts[0].AccountKey, r.key);
    }
  }
  // Lower-casing applies to the derived key alone: the entry's email keeps the letters as stored.
  Settings({{"googleDriveRefreshToken", "tok"}, {"googleDriveAccountEmail", "A@B.C"}});
  TTarvonAppSettings s = Storage::LoadAppSettings();
  EXPECT_EQ(s.GoogleDriveAccounts[0].AccountEmail, "A@B.C");
  EXPECT_EQ(s.GoogleDriveAccounts[0].RefreshToken, "tok");
  EXPECT_EQ(s.GoogleDriveRefreshToken, "tok");  // the single-account fields keep their values
}

// Each list pairs an entry that lacks what makes it usable with one that has it. After the save
// just the second kind may remain, except for databases, where the first is the good one.
TEST_F(WorkspaceStorage, AppSettingsSaveDropsEntriesThatNameNothing) {
  TTarvonAppSettings s = DefaultAppSettings();
  // The first account has a key and an email but a blank token, which is not enough to keep it.
  s.GoogleDriveAccounts = {{"k", "a@b.c", "  "}, {"k2", "d@e.f", "tok"}};
  s.S3Locations = {S3("https://s3", ""), S3("https://s3", "b")};
  s.TransferLocations = {Transfer(" "), Transfer("ftp.example.com")};
  // A path alone identifies a database, while a user name and password without a path, host or
  // data source do not. The first entry is therefore kept and the second dropped.
  TDatabaseConnectionEntry onlyPath;
  onlyPath.DatabasePath = "/data/a.db";
  TDatabaseConnectionEntry onlyLogin;
  onlyLogin.UserName = "u";
  onlyLogin.Password = "p";
  s.DatabaseConnections = {onlyPath, onlyLogin};
  // In these three lists a missing half makes the pair useless: no editor for .txt, a blank host
  // for a login, no target for /a.
  s.EditorAssociations = {{".txt", ""}, {".md", "/usr/bin/vim"}};
  s.DownloadCredentials = {{" ", "u", "p"}, {"example.com", "u", "p"}};
  s.SnapshotPathRemaps = {{"/a", ""}, {"/b", "/c"}};
  SaveWhole(s);
  TTarvonAppSettings loaded = Storage::LoadAppSettings();
  EXPECT_EQ(loaded.GoogleDriveAccounts.size(), 1u);
  ASSERT_EQ(loaded.S3Locations.size(), 1u);
  EXPECT_EQ(loaded.S3Locations[0].Bucket, "b");
  EXPECT_EQ(loaded.TransferLocations.size(), 1u);
  ASSERT_EQ(loaded.DatabaseConnections.size(), 1u);
  EXPECT_EQ(loaded.DatabaseConnections[0].DatabasePath, "/data/a.db");
  EXPECT_EQ(loaded.EditorAssociations.size(), 1u);
  EXPECT_EQ(loaded.DownloadCredentials.size(), 1u);
  EXPECT_EQ(loaded.SnapshotPathRemaps.size(), 1u);

  std::vector<std::string> members;
  // Copied into a named local because items() refers to the object it walks, which must outlive
  // the loop.
  const Json stored = Root()["appSettings"];
  for (const auto& item : stored.items()) members.push_back(item.key());
  // Comparing vectors checks order as well as presence, so a member that is added, removed or
  // moved in the stored form fails here and this list must change with it.
  EXPECT_EQ(members,
            (std::vector<std::string>{"ffmpegPath", "imageMagickPath", "listArchivesAsDirectories", "autoUpdateEnabled",
                                      "googleDriveClientId", "googleDriveClientSecret", "googleDriveAccounts",
                                      "googleDriveRefreshToken", "googleDriveAccountEmail", "s3Locations",
                                      "transferLocations", "databaseConnections", "openAIKey", "geminiKey",
                                      "fileSizeDisplayMode", "shellOutputLineLimit", "editorAssociations",
                                      "downloadCredentials", "snapshotPathRemaps", "openAIBaseUrl", "geminiBaseUrl",
                                      "googleAuthBaseUrl", "googleTokenBaseUrl", "googleUserInfoBaseUrl",
                                      "googleDriveApiBaseUrl", "updateServiceUrl", "updatePublicKey"}));
}

// Every secret gets its own distinct text, so that a leak or a mix-up between two members shows up
// by name.
TEST_F(WorkspaceStorage, SecretsAreStoredProtected) {
  TTarvonAppSettings s = DefaultAppSettings();
  // Blanks are placed around some secrets on purpose: API keys are trimmed, while passwords and
  // the S3 secret key must return with their blanks, as these can be part of the value.
  s.OpenAIKey = "  sk-openai-123  ";
  s.GeminiKey = "gem-456";
  s.GoogleDriveClientSecret = "client-secret";
  s.GoogleDriveAccounts = {{"k", "a@b.c", "refresh-789"}};
  s.S3Locations = {S3("https://s3", "b")};
  s.S3Locations[0].DisplayName = " Store ";
  s.S3Locations[0].AccessKey = "AKIA0001";
  s.S3Locations[0].SecretKey = " secret with blanks ";
  TTransferLocationEntry transfer = Transfer("sftp.example.com");
  transfer.Password = "pw ";
  transfer.PrivateKeyPassphrase = "key-unlock-xyz";
  s.TransferLocations = {transfer};
  TDatabaseConnectionEntry db;
  db.Host = "db";
  db.Password = " dbpw";
  db.SshPassword = "sshpw";
  s.DatabaseConnections = {db};
  s.DownloadCredentials = {{"example.com", "u", "dlpw"}};
  SaveWhole(s);

  // The search runs over the raw text of the file and not over chosen members, so a secret that
  // leaks into an unexpected place is found too.
  const std::string text = Read();
  for (const char* secret : {"sk-openai-123", "gem-456", "client-secret", "refresh-789", "AKIA0001",
                             "secret with blanks", "pw ", "key-unlock-xyz", "dbpw", "sshpw", "dlpw"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  // Finding no plain secret would also be true if they had all been dropped. The quote before the
  // prefix shows that at least one JSON string begins with a sealed value.
  EXPECT_NE(text.find(std::string("\"") + kProtectedSecretPrefix), std::string::npos);

  // Starts at -1 so that the 0 expected below proves that loading set the count.
  int unreadable = -1;
  TTarvonAppSettings loaded = Storage::LoadAppSettings(&unreadable);
  EXPECT_EQ(unreadable, 0);
  EXPECT_EQ(loaded.OpenAIKey, "sk-openai-123");  // trimmed secret
  EXPECT_EQ(loaded.S3Locations[0].SecretKey, " secret with blanks ");  // untrimmed secret
  EXPECT_EQ(loaded.S3Locations[0].DisplayName, "Store");
  EXPECT_EQ(loaded.S3Locations[0].AccessKey, "AKIA0001");
  EXPECT_EQ(loaded.TransferLocations[0].Password, "pw ");
  EXPECT_EQ(loaded.TransferLocations[0].PrivateKeyPassphrase, "key-unlock-xyz");
  EXPECT_EQ(loaded.DatabaseConnections[0].Password, " dbpw");
  EXPECT_EQ(loaded.DatabaseConnections[0].SshPassword, "sshpw");
  EXPECT_EQ(loaded.GoogleDriveAccounts[0].RefreshToken, "refresh-789");
  EXPECT_EQ(loaded.GoogleDriveClientSecret, "client-secret");
  EXPECT_EQ(loaded.DownloadCredentials[0].Password, "dlpw");
}

TEST_F(WorkspaceStorage, PlainSecretsOfEarlierFilesAreRead) {
  Settings(Json::parse(R"({
    "openAIKey": "  plain-key ",
    "transferLocations": [{"host": "h", "password": " plain pw "}]
  })"));
  // Loading and saving use one store, so that the save can tell the changed Gemini key from the
  // members left alone.
  TAppSettingsStore store;
  TTarvonAppSettings s = store.Load();
  EXPECT_EQ(s.OpenAIKey, "plain-key");
  EXPECT_EQ(s.TransferLocations[0].Password, " plain pw ");
  s.GeminiKey = "g-1";  // a change, so the settings are written again
  store.Save(s);
  // The password was not edited, yet the rewrite seals it as well, and its surrounding blanks
  // survive the sealing.
  EXPECT_EQ(Read().find("plain pw"), std::string::npos);
  EXPECT_EQ(Storage::LoadAppSettings().TransferLocations[0].Password, " plain pw ");
}

// Any rewrite of the file seals what an earlier version stored in the clear,
// not only a save of the settings; everything else stays as it was.
TEST_F(WorkspaceStorage, PlainSecretsAreSealedByAnyRewriteOfTheFile) {
  // Besides plain secrets this holds a member the settings do not know and an empty password, the
  // two things a rewrite might wrongly discard or seal.
  Settings(Json::parse(R"({
    "openAIKey": " plain-key ",
    "futureMember": "kept",
    "databaseConnections": [{"connectionKey": "pg", "host": "h", "password": " db pw ", "sshPassword": ""}],
    "s3Locations": [{"endpoint": "e", "bucket": "b", "secretKey": "s3 secret"}]
  })"));
  // Saving bookmarks has nothing to do with the settings; it serves as the unrelated rewrite of
  // the same file.
  Storage::SaveBookmarks({{"home", "/home"}});
  const std::string text = Read();
  for (const char* plain : {"plain-key", "db pw", "s3 secret"}) EXPECT_EQ(text.find(plain), std::string::npos) << plain;
  const Json settings = Root()["appSettings"];
  EXPECT_EQ(settings["futureMember"], "kept");
  // An empty secret stays an empty text. Sealing it would make "no password" look like a stored
  // one.
  EXPECT_EQ(settings["databaseConnections"][0]["sshPassword"], "");
  EXPECT_EQ(settings["databaseConnections"][0]["host"], "h");
  const TTarvonAppSettings loaded = Storage::LoadAppSettings();
  EXPECT_EQ(loaded.OpenAIKey, "plain-key");
  EXPECT_EQ(loaded.DatabaseConnections.at(0).Password, " db pw ");
  EXPECT_EQ(loaded.S3Locations.at(0).SecretKey, "s3 secret");
  EXPECT_EQ(Storage::LoadBookmarks().size(), 1u);
}

// Losing the key costs the secrets but not the settings: they read as empty, are counted, and the
// plain members load as usual.
TEST_F(WorkspaceStorage, ASecretSealedUnderAnotherKeyReadsEmpty) {
  TTarvonAppSettings s = DefaultAppSettings();
  s.OpenAIKey = "sk-1";
  s.GeminiKey = "g-2";
  s.FFmpegPath = "/usr/bin/ffmpeg";
  SaveWhole(s);
  // Must follow the save, which sealed the secrets under the key that is removed here.
  ASSERT_EQ(::unlink(SecretKeyFilePath().c_str()), 0);  // the key file is lost
  int unreadable = 0;
  TTarvonAppSettings loaded = Storage::LoadAppSettings(&unreadable);
  // Two secrets were set, the OpenAI and the Gemini key, and both are counted.
  EXPECT_EQ(unreadable, 2);
  EXPECT_EQ(loaded.OpenAIKey, "");
  EXPECT_EQ(loaded.FFmpegPath, "/usr/bin/ffmpeg");  // the rest still loads
}

// A secret that reads empty because its key is missing must not be saved as empty, or one run
// without the right key would destroy it for good.
TEST_F(WorkspaceStorage, SecretsThatCannotBeUnlockedAreWrittenBackAsStored) {
  TTarvonAppSettings s = DefaultAppSettings();
  s.OpenAIKey = "sk-1";
  s.GeminiKey = "g-2";
  s.GoogleDriveAccounts = {{"acc", "a@b.c", "refresh-1"}};
  s.S3Locations = {S3("https://one", "b"), S3("https://two", "b")};  // no keys: told apart by position
  s.S3Locations[0].SecretKey = "first";
  s.S3Locations[1].SecretKey = "second";
  SaveWhole(s);
  // Keeps the sealed texts as they stood before the key was lost; the comparisons below are
  // against exactly these.
  const Json sealed = Root()["appSettings"];
  ASSERT_EQ(::unlink(SecretKeyFilePath().c_str()), 0);  // this run has another key

  TAppSettingsStore store;
  TTarvonAppSettings loaded = store.Load();
  EXPECT_EQ(loaded.S3Locations[1].SecretKey, "");
  loaded.GeminiKey = "g-new";  // entered again in this run
  // The Gemini key differs from what was loaded, so it is sealed anew. The other secrets are still
  // the empty texts that were loaded, which counts as unchanged, and their stored form is put
  // back.
  store.Save(loaded);
  const Json written = Root()["appSettings"];
  EXPECT_EQ(written["openAIKey"], sealed["openAIKey"]);
  EXPECT_EQ(written["googleDriveAccounts"], sealed["googleDriveAccounts"]);
  // The two entries share a bucket and have no key, so a mix-up in matching them would swap or
  // lose the sealed texts of "first" and "second".
  EXPECT_EQ(written["s3Locations"], sealed["s3Locations"]);
  // Readable again, so the new value was sealed under the key of this run and not under the lost
  // one.
  EXPECT_EQ(Storage::LoadAppSettings().GeminiKey, "g-new");
}

// Saving is a three-way merge: the store compares the given settings with those it loaded and
// applies just the differences to what the file holds now.
TEST_F(WorkspaceStorage, TwoWindowsOnOneWorkspaceEachWriteOnlyWhatTheyChanged) {
  TTarvonAppSettings start = DefaultAppSettings();
  start.S3Locations = {S3("https://s3.one", "kept"), S3("https://s3.one", "dropped-by-b")};
  // The keys let a record be recognised in both windows even though its position may change.
  start.S3Locations[0].LocationKey = "kept";
  start.S3Locations[1].LocationKey = "dropped-by-b";
  SaveWhole(start);
  // Both windows start from the same file.
  TAppSettingsStore storeA, storeB;
  // Both loads must come before either save. Otherwise B would start with A's changes and there
  // would be nothing to merge.
  const TTarvonAppSettings loadedA = storeA.Load();
  const TTarvonAppSettings loadedB = storeB.Load();

  TTarvonAppSettings a = loadedA;
  a.ShellOutputLineLimit = 77;
  a.OpenAIKey = "sk-from-a";
  a.S3Locations.push_back(S3("https://s3.two", "added-by-a"));
  a.S3Locations.back().LocationKey = "added-by-a";
  a.TransferLocations = {Transfer("ftp.example")};
  a.TransferLocations[0].LocationKey = "ftp-a";
  const TTarvonAppSettings savedA = storeA.Save(a);
  EXPECT_EQ(savedA.ShellOutputLineLimit, 77);

  // B's copy still has the old line limit and no OpenAI key. Writing it out whole would undo A's
  // save.
  TTarvonAppSettings b = loadedB;
  b.GeminiKey = "gem-from-b";
  // Index 1 is "dropped-by-b". A removal has to be told from an entry B has not seen yet, such as
  // "added-by-a".
  b.S3Locations.erase(b.S3Locations.begin() + 1);
  const TTarvonAppSettings savedB = storeB.Save(b);
  // B now holds A's changes too, so its panes see them.
  EXPECT_EQ(savedB.ShellOutputLineLimit, 77);

  // B closes later with nothing changed since: the file stays as it is.
  const std::string before = Read();
  // Saving must also move the store's own starting point on to the merged result. Measured against
  // B's first load, A's values would look like edits made by B.
  EXPECT_EQ(storeB.Save(savedB).OpenAIKey, "sk-from-a");
  EXPECT_EQ(Read(), before);

  const TTarvonAppSettings stored = Storage::LoadAppSettings();
  EXPECT_EQ(stored.ShellOutputLineLimit, 77);
  EXPECT_EQ(stored.OpenAIKey, "sk-from-a");
  EXPECT_EQ(stored.GeminiKey, "gem-from-b");
  ASSERT_EQ(stored.TransferLocations.size(), 1u);
  EXPECT_EQ(stored.TransferLocations[0].Host, "ftp.example");
  std::vector<std::string> buckets;
  for (const TS3LocationEntry& entry : stored.S3Locations) buckets.push_back(entry.Bucket);
  // The list goes from kept, dropped-by-b to kept, dropped-by-b, added-by-a with A's save, and B's
  // save then takes out the middle one.
  EXPECT_EQ(buckets, (std::vector<std::string>{"kept", "added-by-a"}));
  // Secrets are still written protected.
  EXPECT_EQ(Read().find("sk-from-a"), std::string::npos);
}

// A version's captured path, and the live path it was moved to, that are not
// UTF-8 keep their bytes across a restart, and two windows that each remap
// one of two such paths of one display text keep both.
TEST_F(WorkspaceStorage, SnapshotPathRemapsKeepTheBytesOfTheirPaths) {
  SaveWhole(DefaultAppSettings());
  TAppSettingsStore storeA, storeB;
  TTarvonAppSettings a = storeA.Load(), b = storeB.Load();
  // A lone \xe9 is not valid UTF-8. Hex escapes in C++ run on over any hex digits that follow, so
  // a changed path needs care: here the letter s and the end of the text stop them.
  a.SnapshotPathRemaps = {{"/old/caf\xe9", "/new/r\xe9sum\xe9"}};
  storeA.Save(a);
  // Differs from A's path in its last byte alone. If remaps were matched by their display text,
  // this save would replace A's entry and one would be left instead of two.
  b.SnapshotPathRemaps = {{"/old/caf\xe8", "/new/-rf"}};
  storeB.Save(b);
  const TTarvonAppSettings stored = Storage::LoadAppSettings();
  ASSERT_EQ(stored.SnapshotPathRemaps.size(), 2u);
  EXPECT_EQ(FindSnapshotPathRemap(stored, "/old/caf\xe9"), "/new/r\xe9sum\xe9");
  EXPECT_EQ(FindSnapshotPathRemap(stored, "/old/caf\xe8"), "/new/-rf");
}

// Most values here differ from their defaults, so a member that was not stored would come back
// with the default and fail.
TEST_F(WorkspaceStorage, AppSettingsRoundTripKeepsTextsAsTheRulesSay) {
  TTarvonAppSettings s = DefaultAppSettings();
  s.FFmpegPath = "  /usr/bin/ffmpeg ";
  s.AutoUpdateEnabled = true;
  s.ListArchivesAsDirectories = false;
  s.FileSizeDisplayMode = TFileSizeDisplayMode::fsdmBytes;
  // Zero is a valid limit and must not be taken for "not set", which would read back as 500.
  s.ShellOutputLineLimit = 0;
  TTransferLocationEntry t;
  t.Host = " host ";
  t.Protocol = TTransferLocationProtocol::tlpSFTP;
  t.Port = 2222;
  t.AllowInsecure = false;
  s.TransferLocations = {t};
  TDatabaseConnectionEntry db;
  db.DisplayName = "Main DB  ";
  db.Engine = TDatabaseConnectionEngine::dceODBC;
  // This connection has no host, path or database name, yet saving must not drop it.
  db.OdbcDsn = "dsn";
  db.SshEnabled = true;
  db.SshLocalPort = 15432;
  s.DatabaseConnections = {db};
  SaveWhole(s);
  TTarvonAppSettings loaded = Storage::LoadAppSettings();
  EXPECT_EQ(loaded.FFmpegPath, "/usr/bin/ffmpeg");
  EXPECT_TRUE(loaded.AutoUpdateEnabled);
  EXPECT_FALSE(loaded.ListArchivesAsDirectories);
  EXPECT_EQ(loaded.FileSizeDisplayMode, TFileSizeDisplayMode::fsdmBytes);
  EXPECT_EQ(loaded.ShellOutputLineLimit, 0);
  EXPECT_EQ(loaded.TransferLocations[0].Host, "host");
  EXPECT_EQ(loaded.TransferLocations[0].Protocol, TTransferLocationProtocol::tlpSFTP);
  EXPECT_EQ(loaded.TransferLocations[0].Port, 2222);
  EXPECT_FALSE(loaded.TransferLocations[0].AllowInsecure);
  EXPECT_EQ(loaded.DatabaseConnections[0].DisplayName, "Main DB");
  EXPECT_EQ(loaded.DatabaseConnections[0].Engine, TDatabaseConnectionEngine::dceODBC);
  EXPECT_TRUE(loaded.DatabaseConnections[0].SshEnabled);
  EXPECT_EQ(loaded.DatabaseConnections[0].SshLocalPort, 15432);
  // Enumerations are stored as lower-case texts, not numbers, so reordering the enumerators in the
  // code does not change the meaning of existing files.
  EXPECT_EQ(Root()["appSettings"]["databaseConnections"][0]["engine"], "odbc");
  EXPECT_EQ(Root()["appSettings"]["transferLocations"][0]["protocol"], "sftp");
}

// Every settings record's members in their stored order and form (texts
// trimmed, enumerations as text, secrets sealed: shown as "<sealed>" here),
// pinned by a golden file; read back and saved again, the file is the same.
// TARVON_UPDATE_GOLDEN=1 rewrites the golden file instead.
TEST_F(WorkspaceStorage, AppSettingsFileMatchesItsGoldenFile) {
  // Texts carry blanks on both sides to show the trimming in the golden file, and switches are set
  // away from their defaults. A new settings member should be given a value here too, so that its
  // stored form is pinned.
  TTarvonAppSettings s = DefaultAppSettings();
  s.FFmpegPath = " /usr/bin/ffmpeg ";
  s.ImageMagickPath = "/usr/bin/magick";
  s.ListArchivesAsDirectories = false;
  s.AutoUpdateEnabled = true;
  s.GoogleDriveClientId = " client-id ";
  s.GoogleDriveClientSecret = "client-secret";
  s.GoogleDriveAccounts = {{" ann ", " ann@example.com ", "refresh"}};
  s.GoogleDriveAccountEmail = "ann@example.com";
  TS3LocationEntry s3 = S3(" https://s3.example.test ", " bucket ");
  s3.LocationKey = " store ";
  s3.DisplayName = " Store ";
  s3.Region = " eu-west-1 ";
  s3.AccessKey = "AKIA";
  s3.SecretKey = " secret ";
  s3.KeyPrefix = " backups/ ";
  s3.UsePathStyle = false;
  s.S3Locations = {s3};
  TTransferLocationEntry transfer = Transfer(" sftp.example.test ");
  transfer.LocationKey = " box ";
  transfer.DisplayName = " Box ";
  transfer.Protocol = TTransferLocationProtocol::tlpSFTP;
  transfer.Port = 2222;
  transfer.UserName = " ann ";
  transfer.Password = "pw";
  transfer.PrivateKeyPath = " /home/ann/.ssh/id_ed25519 ";
  transfer.PrivateKeyPassphrase = "unlock";
  transfer.HostKeyFingerprint = " SHA256:abc ";
  transfer.RootPath = " /srv ";
  transfer.PassiveMode = false;
  transfer.AllowInsecure = false;
  s.TransferLocations = {transfer};
  TDatabaseConnectionEntry db;
  db.ConnectionKey = " shop ";
  db.DisplayName = " Shop ";
  db.Engine = TDatabaseConnectionEngine::dceMySQL;
  db.Host = " 127.0.0.1 ";
  db.Port = 3306;
  db.DatabaseName = " shop ";
  db.DatabasePath = " /data/shop.db ";
  db.UserName = " reader ";
  db.Password = "dbpw";
  db.OdbcDsn = " dsn ";
  db.SshEnabled = true;
  db.SshHost = " gateway ";
  db.SshPort = 2200;
  db.SshUserName = " tunnel ";
  db.SshPassword = "sshpw";
  db.SshPrivateKeyPath = " /home/ann/.ssh/tunnel ";
  db.SshLocalPort = 40000;
  s.DatabaseConnections = {db};
  s.OpenAIKey = "sk-1";
  s.FileSizeDisplayMode = TFileSizeDisplayMode::fsdmBytes;
  s.ShellOutputLineLimit = 42;
  s.EditorAssociations = {{" .txt ", " /usr/bin/vim "}};
  s.DownloadCredentials = {{" example.com ", " ann ", "dlpw"}};
  s.SnapshotPathRemaps = {{"/old", "/new"}};  // paths read from a version, stored exactly
  s.UpdateServiceUrl = " https://updates.example.test ";
  SaveWhole(s);

  // Gives the stored settings as text with each sealed secret replaced by a fixed mark, so the
  // comparison does not depend on the sealed bytes.
  auto shown = [this] {
    Json settings = Root()["appSettings"];
    // A std::function held by name, because the walk calls itself for nested values and a plain
    // lambda cannot refer to its own variable.
    std::function<void(Json&)> hide = [&](Json& value) {
      // Objects and arrays are both walked member by member. In the other branch, rfind with
      // position 0 matches the prefix at the start of a text and nowhere else.
      if (value.is_structured())
        for (Json& member : value) hide(member);
      else if (value.is_string() && value.get<std::string>().rfind(kProtectedSecretPrefix, 0) == 0)
        value = "<sealed>";
    };
    hide(settings);
    return DumpJson(settings);
  };
  const std::string written = shown();
  const std::string golden = test::SourcePath("tarvon3/tests/golden/app-settings.json");
  test::ExpectGolden(golden, written);
  TTarvonAppSettings loaded = Storage::LoadAppSettings();
  // The golden text hides the secrets, so their content needs a check of its own, here with the
  // blanks intact.
  EXPECT_EQ(loaded.S3Locations[0].SecretKey, " secret ");
  ASSERT_EQ(::unlink(File().c_str()), 0);  // what was read is written whole again
  SaveWhole(loaded);
  EXPECT_EQ(shown(), written);

  // Each record's members missing, mistyped or null: a new record's values.
  const Json stored = Root()["appSettings"];
  // Lists and their records stay in place while the plain values inside are removed or spoiled, so
  // each list still has one record to compare.
  for (const Json& form : {test::WithoutScalarMembers(stored), test::WithMistypedScalarMembers(stored),
                           test::WithMistypedScalarMembers(stored, true)}) {
    Settings(form);
    TTarvonAppSettings read = Storage::LoadAppSettings();
    ASSERT_EQ(read.S3Locations.size(), 1u);
    // Comparing whole records with a freshly made one covers every member its equality looks at,
    // so a reader whose fallback differs from the type's own default is caught.
    EXPECT_EQ(read.GoogleDriveAccounts[0], TGoogleDriveAccountEntry{});
    EXPECT_EQ(read.S3Locations[0], TS3LocationEntry{});
    EXPECT_EQ(read.TransferLocations[0], TTransferLocationEntry{});
    EXPECT_EQ(read.DatabaseConnections[0], TDatabaseConnectionEntry{});
    EXPECT_EQ(read.DownloadCredentials[0], TDownloadCredentialEntry{});
  }
}

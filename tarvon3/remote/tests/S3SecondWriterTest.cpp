// A second writer at the store or on the local disk while an S3 operation
// works: a move, a rename, a delete and an overwrite each look at the item
// again just before they act, and leave an object or a file that is no
// longer what they read where it is, named.
#include "base/testsupport/TestSupport.h"
#include "tarvon3/remote/TarvonS3Locations.h"

#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/S3TestServer.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/locations/ItemLooks.h"
#include "tarvon3/locations/LocationPaths.h"
#include "tarvon3/panes/PaneFileOperations.h"
#include "tarvon3/remote/tests/S3LocationsFixture.h"
#include "tarvon3/remote/tests/PaneDeleteChoice.h"
#include "tarvon3/remote/S3Requests.h"
#include "tarvon3/remote/tests/HostileNameRows.h"
#include "tarvon3/sync/DirectorySync.h"
#include "tarvon3/tasks/CrossPaneOperations.h"
#include "tarvon3/tasks/TaskWorker.h"
#include "tarvon3/tests/PanePrompter.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;

// The look a task takes when it reads an object and again before it acts
// sees a second writer by size, time or ETag, a delete, and an object that
// took a free key.
TEST_F(S3Locations, TheLookAgainSeesASecondWriter) {
  RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
  WriteTextFile(FDir / "v1", "12345");
  WriteTextFile(FDir / "v2", "54321");
  TS3LocationResolved media;
  ASSERT_TRUE(ResolveS3Location("media", media));
  UploadFileToObject(media, FDir / "v1", "look/a.txt");
  const TItemAsRead read = ReadItemAt(TLocation::Parse("s3:/media/file/look%2fa.txt"));
  EXPECT_EQ(read.Identity.Size, 5);
  EXPECT_FALSE(read.Identity.Tag.empty());
  EXPECT_NO_THROW(RequireAsRead(read));
  UploadFileToObject(media, FDir / "v2", "look/a.txt");  // same size, other bytes: another ETag
  EXPECT_EQ(ErrorOf([&] { RequireAsRead(read); }), "\"a.txt\" changed during the move; left where it was.");
  DeleteObject(media, "look/a.txt");
  EXPECT_THROW(RequireAsRead(read), EItemChanged);
  const TItemAsRead free = ReadItemAt(TLocation::Parse("s3:/media/file/look%2fb.txt"));
  EXPECT_FALSE(free.Identity.Exists());
  UploadFileToObject(media, FDir / "v1", "look/b.txt");
  EXPECT_THROW(RequireAsRead(free), EItemChanged);
  // What a pane lists (no ETag) is what the look sees: the pane's delete compares them.
  for (const TFileEntry& entry : ListS3Entries("s3:/media/prefix/look%2f"))
    if (entry.Name == "b.txt")
      EXPECT_TRUE(IdentityChange(ListedItemIdentity(false, false, entry.SizeBytes, entry.ModifiedAt),
                                 LookAtLocation(TLocation::Parse(entry.FullPath)))
                      .empty());
}

// A move from the store deletes only the objects still as they were read: one
// another writer replaced after the download (same size, other bytes), and
// one that appeared meanwhile, stay; the rest goes. Without a second writer
// the whole folder goes.
TEST_F(S3Locations, AMoveFromTheStoreLeavesWhatChangedAfterTheDownload) {
  RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
  for (const char* name : {"mv/a.txt", "mv/keep.txt", "mv/sub/b.txt"}) WriteTextFile(FDir / ("up/" + std::string(name)), "12345");
  ASSERT_TRUE(CopyS3PathToLocation(FDir / "up/mv", "s3:/media/root"));
  const std::string folder = "s3:/media/prefix/mv%2f";
  const auto read = ReadS3Items(folder);
  ASSERT_TRUE(CopyS3PathToLocation(folder, FDir / "down"));
  TS3LocationResolved media;
  ASSERT_TRUE(ResolveS3Location("media", media));
  WriteTextFile(FDir / "other", "54321");
  UploadFileToObject(media, FDir / "other", "mv/a.txt");
  UploadFileToObject(media, FDir / "other", "mv/sub/new.txt");
  const TS3Left left = DeleteS3PathAsRead(folder, read);
  EXPECT_EQ(left.Changed, 1u);
  EXPECT_EQ(left.FirstChanged, "mv/a.txt");
  EXPECT_EQ(left.NotRead, 1u);
  std::vector<std::string> stayed;
  for (const TS3ObjectInfo& object : ListObjectsFlat(media, "mv/")) stayed.push_back(object.LogicalKey);
  EXPECT_EQ(stayed, (std::vector<std::string>{"mv/a.txt", "mv/sub/new.txt"}));

  ASSERT_TRUE(MovePathToLocation("s3:/media/prefix/mv%2fsub%2f", FDir / "sub"));
  ASSERT_TRUE(MovePathToLocation("s3:/media/file/mv%2fa.txt", FDir / "a.txt"));
  EXPECT_TRUE(ListObjectsFlat(media, "mv/").empty());
  EXPECT_EQ(ReadFileBytes(FDir / "a.txt"), "54321");
  EXPECT_EQ(ReadFileBytes(FDir / "sub/new.txt"), "54321");
}

// A key that was free when the task was planned and is taken when the task
// writes is another writer's: never replaced (a look first, and a put on
// the condition that the key is free); a free key is written.
TEST_F(S3Locations, AnObjectThatAppearedAfterThePlanIsNeverReplaced) {
  RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
  TS3LocationResolved media;
  ASSERT_TRUE(ResolveS3Location("media", media));
  WriteTextFile(FDir / "theirs", "theirs");
  UploadFileToObject(media, FDir / "theirs", "free/a.txt");
  WriteTextFile(FDir / "up/a.txt", "mine");
  WriteTextFile(FDir / "up/b.txt", "mine b");
  TCopyTargetRules wasFree;
  wasFree.Replace = false;
  for (const bool move : {false, true}) {
    const auto run = [&](const std::string& from, const std::string& to) {
      if (move) MovePathToLocation(TLocation::Parse(from), TLocation::Parse(to), nullptr, wasFree);
      else CopyPathToLocation(TLocation::Parse(from), TLocation::Parse(to), nullptr, wasFree);
    };
    EXPECT_EQ(ErrorOf([&] { run(FDir / "up/a.txt", "s3:/media/file/free%2fa.txt"); }),
              AppearedAfterQueuedText("free/a.txt"));
    EXPECT_TRUE(PathExists(FDir / "up/a.txt"));
  }
  std::string temp;
  ASSERT_TRUE(DownloadS3PathToTemp("s3:/media/file/free%2fa.txt", temp));
  EXPECT_EQ(ReadFileBytes(temp), "theirs");
  ASSERT_TRUE(CopyPathToLocation(TLocation::Parse(FDir / "up/b.txt"), TLocation::Parse("s3:/media/file/free%2fb.txt"),
                                 nullptr, wasFree));
  ASSERT_TRUE(DownloadS3PathToTemp("s3:/media/file/free%2fb.txt", temp));
  EXPECT_EQ(ReadFileBytes(temp), "mine b");
}

// A copy from the store while another program writes in the local target
// folder during the transfers: an item whose free target it took, or whose
// file the person chose to overwrite it changed, fails naming it and stays
// as that program left it; the other items arrive, and so do the other
// files of a folder (a link chosen to be overwritten is replaced itself).
TEST_F(S3Locations, ADownloadLeavesALocalFileWrittenDuringItsTransfer) {
  RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
  TS3LocationResolved media;
  ASSERT_TRUE(ResolveS3Location("media", media));
  constexpr int kSize = 128 * 1024;
  WriteTextFile(FDir / "body", std::string(kSize, 's'));
  WriteTextFile(FDir / "small", "small");
  // Only the held objects' transfers are large enough for the writer to wait on.
  for (const char* key : {"dl/held-mid-transfer-a.bin", "dl/held-mid-transfer-c.bin", "dl/held-mid-transfer-l.bin",
                          "dl/tree/held-mid-transfer-y.bin"})
    UploadFileToObject(media, FDir / "body", key);
  for (const char* key : {"dl/plain.txt", "dl/tree/x.txt"}) UploadFileToObject(media, FDir / "small", key);
  const std::string t = FDir / "t";
  WriteTextFile(t + "/c.bin", "mine");
  WriteTextFile(FDir / "elsewhere", "elsewhere");
  ASSERT_EQ(::symlink((FDir / "elsewhere").c_str(), (t + "/l").c_str()), 0);
  TTaskEntry task;
  task.Id = "task-s3";
  task.Kind = TTaskKind::tkCopy;
  task.ItemPaths = {"s3:/media/file/dl%2fheld-mid-transfer-a.bin", "s3:/media/file/dl%2fplain.txt",
                    "s3:/media/file/dl%2fheld-mid-transfer-c.bin", "s3:/media/file/dl%2fheld-mid-transfer-l.bin",
                    "s3:/media/prefix/dl%2ftree%2f"};
  task.TotalItems = 5;
  task.TargetPath = t;
  task.ResolvedTargetPaths = {t + "/a.bin", t + "/plain.txt", t + "/c.bin", t + "/l", t + "/tree"};
  task.ConflictChoices = {TConflictChoice::ccNoConflict, TConflictChoice::ccNoConflict, TConflictChoice::ccOverwrite,
                          TConflictChoice::ccOverwrite, TConflictChoice::ccNoConflict};
  task.OverwriteTargets = {{}, {}, LocalItemIdentity(t + "/c.bin"), LocalItemIdentity(t + "/l"), {}};
  const auto release = [] { GS3->Server().ReleaseHeldTransfer(); };
  const auto write = [](const std::string& at) { WriteTextFile(at, "another program's"); };
  const auto append = [](const std::string& at) { AppendToFile(at, ", and another program's"); };
  TSecondWriter writer({{t, t + "/a.bin", kSize / 2, write, nullptr, release},
                        {t, t + "/c.bin", kSize / 2, append, nullptr, release},
                        {t, t + "/l", kSize / 2, nullptr, nullptr, release},
                        {t + "/tree", t + "/tree/held-mid-transfer-y.bin", kSize / 2, write, nullptr, release}});
  TTaskProgressReport last;
  TTaskWorkerHooks hooks;
  hooks.Report = [&](const TTaskProgressReport& report) { last = report; };
  TBackgroundTaskWorker(task, hooks).Execute();
  const std::vector<std::optional<TItemIdentity>> left = writer.Finish();
  for (const auto& step : left) ASSERT_TRUE(step) << "a transfer the second writer waited for never came";
  EXPECT_EQ(last.Status, TTaskStatus::tsFailed);
  EXPECT_EQ(last.CompletedItems, 2);
  EXPECT_EQ(last.LastError, "3 of 5 items failed: \"held-mid-transfer-a.bin\": " + AppearedAfterQueuedText(t + "/a.bin") +
                                "; \"held-mid-transfer-c.bin\": " + EOverwriteTargetChanged(t + "/c.bin", "").what() +
                                "; \"tree\": " + AppearedAfterQueuedText(t + "/tree/held-mid-transfer-y.bin"));
  EXPECT_EQ(LocalItemIdentity(t + "/a.bin"), left[0]);
  EXPECT_EQ(LocalItemIdentity(t + "/c.bin"), left[1]);
  EXPECT_EQ(LocalItemIdentity(t + "/tree/held-mid-transfer-y.bin"), left[3]);
  std::vector<std::string> listing = LocalTreeListing(t);
  for (std::string& line : listing)
    if (EndsWith(line, "=" + std::string(kSize, 's'))) line = line.substr(0, line.find('=')) + "=(the object)";
  EXPECT_EQ(listing, (std::vector<std::string>{"a.bin=another program's", "c.bin=mine, and another program's",
                                               "l=(the object)", "plain.txt=small", "tree/",
                                               "tree/held-mid-transfer-y.bin=another program's", "tree/x.txt=small"}));
  EXPECT_EQ(LocalItemIdentity(t + "/l").Type, TItemIdentity::TType::File);
  EXPECT_EQ(ReadFileBytes(FDir / "elsewhere"), "elsewhere");
}

// A rename copies onto a key it looked at and found free only while the key
// is still free and the source still holds the ETag read: the store refuses
// a copy onto an object another writer put there, and one of a source
// rewritten since; neither is changed. Without a second writer the copy goes.
TEST_F(S3Locations, ARenamesCopyIsConditionalOnAFreeKeyAndTheSourceAsRead) {
  TS3LocationResolved media;
  ASSERT_TRUE(ResolveS3Location("media", media));
  WriteTextFile(FDir / "ours", "12345");
  WriteTextFile(FDir / "theirs", "54321");
  UploadFileToObject(media, FDir / "ours", "cond/a.txt");
  UploadFileToObject(media, FDir / "theirs", "cond/taken.txt");
  std::string etag;
  for (const TS3ObjectInfo& object : ListObjectsFlat(media, "cond/"))
    if (object.LogicalKey == "cond/a.txt") etag = object.ETag;
  ASSERT_FALSE(etag.empty());
  const struct {
    const char* Name;
    std::string Target, SourceETag;
    bool Copied;
  } rows[] = {
      {"onto a key another writer took", "cond/taken.txt", etag, false},
      {"of a source rewritten since", "cond/free.txt", "\"0123456789abcdef0123456789abcdef\"", false},
      {"onto a free key, source as read", "cond/free.txt", etag, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(CopyObjectToObject(media, "cond/a.txt", row.Target, true, row.SourceETag), row.Copied);
    std::vector<std::string> keys;
    for (const TS3ObjectInfo& object : ListObjectsFlat(media, "cond/")) keys.push_back(object.LogicalKey);
    EXPECT_EQ(keys, row.Copied ? (std::vector<std::string>{"cond/a.txt", "cond/free.txt", "cond/taken.txt"})
                               : (std::vector<std::string>{"cond/a.txt", "cond/taken.txt"}));
  }
  TTempDir down;
  DownloadObjectToFile(media, "cond/taken.txt", down / "taken");
  DownloadObjectToFile(media, "cond/free.txt", down / "free");
  EXPECT_EQ(ReadFileBytes(down / "taken"), "54321");
  EXPECT_EQ(ReadFileBytes(down / "free"), "12345");
}

// A pane's delete of a folder reads it when it begins (just after the person
// confirmed) and deletes only the objects still as read: one another writer
// rewrote (same size, other bytes) and one that appeared stay, named.
TEST_F(S3Locations, AFolderDeleteLeavesObjectsChangedOrAddedAfterItsRead) {
  RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
  const std::shared_ptr<ILocationScheme> scheme = LocationSchemeFor(TLocationSchemeKind::lskS3);
  TS3LocationResolved media;
  ASSERT_TRUE(ResolveS3Location("media", media));
  WriteTextFile(FDir / "ours", "12345");
  WriteTextFile(FDir / "theirs", "54321");
  for (const char* key : {"del/a.txt", "del/b.txt", "del/sub/c.txt", "gone/x.txt"}) UploadFileToObject(media, FDir / "ours", key);
  const auto read = scheme->ReadItems("s3:/media/prefix/del%2f");
  UploadFileToObject(media, FDir / "theirs", "del/a.txt");
  UploadFileToObject(media, FDir / "theirs", "del/sub/new.txt");
  EXPECT_EQ(ErrorOf([&] { scheme->DeleteAsRead("s3:/media/prefix/del%2f", read, "the delete"); }),
            "\"a.txt\" changed during the delete; left where it was.");
  std::vector<std::string> stayed;
  for (const TS3ObjectInfo& object : ListObjectsFlat(media, "del/")) stayed.push_back(object.LogicalKey);
  EXPECT_EQ(stayed, (std::vector<std::string>{"del/a.txt", "del/sub/new.txt"}));

  const auto quiet = scheme->ReadItems("s3:/media/prefix/gone%2f");
  UploadFileToObject(media, FDir / "theirs", "gone/late.txt");
  EXPECT_EQ(ErrorOf([&] { scheme->DeleteAsRead("s3:/media/prefix/gone%2f", quiet, "the delete"); }),
            "The delete of \"s3:/media/prefix/gone%2f\" left 1 object in the store, among them \"gone/late.txt\": it "
            "appeared there after it was read.");
  EXPECT_EQ(ListObjectsFlat(media, "gone/").size(), 1u);
}

// The pane's delete of several objects and a folder goes on past an object
// another writer changed since the pane listed it: that one stays, named
// with its reason, and the others go.
TEST_F(S3Locations, APaneDeleteOfSeveralItemsGoesOnPastOneThatFails) {
  RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
  TS3LocationResolved media;
  ASSERT_TRUE(ResolveS3Location("media", media));
  WriteTextFile(FDir / "ours", "12345");
  WriteTextFile(FDir / "theirs", "written again");
  for (const char* key : {"sel/a.txt", "sel/b.txt", "sel/c.txt", "sel/sub/in.txt"}) UploadFileToObject(media, FDir / "ours", key);
  const std::vector<TPaneDeleteOperation::TRemoteItem> chosen =
      ChosenAsListed(TLocationSchemeKind::lskS3, ListS3Entries(BuildS3PrefixPath("media", "sel/")));
  ASSERT_EQ(chosen.size(), 4u);
  UploadFileToObject(media, FDir / "theirs", "sel/b.txt");
  // One another writer deleted since the listing is told as changed, not
  // as a failed download.
  ASSERT_TRUE(DeleteS3Path(BuildS3FilePath("media", "sel/c.txt")));
  TPaneDeleteOperation operation("Delete permanently", {}, chosen, true);
  while (!operation.Finished()) operation.RunStep();
  std::vector<std::string> stayed;
  for (const TS3ObjectInfo& object : ListObjectsFlat(media, "sel/")) stayed.push_back(object.LogicalKey);
  EXPECT_EQ(stayed, std::vector<std::string>{"sel/b.txt"});
  EXPECT_EQ(operation.Failure(), "Could not delete every selected item: 2 of 4 items failed: \"b.txt\": \"b.txt\" "
                                 "changed during the delete; left where it was.; \"c.txt\": \"c.txt\" changed during "
                                 "the delete; left where it was.");
}

// Another writer rewrites an object in the instant after the last look of a
// move or of a pane's delete, just before its delete request: the delete is
// sent on the condition of the ETag read (If-Match), which the store honours
// by refusing it, so that writer's object stays and is named, and the rest
// goes. A move of a folder and of one object, a pane's delete of a folder
// and of one listed object.
TEST_F(S3Locations, AnObjectRewrittenRightAfterTheLastLookIsNotDeleted) {
  RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
  TS3LocationResolved media;
  ASSERT_TRUE(ResolveS3Location("media", media));
  WriteTextFile(FDir / "ours", "12345");
  WriteTextFile(FDir / "theirs", "54321");
  const auto paneDelete = [](const std::string& path, std::optional<TItemIdentity> listed) {
    TPaneDeleteOperation operation("Delete permanently", {}, {{TLocationSchemeKind::lskS3, path, listed}}, true);
    operation.RunStep();
    EXPECT_TRUE(operation.Finished());
    return operation.Failure();
  };
  const auto listed = [](const std::string& folder, const std::string& name) {
    for (const TFileEntry& entry : ListS3Entries(folder))
      if (entry.Name == name) return ListedItemIdentity(false, false, entry.SizeBytes, entry.ModifiedAt);
    ADD_FAILURE() << name << " is not listed";
    return TItemIdentity{};
  };
  struct TRow {
    const char* Name;
    std::string Prefix;  // the row's folder in the bucket
    bool Folder;
    std::function<std::string(const std::string& path)> Act;
    const char* Failure;  // what the person is told
  };
  const std::vector<TRow> rows = {
      {"move of a folder", "mvf/", true,
       [&](const std::string& path) { return ErrorOf([&] { MovePathToLocation(path, FDir / "mvf"); }); },
       "\"a.txt\" changed during the move; left where it was."},
      {"move of an object", "mvo/", false,
       [&](const std::string& path) { return ErrorOf([&] { MovePathToLocation(path, FDir / "mvo.txt"); }); },
       "\"a.txt\" changed during the move; left where it was."},
      {"pane's delete of a folder", "pdf/", true, [&](const std::string& path) { return paneDelete(path, std::nullopt); },
       "Could not delete \"s3:/media/prefix/pdf%2f\": \"a.txt\" changed during the delete; left where it was."},
      {"pane's delete of an object", "pdo/", false,
       [&](const std::string& path) { return paneDelete(path, listed("s3:/media/prefix/pdo%2f", "a.txt")); },
       "Could not delete \"s3:/media/file/pdo%2fa.txt\": \"a.txt\" changed during the delete; left where it "
       "was."}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    for (const char* name : {"a.txt", "b.txt"}) UploadFileToObject(media, FDir / "ours", row.Prefix + name);
    const std::string path =
        row.Folder ? BuildS3PrefixPath("media", row.Prefix) : BuildS3FilePath("media", row.Prefix + "a.txt");
    RunOnceAfterTheLook([&] { UploadFileToObject(media, FDir / "theirs", row.Prefix + "a.txt"); });
    EXPECT_EQ(row.Act(path), row.Failure);
    RunOnceAfterTheLook(nullptr);
    // The writer acted at the delete itself, which the store refused.
    std::size_t refused = 0;
    for (const TS3TestServer::TRequest& request : GS3->Server().Requests())
      if (request.Method == "DELETE" && request.Path == "/media/" + row.Prefix + "a.txt" && request.Status == 412)
        ++refused;
    EXPECT_EQ(refused, 1u);
    std::vector<std::string> stayed;
    for (const TS3ObjectInfo& object : ListObjectsFlat(media, row.Prefix)) stayed.push_back(object.LogicalKey);
    const std::vector<std::string> expected =
        row.Folder ? std::vector<std::string>{row.Prefix + "a.txt"}
                   : std::vector<std::string>{row.Prefix + "a.txt", row.Prefix + "b.txt"};
    EXPECT_EQ(stayed, expected);
    std::string temp;
    ASSERT_TRUE(DownloadS3PathToTemp(BuildS3FilePath("media", row.Prefix + "a.txt"), temp));
    EXPECT_EQ(ReadFileBytes(temp), "54321");
  }
}

// The person chose to overwrite an object, and another writer rewrites it in
// the instant after the task's last look, just before the put: the put is
// sent on the condition of the ETag the question's look saw (or, in a folder
// merged into, the look just before it), which the store honours by
// refusing it. That writer's object stays, the item fails naming it, and the
// task goes on: its next item, to a free key, arrives. A move's source stays.
// Without the second writer every overwrite goes through.
TEST_F(S3Locations, AnOverwriteLeavesAnObjectRewrittenRightAfterTheLastLook) {
  RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
  TS3LocationResolved media, other;
  ASSERT_TRUE(ResolveS3Location("media", media));
  ASSERT_TRUE(ResolveS3Location("other", other));
  WriteTextFile(FDir / "old", "12345");
  WriteTextFile(FDir / "theirs", "54321");
  WriteTextFile(FDir / "ours", "ours, from the other bucket");
  struct TRow {
    const char* Name;
    TTaskKind Kind;
    bool FromBucket;  // else from a local folder
    bool Folder;      // the item chosen to overwrite is a folder holding a.txt
  };
  const TRow rows[] = {
      {"upload", TTaskKind::tkCopy, false, false},
      {"copy from another bucket", TTaskKind::tkCopy, true, false},
      {"move from another bucket", TTaskKind::tkMove, true, false},
      {"sync", TTaskKind::tkSync, false, false},
      {"upload of a folder merged into", TTaskKind::tkCopy, false, true},
  };
  int counter = 0;
  for (const TRow& row : rows)
    for (const bool rewritten : {true, false}) {
      SCOPED_TRACE(std::string(row.Name) + (rewritten ? "" : ", without a second writer"));
      const std::string prefix = "ow" + std::to_string(++counter) + "/";
      const std::string chosenKey = prefix + (row.Folder ? "d/a.txt" : "a.txt");
      UploadFileToObject(media, FDir / "old", chosenKey);
      const std::string local = FDir / prefix;
      WriteTextFile(local + (row.Folder ? "d/a.txt" : "a.txt"), "ours, from the local disk");
      WriteTextFile(local + "b.txt", "b");
      if (row.FromBucket)
        for (const char* name : {"a.txt", "b.txt"}) UploadFileToObject(other, FDir / "ours", prefix + name);
      const std::string sourceFolder = row.FromBucket ? BuildS3PrefixPath("other", prefix) : local;
      const std::string target = BuildS3PrefixPath("media", prefix);
      TTaskEntry task;
      task.Id = "overwrite";
      task.Kind = row.Kind;
      task.TargetPath = target;
      if (row.Kind == TTaskKind::tkSync) {
        // The preview's commit is the answer: "Overwrite changed file".
        const TSyncPreviewItemArray items = TDirectorySyncComparer(TTarvonDirectorySyncOptions{}).Collect(local, target);
        ASSERT_EQ(items.size(), 2u);
        ASSERT_EQ(items[0].ActionText, kSyncOverwriteChangedFile);
        for (const TSyncPreviewItem& item : items) {
          task.ItemPaths.push_back(item.SourcePath);
          task.ResolvedTargetPaths.push_back(item.TargetPath);
          task.SyncTargetChecks.push_back(item.TargetCheck);
        }
      } else {
        TFileEntryArray sources;
        for (const TFileEntry& entry : ListDirectoryEntries(sourceFolder))
          if (entry.Name != "..") sources.push_back(entry);
        ASSERT_EQ(sources.size(), 2u);
        TPanePrompter prompter;
        prompter.Conflict = TConflictResolution::crOverwrite;
        const TFileOperationPlan plan = PlanCopyOrMove(row.Kind == TTaskKind::tkMove, sources, target, prompter, {});
        ASSERT_EQ(plan.ConflictChoices, (TConflictChoiceArray{TConflictChoice::ccOverwrite, TConflictChoice::ccNoConflict}));
        EXPECT_TRUE(row.Folder || !plan.OverwriteTargets.at(0).Tag.empty()) << "the question's look saw the ETag";
        task.ItemPaths = plan.Items;
        task.ResolvedTargetPaths = plan.ResolvedTargetPaths;
        task.ConflictChoices = plan.ConflictChoices;
        task.OverwriteTargets = plan.OverwriteTargets;
      }
      task.SourcePath = task.ItemPaths.at(0);
      task.TotalItems = static_cast<std::int32_t>(task.ItemPaths.size());
      if (rewritten) RunOnceAfterTheLook([&] { UploadFileToObject(media, FDir / "theirs", chosenKey); });
      TTaskProgressReport last;
      TTaskWorkerHooks hooks;
      hooks.Report = [&](const TTaskProgressReport& report) { last = report; };
      TBackgroundTaskWorker(task, hooks).Execute();
      RunOnceAfterTheLook(nullptr);
      std::size_t refused = 0;
      for (const TS3TestServer::TRequest& request : GS3->Server().Requests())
        if (request.Method == "PUT" && request.Path == "/media/" + chosenKey && request.Status == 412) ++refused;
      const std::string ours = row.FromBucket ? "ours, from the other bucket" : "ours, from the local disk";
      TTempDir down;
      DownloadObjectToFile(media, chosenKey, down / "chosen");
      DownloadObjectToFile(media, prefix + "b.txt", down / "b");
      EXPECT_EQ(ReadFileBytes(down / "b"), row.FromBucket ? ours : "b") << "the task went on to its next item";
      if (!rewritten) {
        EXPECT_EQ(last.Status, TTaskStatus::tsCompleted) << last.LastError;
        EXPECT_EQ(ReadFileBytes(down / "chosen"), ours);
        EXPECT_EQ(refused, 0u);
        continue;
      }
      EXPECT_EQ(last.Status, TTaskStatus::tsFailed);
      EXPECT_NE(last.LastError.find(EOverwriteTargetChanged(chosenKey, "").what()), std::string::npos) << last.LastError;
      EXPECT_EQ(ReadFileBytes(down / "chosen"), "54321");
      EXPECT_EQ(refused, 1u) << "the writer acted at the put itself, which the store refused";
      if (row.FromBucket) {
        EXPECT_EQ(ListObjectsFlat(other, prefix).size(), row.Kind == TTaskKind::tkMove ? 1u : 2u)
            << "a move's source stays where its copy was refused";
      }
    }
}

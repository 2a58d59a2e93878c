#include "tarvon3/remote/TarvonGoogleDrive.h"

#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/locations/LocationScheme.h"
#include "tarvon3/panes/PaneFileOperations.h"
#include "tarvon3/tasks/TaskWorker.h"
#include "base/ItemIdentity.h"

#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/FakeGoogleService.h"
#include "base/testsupport/TestSupport.h"

#include <QCoreApplication>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;

namespace {

class TGoogleEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    // Temporary downloads land in the private temporary folder: one of this run's own.
    FEnvironment = std::make_unique<TScopedEnvironment>(
        std::vector<std::pair<std::string, std::string>>{{"XDG_RUNTIME_DIR", FHome.Path()}, {"TMPDIR", FHome.Path()}});
    TFakeGoogleService::Shared();
  }
  TTempDir FHome;
  std::unique_ptr<TScopedEnvironment> FEnvironment;
};

TFakeGoogleService& Service() { return TFakeGoogleService::Shared(); }

TTarvonAppSettings ServiceSettings() {
  TTarvonAppSettings settings;
  settings.GoogleDriveClientId = "test-client";
  settings.GoogleDriveClientSecret = "test-secret";
  settings.GoogleDriveAccounts = {{"person", "person@example.com", "refresh-1"}};
  settings.GoogleDriveRefreshToken = "refresh-1";
  settings.GoogleAuthBaseUrl = settings.GoogleTokenBaseUrl = settings.GoogleUserInfoBaseUrl =
      settings.GoogleDriveApiBaseUrl = Service().BaseUrl();
  return settings;
}

int CountRequests(const std::string& method, const std::string& pathPrefix) {
  int count = 0;
  for (const auto& request : Service().Requests())
    if (request.Method == method && StartsWith(request.Path, pathPrefix)) ++count;
  return count;
}

// Every case starts from an empty Drive and a fresh token cache.
class GoogleDrive : public ::testing::Test {
protected:
  void SetUp() override {
    Service().Reset();
    ConfigureGoogleDrive(TTarvonAppSettings());
    ConfigureGoogleDrive(ServiceSettings());
    ClearGoogleDriveTokenCache();
  }
  TTempDir FDir;
};

}  // namespace

TEST_F(GoogleDrive, ListsEveryPageInOrderWithOneTokenRequest) {
  const std::string folder = Service().AddFolder("root", "Big");
  Service().AddFolder(folder, "zz sub");
  Service().AddManyFiles(folder, "item %04d.txt", 2100);
  Service().AddFile(folder, "Plan", "", "application/vnd.google-apps.document", "doc1");
  Service().ClearRequests();

  const TFileEntryArray root = ListGoogleDriveEntries("gdrive:/root");
  ASSERT_EQ(root.size(), 1u);  // no parent link at the root
  EXPECT_EQ(root[0].Name, "Big");
  EXPECT_EQ(root[0].FullPath, "gdrive:/person/root/" + folder);
  EXPECT_TRUE(root[0].CanEnter);

  const TFileEntryArray entries = ListGoogleDriveEntries(root[0].FullPath);
  ASSERT_EQ(entries.size(), 1u + 1u + 2100u + 1u);
  EXPECT_TRUE(entries[0].IsParentLink);
  EXPECT_EQ(entries[0].FullPath, "gdrive:/person/root");
  EXPECT_EQ(entries[1].Name, "zz sub");
  EXPECT_EQ(entries[1].Kind, TItemKind::ikFolder);
  EXPECT_EQ(entries[2].Name, "Plan");
  EXPECT_EQ(entries[2].FullPath, "gdrive:/person/file/doc1");
  EXPECT_EQ(entries[2].SizeText, "--");
  EXPECT_EQ(entries[2].Flags, (TStringArray{"gdrive", "google-doc"}));
  EXPECT_EQ(entries[3].Name, "item 0001.txt");
  EXPECT_EQ(entries.back().Name, "item 2100.txt");
  EXPECT_EQ(entries.back().SizeBytes, 0);
  EXPECT_EQ(entries.back().SizeText, "0 B");
  EXPECT_EQ(entries.back().ModifiedAt.size(), 16u);

  EXPECT_EQ(CountRequests("GET", "/drive/v3/files?q="), 1 + 3);
  EXPECT_EQ(CountRequests("POST", "/token"), 1);
  for (const auto& request : Service().Requests())
    if (StartsWith(request.Path, "/drive/")) {
      EXPECT_TRUE(StartsWith(request.Header("Authorization"), "Bearer ya29.fake-")) << request.Path;
      EXPECT_EQ(request.Header("Accept"), "application/json");
    }
  EXPECT_EQ(GoogleDrivePathDisplayName("gdrive:/person/file/doc1"), "Plan.docx");
  EXPECT_EQ(GoogleDrivePathDisplayName(root[0].FullPath), "Big");
  EXPECT_EQ(GoogleDrivePathDisplayName("gdrive:/person/file/gone"), "gone");
}

TEST_F(GoogleDrive, RefreshesTheTokenOncePerLifetimeAndReportsRefusals) {
  // A token counts as spent a minute before the service says it expires:
  // one given for sixty seconds is spent as it comes, so the next listing
  // asks for another; one given for an hour serves every listing after it.
  Service().Set(Json{{"tokenLifetime", 60}});
  ListGoogleDriveEntries("gdrive:/root");
  EXPECT_EQ(CountRequests("POST", "/token"), 1);
  Service().Set(Json{{"tokenLifetime", 3600}});
  ListGoogleDriveEntries("gdrive:/root");
  EXPECT_EQ(CountRequests("POST", "/token"), 2);
  for (int i = 0; i < 3; ++i) ListGoogleDriveEntries("gdrive:/root");
  EXPECT_EQ(CountRequests("POST", "/token"), 2);

  // The form fields in their order, every value encoded.
  for (const auto& request : Service().Requests()) {
    if (request.Path == "/token") {
      EXPECT_EQ(request.Body, "client_id=test-client&client_secret=test-secret&refresh_token=refresh-1"
                              "&grant_type=refresh_token");
    }
  }

  // Threads that find no token ask for one together.
  Service().Set(Json{{"tokenLifetime", 3600}});
  ClearGoogleDriveTokenCache();
  Service().ClearRequests();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { ListGoogleDriveEntries("gdrive:/root"); });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(CountRequests("POST", "/token"), 1);

  TTarvonAppSettings revoked = ServiceSettings();
  revoked.GoogleDriveAccounts[0].RefreshToken = "unknown";
  ConfigureGoogleDrive(revoked);
  try {
    ListGoogleDriveEntries("gdrive:/root");
    ADD_FAILURE() << "a revoked refresh token listed";
  } catch (const EError& e) {
    EXPECT_STREQ(e.what(), "Could not list Google Drive folder: Token has been expired or revoked.");
  }
  TTarvonAppSettings noSecret = ServiceSettings();
  noSecret.GoogleDriveClientSecret = " ";
  ConfigureGoogleDrive(noSecret);
  std::string accessToken, error;
  EXPECT_FALSE(EnsureGoogleDriveAccessToken(accessToken, error));
  EXPECT_EQ(error, "Google Drive client credentials are incomplete.");
}

namespace {

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ChildId(const std::string& parentId, const std::string& name) {
  for (const auto& item : Service().Children(parentId))
    if (item.Name == name) return item.Id;
  return {};
}

// The item's place on Drive: "gone", "trash" or "kept".
std::string PlaceOf(const std::string& id) {
  for (const auto& item : Service().Items())
    if (item.Id == id) return item.Trashed ? "trash" : "kept";
  return "gone";
}

}  // namespace

TEST_F(GoogleDrive, DownloadsATreeWithExportsAndTemporaryCopies) {
  const std::string docs = Service().AddFolder("root", "Docs");
  Service().AddFile(docs, "a.txt", "alpha");
  const std::string sub = Service().AddFolder(docs, "Sub");
  Service().AddFile(sub, "b.bin", std::string("\0\1\2", 3));
  Service().AddFile(docs, "Plan", "", "application/vnd.google-apps.document", "plan1");
  Service().AddFile(docs, "Sheet.v2", "", "application/vnd.google-apps.spreadsheet", "sheet1");

  const std::string target = FDir.Path() + "/Docs";
  EXPECT_TRUE(CopyGoogleDrivePathToLocation("gdrive:/person/root/" + docs, target));
  EXPECT_EQ(FolderNames(target), (std::vector<std::string>{"Plan.docx", "Sheet.xlsx", "Sub", "a.txt"}));
  EXPECT_EQ(ReadFileBytes(target + "/a.txt"), "alpha");
  EXPECT_EQ(ReadFileBytes(target + "/Sub/b.bin"), std::string("\0\1\2", 3));
  EXPECT_EQ(ReadFileBytes(target + "/Plan.docx"),
            "EXPORT application/vnd.openxmlformats-officedocument.wordprocessingml.document OF Plan\n");

  // One file to a named target; a Google document gets its export extension.
  EXPECT_TRUE(CopyGoogleDrivePathToLocation("gdrive:/person/file/plan1", FDir.Path() + "/mine"));
  EXPECT_TRUE(FileExists(FDir.Path() + "/mine.docx"));

  std::string first, second;
  ASSERT_TRUE(DownloadGoogleDrivePathToTemp("gdrive:/file/plan1", first));
  ASSERT_TRUE(DownloadGoogleDrivePathToTemp("gdrive:/person/file/plan1", second));
  EXPECT_EQ(ExtractFileName(first), "Plan.docx");
  EXPECT_EQ(ExtractFileName(second), "Plan (2).docx");
  EXPECT_EQ(ExtractFileName(ExtractFileDir(first)), "Tarvon3GDrive");

  const std::string form = Service().AddFile(docs, "Poll", "", "application/vnd.google-apps.form");
  std::string none;
  EXPECT_FALSE(DownloadGoogleDrivePathToTemp("gdrive:/file/" + form, none));
  EXPECT_FALSE(DownloadGoogleDrivePathToTemp("gdrive:/person/root/" + docs, none));
  EXPECT_EQ(none, "");
  EXPECT_EQ(GoogleDrivePathDisplayName("gdrive:/file/" + form), "Poll");
  try {
    CopyGoogleDrivePathToLocation("gdrive:/person/file/" + form, FDir.Path() + "/poll");
    ADD_FAILURE() << "a form was copied";
  } catch (const EError& e) {
    EXPECT_STREQ(e.what(), "That Google Drive document type cannot be downloaded yet.");
  }
  try {
    CopyGoogleDrivePathToLocation("gdrive:/person/root/" + docs, "gdrive:/person/root");
    ADD_FAILURE() << "a copy between Drive locations ran";
  } catch (const EError& e) {
    EXPECT_STREQ(e.what(), "Copying directly between Google Drive locations is not implemented yet.");
  }
}

// Several items of one name in a Drive folder (and a document "Plan" that
// exports to the name of a file "Plan.docx" beside it) all arrive: each
// later one under the first free numbered name. A move deletes from Drive
// only what arrived; what it could not bring stays, with its folder.
TEST_F(GoogleDrive, DuplicateNamesAllArriveAndAMoveDeletesOnlyWhatArrived) {
  RegisterLocationScheme(TLocationSchemeKind::lskGoogleDrive, MakeGoogleDriveLocationScheme());
  const auto fill = [](const std::string& parent) {
    Service().AddFile(parent, "report.txt", "one");
    Service().AddFile(parent, "report.txt", "two");
    Service().AddFile(Service().AddFolder(parent, "sub"), "a.txt", "A");
    Service().AddFile(Service().AddFolder(parent, "sub"), "b.txt", "B");
    Service().AddFile(parent, "Plan", "", "application/vnd.google-apps.document");
    Service().AddFile(parent, "Plan.docx", "real docx");
  };
  const auto sorted = [](std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  const std::string exported = "Plan.docx=EXPORT application/vnd.openxmlformats-officedocument.wordprocessingml.document OF Plan\n";

  const std::string copied = Service().AddFolder("root", "Copied");
  fill(copied);
  ForceDirectories(FDir.Path() + "/copy");
  WriteFileAtomic(FDir.Path() + "/copy/report (2).txt", "there before");
  ASSERT_TRUE(CopyGoogleDrivePathToLocation("gdrive:/person/root/" + copied, FDir.Path() + "/copy"));
  EXPECT_EQ(sorted(LocalTreeListing(FDir.Path() + "/copy")),
            sorted({"Plan (2).docx=real docx", exported, "report (2).txt=there before", "report (3).txt=two",
                    "report.txt=one", "sub (2)/", "sub (2)/b.txt=B", "sub/", "sub/a.txt=A"}));

  const std::string moved = Service().AddFolder("root", "Moved");
  fill(moved);
  ASSERT_EQ(ErrorOf([&] { MovePathToLocation("gdrive:/person/root/" + moved, FDir.Path() + "/moved"); }), "");
  EXPECT_EQ(sorted(LocalTreeListing(FDir.Path() + "/moved")),
            sorted({"Plan (2).docx=real docx", exported, "report (2).txt=two", "report.txt=one", "sub (2)/",
                    "sub (2)/b.txt=B", "sub/", "sub/a.txt=A"}));
  // Its emptied folder went to Drive's trash (nothing is put there for good).
  EXPECT_EQ(PlaceOf(moved), "trash");

  // A transfer that breaks off ends the move: what arrived has left Drive,
  // the rest and its folder stay.
  const std::string half = Service().AddFolder("root", "Half");
  Service().AddFile(half, "a.txt", "A");
  const std::string broken = Service().AddFile(half, "b.bin", std::string(256 * 1024, 'b'));
  Service().AddFile(half, "c.txt", "C");
  Service().Set(Json{{"dieMidDownload", {broken}}});
  EXPECT_NE(ErrorOf([&] { MovePathToLocation("gdrive:/person/root/" + half, FDir.Path() + "/half"); }), "");
  EXPECT_EQ(LocalTreeListing(FDir.Path() + "/half"), (std::vector<std::string>{"a.txt=A"}));
  std::vector<std::string> left;
  for (const auto& item : Service().Children(half)) left.push_back(item.Name);
  EXPECT_EQ(left, (std::vector<std::string>{"b.bin", "c.txt"}));
}

// files.delete removes an item for good, every revision with it: a move
// deletes a file only while Drive still holds the revision it downloaded. A
// revision another writer saves during the download (the same id), or
// between the copy and the delete of a move between two kinds, stays, with
// its folder, and is named.
TEST_F(GoogleDrive, AMoveLeavesAFileWhoseNewRevisionWasSavedMeanwhile) {
  RegisterLocationScheme(TLocationSchemeKind::lskGoogleDrive, MakeGoogleDriveLocationScheme());
  const std::string folder = Service().AddFolder("root", "Busy");
  const std::string big = Service().AddFile(folder, "big.bin", std::string(192 * 1024, 'o'));
  Service().AddFile(folder, "quiet.txt", "quiet");
  Service().Set(Json{{"heldMedia", {big}}});
  auto move = std::async(std::launch::async, [&] {
    return ErrorOf([&] { MovePathToLocation("gdrive:/person/root/" + folder, FDir.Path() + "/busy"); });
  });
  // Whatever happens below, the held download goes on in the end (before
  // the future waits for it).
  struct TRelease {
    ~TRelease() { Service().Set(Json{{"heldMedia", Json::array()}}); }
  } release;
  // The held file arrives in a hidden sibling of its target: its first bytes
  // show the download under way.
  const auto started = [&] {
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(FDir.Path(), ec))
      if (entry.is_regular_file() && entry.file_size() > 0 && entry.path().filename() != "quiet.txt") return true;
    return false;
  };
  ASSERT_TRUE(WaitUntil(started));
  ASSERT_EQ(move.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the download ended too soon";
  Service().SaveRevision(big, "the second writer's revision");
  Service().Set(Json{{"heldMedia", Json::array()}});
  EXPECT_EQ(move.get(), "\"big.bin\" changed during the move; left where it was.");
  std::vector<std::string> left;
  for (const auto& item : Service().Children(folder)) left.push_back(item.Name + "=" + item.Content);
  EXPECT_EQ(left, std::vector<std::string>{"big.bin=the second writer's revision"});

  // Read, copied elsewhere, then deleted as read: a revision saved in between stays.
  const std::shared_ptr<ILocationScheme> drive = LocationSchemeFor(TLocationSchemeKind::lskGoogleDrive);
  const std::string one = Service().AddFile("root", "one.txt", "first");
  const ILocationScheme::TItemsAsRead read = drive->ReadItems("gdrive:/person/file/" + one);
  Service().SaveRevision(one, "FIRST");
  EXPECT_EQ(ErrorOf([&] { drive->DeleteAsRead("gdrive:/person/file/" + one, read); }),
            "\"one.txt\" changed during the move; left where it was.");
  EXPECT_EQ(ChildId("root", "one.txt"), one);
  const ILocationScheme::TItemsAsRead again = drive->ReadItems("gdrive:/person/file/" + one);
  EXPECT_EQ(ErrorOf([&] { drive->DeleteAsRead("gdrive:/person/file/" + one, again); }), "");
  EXPECT_EQ(ChildId("root", "one.txt"), "");
}

// Drive deletes a folder with whatever it holds at that moment. A move takes
// a folder away only while it holds nothing: into Drive's trash, where it is
// looked at once more; a file another writer puts into it after the move's
// last look brings it back out of the trash, and the move names that file.
// Both ways a move takes a Drive folder: down to a local folder, and the
// delete after a copy between two kinds.
TEST_F(GoogleDrive, AMoveTakesAFolderAwayOnlyWhileItHoldsNothing) {
  RegisterLocationScheme(TLocationSchemeKind::lskGoogleDrive, MakeGoogleDriveLocationScheme());
  const std::shared_ptr<ILocationScheme> drive = LocationSchemeFor(TLocationSchemeKind::lskGoogleDrive);
  const std::vector<std::function<std::string(const std::string&)>> moves = {
      [&](const std::string& path) { return ErrorOf([&] { MovePathToLocation(path, FDir.Path() + "/down"); }); },
      [&](const std::string& path) {
        const ILocationScheme::TItemsAsRead read = drive->ReadItems(path);
        return ErrorOf([&] { drive->DeleteAsRead(path, read); });
      }};
  for (std::size_t way = 0; way < moves.size(); ++way) {
    SCOPED_TRACE(way);
    std::filesystem::remove_all(FDir.Path() + "/down");
    const std::string busy = Service().AddFolder("root", "Busy");
    Service().AddFile(busy, "a.txt", "A");
    Service().Set(Json{{"putBeforeUpdate", {{busy, {{"name", "late.txt"}, {"contentBase64", "TEFURQ=="}}}}}});
    EXPECT_EQ(moves[way]("gdrive:/person/root/" + busy),
              "The move left 1 item on Google Drive, among them \"late.txt\": it appeared there after the copy.");
    EXPECT_EQ(PlaceOf(busy), "kept");
    std::vector<std::string> left;
    for (const auto& item : Service().Children(busy)) left.push_back(item.Name + "=" + item.Content + "," + PlaceOf(item.Id));
    EXPECT_EQ(left, std::vector<std::string>{"late.txt=LATE,kept"});

    const std::string quiet = Service().AddFolder("root", "Quiet");
    Service().AddFile(quiet, "a.txt", "A");
    EXPECT_EQ(moves[way]("gdrive:/person/root/" + quiet), "");
    EXPECT_EQ(PlaceOf(quiet), "trash");
    EXPECT_TRUE(Service().Children(quiet).empty());
  }
}

TEST_F(GoogleDrive, UploadsATreeAndCreatesRenamesAndDeletes) {
  const std::string photos = FDir.Path() + "/Photos";
  ForceDirectories(photos + "/inner");
  WriteFileAtomic(photos + "/x.jpg", "jpeg bytes");
  WriteFileAtomic(photos + "/say \"hi\" \\ there.txt", "quoted");
  WriteFileAtomic(photos + "/inner/y.txt", "why");
  const std::string existing = Service().AddFolder("root", "Photos");

  EXPECT_TRUE(CopyGoogleDrivePathToLocation(photos, "gdrive:/person/root"));
  // Drive keeps both folders of the name.
  std::vector<std::string> folders;
  for (const auto& item : Service().Children("root")) folders.push_back(item.Id);
  ASSERT_EQ(folders.size(), 2u);
  const std::string made = folders[0] == existing ? folders[1] : folders[0];
  std::vector<std::string> names;
  for (const auto& item : Service().Children(made)) names.push_back(item.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"inner", "say \"hi\" \\ there.txt", "x.jpg"}));
  EXPECT_EQ(Service().Children(ChildId(made, "inner"))[0].Content, "why");
  EXPECT_EQ(Service().Children(made)[2].Content, "jpeg bytes");

  // The router names the item to create inside the shown folder.
  auto scheme = MakeGoogleDriveLocationScheme();
  EXPECT_TRUE(scheme->CopyPathToLocation(photos + "/x.jpg", "gdrive:/person/root/" + made + "/copy.jpg"));
  EXPECT_EQ(Service().Children(made)[0].Name, "copy.jpg");

  std::string created;
  ASSERT_TRUE(CreateGoogleDriveFolderAtPath("gdrive:/root/" + made, "New", created));
  const std::string newId = ChildId(made, "New");
  EXPECT_EQ(created, "gdrive:/person/root/" + made + "/" + newId);
  std::string none;
  EXPECT_FALSE(CreateGoogleDriveFolderAtPath("gdrive:/person/file/x", "New", none));

  std::string renamed;
  ASSERT_TRUE(scheme->RenamePath(created, "Renamed", renamed));
  EXPECT_EQ(renamed, created);
  EXPECT_EQ(ChildId(made, "Renamed"), newId);

  Service().ClearRequests();
  EXPECT_FALSE(DeleteGoogleDrivePath("gdrive:/lonely"));
  EXPECT_TRUE(Service().Requests().empty());
  EXPECT_TRUE(DeleteGoogleDrivePath("gdrive:/person/root/" + made));
  EXPECT_EQ(Service().Children("root").size(), 1u);
  try {
    DeleteGoogleDrivePath("gdrive:/person/root/" + made);
    ADD_FAILURE() << "a deleted folder was deleted again";
  } catch (const EError& e) {
    EXPECT_EQ(std::string(e.what()), "HTTP 404 Not Found: File not found: " + made + ".");
  }
}

TEST_F(GoogleDrive, RefusesNamesThatLeaveTheTargetFolder) {
  const std::string hostile[] = {"..", ".", "a/b", "-rf", ""};
  for (const std::string& name : hostile) {
    SCOPED_TRACE(name);
    const std::string folder = Service().AddFolder("root", "box");
    Service().AddFile(folder, name, "payload");
    const std::string target = FDir.Path() + "/box-" + std::to_string(&name - hostile);
    try {
      CopyGoogleDrivePathToLocation("gdrive:/person/root/" + folder, target);
      ADD_FAILURE() << "a hostile name was written";
    } catch (const EError& e) {
      EXPECT_EQ(std::string(e.what()), "The Google Drive name \"" + name + "\" cannot be used for a local file.");
    }
    EXPECT_TRUE(FolderNames(target).empty());
  }
  for (const auto& entry : FolderNames(FDir.Path())) EXPECT_TRUE(StartsWith(entry, "box-")) << entry;

  const std::string file = Service().AddFile("root", "fine.txt", "x");
  std::string renamed;
  for (const std::string& name : hostile)
    EXPECT_THROW(RenameGoogleDrivePath("gdrive:/person/file/" + file, name, renamed), EError) << name;
  EXPECT_THROW(MakeGoogleDriveLocationScheme()->CopyPathToLocation("gdrive:/person/file/" + file,
                                                                   FDir.Path() + "/x/../../escape"),
               EError);
}

// A listing leaves out names that would lead elsewhere, and a name longer
// than a local one arrives fitted (extension kept) instead of failing its
// folder's copy.
TEST_F(GoogleDrive, ListingsLeaveOutDotNamesAndLongNamesArriveFitted) {
  const std::string folder = Service().AddFolder("root", "box");
  const std::string longName = std::string(300, 'L') + ".txt";
  Service().AddFile(folder, longName, "long");
  Service().AddFile(folder, "fine.txt", "fine");
  Service().AddFile(folder, "..", "dots");
  Service().AddFile(folder, "../x", "escape");
  std::size_t leftOut = 0;
  std::vector<std::string> names;
  for (const TFileEntry& entry : MakeGoogleDriveLocationScheme()->ListEntries("gdrive:/person/root/" + folder, &leftOut))
    if (!entry.IsParentLink) names.push_back(entry.Name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{longName, "fine.txt"}));
  EXPECT_EQ(leftOut, 2u);

  const std::string clean = Service().AddFolder("root", "clean");
  Service().AddFile(clean, longName, "long");
  Service().AddFile(clean, longName, "second");
  ASSERT_TRUE(CopyGoogleDrivePathToLocation("gdrive:/person/root/" + clean, FDir.Path() + "/clean"));
  EXPECT_EQ(LocalTreeListing(FDir.Path() + "/clean"),
            (std::vector<std::string>{std::string(247, 'L') + " (2).txt=second", std::string(251, 'L') + ".txt=long"}));
}

TEST_F(GoogleDrive, ABrokenDownloadLeavesNoFileAndTokensStayHome) {
  const std::string big = Service().AddFile("root", "big.bin", std::string(512 * 1024, 'z'));
  Service().Set(Json{{"dieMidDownload", {big}}});
  WriteFileAtomic(FDir.Path() + "/kept.bin", "old");
  for (const std::string& target : {FDir.Path() + "/big.bin", FDir.Path() + "/kept.bin"})
    EXPECT_THROW(CopyGoogleDrivePathToLocation("gdrive:/person/file/" + big, target), EError) << target;
  EXPECT_EQ(FolderNames(FDir.Path()), (std::vector<std::string>{"kept.bin"}));
  EXPECT_EQ(ReadFileBytes(FDir.Path() + "/kept.bin"), "old");

  // A redirect to another host gets no bearer token.
  const std::string moved = Service().AddFile("root", "moved.txt", "here");
  Service().Set(Json{{"redirectMedia", {moved}}});
  Service().ClearRequests();
  EXPECT_TRUE(CopyGoogleDrivePathToLocation("gdrive:/person/file/" + moved, FDir.Path() + "/moved.txt"));
  bool reachedOther = false;
  for (const auto& request : Service().Requests()) {
    if (StartsWith(request.Path, "/landing/")) {
      reachedOther = true;
      EXPECT_EQ(request.Header("Authorization"), "");
    } else if (StartsWith(request.Path, "/drive/")) {
      EXPECT_NE(request.Header("Authorization"), "") << request.Path;
    }
  }
  EXPECT_TRUE(reachedOther);
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TGoogleEnvironment);
  return RUN_ALL_TESTS();
}

// A file opened from Drive waits on a disk: the runtime folder is a small RAM
// file system on most desktops.
TEST_F(GoogleDrive, AnOpenedFileLargerThanTheRuntimeFolderWaitsOnADisk) {
  const std::string data(3 << 20, 'd');
  const std::string id = Service().AddFile("root", "big.bin", data);
  TOtherFileSystemDir runtime(FDir.Path(), 1 << 20);
  ASSERT_FALSE(runtime.Path().empty()) << runtime.Problem();
  ForceDirectories(FDir / "disk");
  const TScopedEnvironment folders({{"XDG_RUNTIME_DIR", runtime.Path()}, {"TMPDIR", FDir / "disk"}});
  const std::string copy = MakeGoogleDriveLocationScheme()->DownloadPathToTemp("gdrive:/person/file/" + id);
  EXPECT_TRUE(StartsWith(copy, FDir / "disk/")) << copy;
  EXPECT_EQ(ReadTextFile(copy), data);
}

// An edited copy goes back through the router to the file it came from: the
// content changes, the file keeps its id and folder, nothing new appears.
TEST_F(GoogleDrive, AnEditedCopyReplacesItsFileInPlace) {
  RegisterLocationScheme(TLocationSchemeKind::lskGoogleDrive, MakeGoogleDriveLocationScheme());
  const std::string folder = Service().AddFolder("root", "Notes");
  const std::string id = Service().AddFile(folder, "todo.txt", "milk\n");
  const std::string doc = Service().AddFile(folder, "Plan", "", "application/vnd.google-apps.document");
  const std::string path = "gdrive:/person/file/" + id;

  const std::string copy = MakeGoogleDriveLocationScheme()->DownloadPathToTemp(path);
  WriteFileAtomic(copy, "milk\nbread\n");
  EXPECT_TRUE(CopyPathToLocation(copy, path));
  const auto children = Service().Children(folder);
  ASSERT_EQ(children.size(), 2u);
  const auto edited = std::find_if(children.begin(), children.end(), [&](const auto& item) { return item.Id == id; });
  ASSERT_NE(edited, children.end());
  EXPECT_EQ(edited->Name, "todo.txt");
  EXPECT_EQ(edited->Content, "milk\nbread\n");

  try {
    CopyPathToLocation(copy, "gdrive:/person/file/" + doc);
    ADD_FAILURE() << "an exported copy replaced a Google document";
  } catch (const EError& e) {
    EXPECT_EQ(std::string(e.what()), "\"Plan\" is a Google document; an exported copy cannot replace it.");
  }
  EXPECT_EQ(Service().Children(folder).size(), 2u);
}

// Hostile names, each beside the twin that a trimmed, globbed or
// separator-read form of it would name: uploaded, they are Drive's names byte
// for byte; downloaded, each arrives under its own name, beside its twin
// rather than numbered after it. A name that leads a command astray ("-"
// first) is refused by name with nothing written.
TEST_F(GoogleDrive, HostileNamesAreCarriedByTheirBytesOrRefusedByName) {
  const std::string src = FDir.Path() + "/src";
  const std::vector<std::string> files = {"trail ", "trail", " lead", "lead", "line\nbreak", "line", "a{b,c}.txt",
                                          "ab.txt", "f[1-2].txt", "f1.txt", "st*r", "st", "wh?t", "what",
                                          "back\\slash", "back/slash", std::string(255, 'N'), "   /in.txt"};
  for (const std::string& name : files) WriteTextFile(src + "/" + name, "bytes of " + name);
  ASSERT_TRUE(CopyGoogleDrivePathToLocation(src, "gdrive:/person/root"));
  const std::string made = ChildId("root", "src");
  ASSERT_FALSE(made.empty());
  std::vector<std::string> names;
  for (const auto& item : Service().Children(made)) names.push_back(item.Name);
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (const std::string& entry : FolderNames(src)) expected.push_back(entry);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  ASSERT_TRUE(CopyGoogleDrivePathToLocation("gdrive:/person/root/" + made, FDir.Path() + "/back"));
  EXPECT_EQ(LocalTreeListing(FDir.Path() + "/back"), LocalTreeListing(src));

  const std::string box = Service().AddFolder("root", "box");
  Service().AddFile(box, "-rf", "payload");
  EXPECT_EQ(ErrorOf([&] { CopyGoogleDrivePathToLocation("gdrive:/person/root/" + box, FDir.Path() + "/boxed"); }),
            "The Google Drive name \"-rf\" cannot be used for a local file.");
  EXPECT_TRUE(FolderNames(FDir.Path() + "/boxed").empty());
}

// A download never writes through a local link where a folder of it goes
// (the target folder, or one below it), as a local copy never does, and
// says so in the local copy's words; the rest arrives.
TEST_F(GoogleDrive, ADownloadNeverWritesThroughALocalLink) {
  const std::string docs = Service().AddFolder("root", "Docs");
  Service().AddFile(docs, "a.txt", "remote a");
  Service().AddFile(Service().AddFolder(docs, "sub"), "x.txt", "remote x");
  WriteTextFile(FDir.Path() + "/precious/x.txt", "keep");
  ASSERT_EQ(::symlink("precious", (FDir.Path() + "/linked").c_str()), 0);
  ForceDirectories(FDir.Path() + "/below");
  ASSERT_EQ(::symlink("../precious", (FDir.Path() + "/below/sub").c_str()), 0);
  const std::string source = "gdrive:/person/root/" + docs;
  EXPECT_EQ(ErrorOf([&] { CopyGoogleDrivePathToLocation(source, FDir.Path() + "/linked"); }),
            "Cannot write into " + FDir.Path() + "/linked: it is a link, not a folder.");
  EXPECT_EQ(ErrorOf([&] { CopyGoogleDrivePathToLocation(source, FDir.Path() + "/below"); }),
            "Cannot write into " + FDir.Path() + "/below/sub: it is a link, not a folder.");
  EXPECT_EQ(ReadFileBytes(FDir.Path() + "/below/a.txt"), "remote a");
  EXPECT_EQ(LocalTreeListing(FDir.Path() + "/precious"), (std::vector<std::string>{"x.txt=keep"}));
}

// An Overwrite the person chose of a local file replaces only that file: one
// another program put under its name after the worker looked at it and
// before the download began is left as that program made it, and the item
// fails naming it. Without the second writer the chosen file is replaced.
TEST_F(GoogleDrive, ADownloadReplacesOnlyTheLocalFileThePersonChose) {
  RegisterLocationScheme(TLocationSchemeKind::lskGoogleDrive, MakeGoogleDriveLocationScheme());
  const std::string id = Service().AddFile("root", "src.bin", "the drive's");
  for (const bool secondWriter : {true, false}) {
    SCOPED_TRACE(secondWriter ? "another program wrote" : "nobody wrote");
    const std::string target = FDir.Path() + (secondWriter ? "/t/a{b,c} \xFF" : "/t/quiet");
    WriteTextFile(target, "mine");
    TTaskEntry task;
    task.Id = "task-drive-overwrite";
    task.Kind = TTaskKind::tkCopy;
    task.ItemPaths = {"gdrive:/person/file/" + id};
    task.TotalItems = 1;
    task.TargetPath = FDir.Path() + "/t";
    task.ResolvedTargetPaths = {target};
    task.ConflictChoices = {TConflictChoice::ccOverwrite};
    task.OverwriteTargets = {LocalItemIdentity(target)};
    if (secondWriter)
      RunOnceAfterTheTargetCheck([target] {
        WriteTextFile(target + ".new", "another program's");
        ::rename((target + ".new").c_str(), target.c_str());
      });
    TTaskProgressReport last;
    TTaskWorkerHooks hooks;
    hooks.Report = [&](const TTaskProgressReport& report) { last = report; };
    TBackgroundTaskWorker(task, hooks).Execute();
    RunOnceAfterTheTargetCheck(nullptr);
    if (!secondWriter) {
      EXPECT_EQ(last.Status, TTaskStatus::tsCompleted) << last.LastError;
      EXPECT_EQ(ReadFileBytes(target), "the drive's");
      continue;
    }
    EXPECT_EQ(last.Status, TTaskStatus::tsFailed);
    EXPECT_EQ(last.LastError, EOverwriteTargetChanged(target, "").what());
    EXPECT_EQ(ReadFileBytes(target), "another program's");
  }
}

// A pane's delete of a Drive folder reads the folder when it begins (just
// after the person confirmed) and deletes each file only while Drive still
// holds the revision read, and the folder only once it is empty: a revision
// saved since and a file added since stay, with their folder, and are named.
// The look an overwrite compares sees a new revision of a file of one size.
TEST_F(GoogleDrive, ADeleteLeavesWhatChangedOrCameAfterItsRead) {
  RegisterLocationScheme(TLocationSchemeKind::lskGoogleDrive, MakeGoogleDriveLocationScheme());
  const std::shared_ptr<ILocationScheme> drive = LocationSchemeFor(TLocationSchemeKind::lskGoogleDrive);
  const std::string folder = Service().AddFolder("root", "Old");
  const std::string a = Service().AddFile(folder, "a.txt", "12345");
  Service().AddFile(folder, "b.txt", "b");
  const std::string path = "gdrive:/person/root/" + folder;
  const ILocationScheme::TItemsAsRead read = drive->ReadItems(path);
  const TItemIdentity shown = drive->LookAt("gdrive:/person/file/" + a);
  Service().SaveRevision(a, "54321");
  Service().AddFile(folder, "late.txt", "late");
  EXPECT_NE(IdentityChange(shown, drive->LookAt("gdrive:/person/file/" + a)), "");
  EXPECT_EQ(ErrorOf([&] { drive->DeleteAsRead(path, read, "the delete"); }),
            "\"a.txt\" changed during the delete; left where it was.");
  std::vector<std::string> left;
  for (const auto& item : Service().Children(folder)) left.push_back(item.Name + "=" + item.Content);
  EXPECT_EQ(left, (std::vector<std::string>{"a.txt=54321", "late.txt=late"}));
  EXPECT_EQ(ChildId("root", "Old"), folder);

  // Nobody wrote: its files go, and the folder, found empty, into Drive's trash.
  const ILocationScheme::TItemsAsRead again = drive->ReadItems(path);
  EXPECT_EQ(ErrorOf([&] { drive->DeleteAsRead(path, again, "the delete"); }), "");
  EXPECT_TRUE(Service().Children(folder).empty());
  for (const auto& item : Service().Children("root"))
    if (item.Id == folder) EXPECT_TRUE(item.Trashed);
}

// Drive takes no delete on condition. A revision another writer saves in the
// instant after the last look of a move or of a pane's delete, just before
// the item goes, is never deleted: the item goes into Drive's trash first,
// the trash's answer shows the new revision, and it comes back out, named;
// the rest goes (a pane's delete to the trash leaves it in Drive's trash).
// A move of a folder and of one file, a pane's delete of a folder for good
// and to the trash, and of one file.
TEST_F(GoogleDrive, ARevisionSavedRightAfterTheLastLookIsNeverDeleted) {
  RegisterLocationScheme(TLocationSchemeKind::lskGoogleDrive, MakeGoogleDriveLocationScheme());
  const auto paneDelete = [](const std::string& path, bool permanent) {
    TPaneDeleteOperation operation(permanent ? "Delete permanently" : "Delete to Trash", {},
                                   {{TLocationSchemeKind::lskGoogleDrive, path, std::nullopt}}, permanent);
    operation.RunStep();
    EXPECT_TRUE(operation.Finished());
    return operation.Failure();
  };
  struct TRow {
    const char* Name;
    bool Folder;
    std::function<std::string(const std::string& path)> Act;
    std::string Failure;  // after "Could not delete \"PATH\": " for a pane's delete
    const char* RestPlace;  // where b.txt ends
  };
  const std::string changed = "\"a.txt\" changed during the ";
  const std::vector<TRow> rows = {
      {"move of a folder", true,
       [&](const std::string& path) { return ErrorOf([&] { MovePathToLocation(path, FDir.Path() + "/mvf"); }); },
       changed + "move; left where it was.", "gone"},
      {"move of a file", false,
       [&](const std::string& path) { return ErrorOf([&] { MovePathToLocation(path, FDir.Path() + "/mvo.txt"); }); },
       changed + "move; left where it was.", "kept"},
      {"pane's delete of a folder for good", true, [&](const std::string& path) { return paneDelete(path, true); },
       changed + "delete; left where it was.", "gone"},
      {"pane's delete of a folder to the trash", true, [&](const std::string& path) { return paneDelete(path, false); },
       changed + "delete; left where it was.", "trash"},
      {"pane's delete of a file", false, [&](const std::string& path) { return paneDelete(path, true); },
       changed + "delete; left where it was.", "kept"}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string folder = Service().AddFolder("root", "Busy");
    const std::string a = Service().AddFile(folder, "a.txt", "A");
    const std::string b = Service().AddFile(folder, "b.txt", "B");
    const std::string path = row.Folder ? "gdrive:/person/root/" + folder : "gdrive:/person/file/" + a;
    RunOnceAfterTheLook([&] { Service().SaveRevision(a, "the second writer's revision"); });
    const bool pane = std::string(row.Name).find("pane") != std::string::npos;
    EXPECT_EQ(row.Act(path), (pane ? "Could not delete \"" + path + "\": " : std::string()) + row.Failure);
    RunOnceAfterTheLook(nullptr);
    EXPECT_EQ(PlaceOf(a), "kept");
    EXPECT_EQ(PlaceOf(folder), "kept");
    EXPECT_EQ(PlaceOf(b), row.RestPlace);
    for (const auto& item : Service().Children(folder)) {
      if (item.Id == a) {
        EXPECT_EQ(item.Content, "the second writer's revision");
      }
    }
  }

  // Nobody writes: a pane's delete to the trash leaves every item, and the
  // folder, in Drive's trash.
  const std::string quiet = Service().AddFolder("root", "Quiet");
  const std::string file = Service().AddFile(quiet, "a.txt", "A");
  EXPECT_EQ(paneDelete("gdrive:/person/root/" + quiet, false), "");
  EXPECT_EQ(PlaceOf(file), "trash");
  EXPECT_EQ(PlaceOf(quiet), "trash");
}

// A pane's delete of a Drive file takes only the file as the pane listed
// it: a revision another writer saved while the question was up is no longer
// what the person chose, and stays, named, whether the delete was for good
// or into Drive's trash. A file as listed goes.
TEST_F(GoogleDrive, APaneDeleteLeavesAFileSavedAgainSinceItWasListed) {
  RegisterLocationScheme(TLocationSchemeKind::lskGoogleDrive, MakeGoogleDriveLocationScheme());
  for (const bool permanent : {true, false}) {
    SCOPED_TRACE(permanent ? "for good" : "to the trash");
    const std::string folder = Service().AddFolder("root", permanent ? "Shared" : "Shared2");
    const std::string a = Service().AddFile(folder, "a.txt", "12345");
    const std::string b = Service().AddFile(folder, "b.txt", "B");
    std::vector<TPaneDeleteOperation::TRemoteItem> chosen;
    for (const TFileEntry& entry : ListDirectoryEntries("gdrive:/person/root/" + folder))
      if (!entry.IsParentLink) chosen.push_back(RemoteItemAsListed(TLocationSchemeKind::lskGoogleDrive, entry));
    ASSERT_EQ(chosen.size(), 2u);
    Service().SaveRevision(a, "the second writer's revision");
    TPaneDeleteOperation operation(permanent ? "Delete permanently" : "Delete to Trash", {}, chosen, permanent);
    while (!operation.Finished()) operation.RunStep();
    EXPECT_EQ(operation.Failure(), "Could not delete every selected item: 1 of 2 items failed: \"a.txt\": \"a.txt\" "
                                   "changed during the delete; left where it was.");
    EXPECT_EQ(PlaceOf(a), "kept");
    for (const auto& item : Service().Children(folder))
      if (item.Id == a) EXPECT_EQ(item.Content, "the second writer's revision");
    EXPECT_EQ(PlaceOf(b), permanent ? "gone" : "trash");
  }
}

// The pane's delete of several Drive items goes on past one that fails: a
// revision another writer saves to the first right after the last look
// keeps that one, named with its reason, and the others, a folder among
// them, still go into Drive's trash.
TEST_F(GoogleDrive, APaneDeleteOfSeveralItemsGoesOnPastOneThatFails) {
  RegisterLocationScheme(TLocationSchemeKind::lskGoogleDrive, MakeGoogleDriveLocationScheme());
  const std::string a = Service().AddFile("root", "a.txt", "A");
  const std::string b = Service().AddFile("root", "b.txt", "B");
  const std::string folder = Service().AddFolder("root", "Sub");
  const std::string inside = Service().AddFile(folder, "c.txt", "C");
  std::vector<TPaneDeleteOperation::TRemoteItem> chosen;
  for (const std::string& path : {"gdrive:/person/file/" + a, "gdrive:/person/file/" + b, "gdrive:/person/root/" + folder})
    chosen.push_back({TLocationSchemeKind::lskGoogleDrive, path, std::nullopt});
  RunOnceAfterTheLook([&] { Service().SaveRevision(a, "the second writer's revision"); });
  TPaneDeleteOperation operation("Delete to Trash", {}, chosen, false);
  while (!operation.Finished()) operation.RunStep();
  RunOnceAfterTheLook(nullptr);
  EXPECT_EQ(operation.Failure(), "Could not delete every selected item: 1 of 3 items failed: \"a.txt\": \"a.txt\" "
                                 "changed during the delete; left where it was.");
  EXPECT_EQ(PlaceOf(a), "kept");
  for (const std::string& id : {b, folder, inside}) EXPECT_EQ(PlaceOf(id), "trash") << id;
}

// Drive takes no update on condition and keeps a replaced revision only for
// a while. A revision another writer saves in the instant after the last
// look of a write to a file (an overwrite, an edit written back) is kept for
// good among the file's earlier revisions and named; the person's content is
// the file's. Without a second writer nothing is kept for good.
TEST_F(GoogleDrive, AWriteKeepsForGoodARevisionSavedRightBeforeIt) {
  RegisterLocationScheme(TLocationSchemeKind::lskGoogleDrive, MakeGoogleDriveLocationScheme());
  const std::string id = Service().AddFile("root", "todo.txt", "milk\n");
  const std::string path = "gdrive:/person/file/" + id;
  WriteTextFile(FDir.Path() + "/mine", "milk\nbread\n");
  std::string theirs;
  RunOnceAfterTheLook([&] { theirs = Service().SaveRevision(id, "milk\neggs\n"); });
  EXPECT_EQ(ErrorOf([&] { CopyPathToLocation(FDir.Path() + "/mine", path); }),
            "\"todo.txt\" was written to Google Drive, but another writer had saved a revision of it in the moment "
            "before; Google Drive keeps it for good among the file's earlier revisions.");
  RunOnceAfterTheLook(nullptr);
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(Service().KeptRevisions(id), std::vector<std::string>{theirs});
  for (const auto& item : Service().Children("root")) {
    if (item.Id == id) EXPECT_EQ(item.Content, "milk\nbread\n");
  }

  WriteTextFile(FDir.Path() + "/mine", "milk\nbread\nbutter\n");
  EXPECT_EQ(ErrorOf([&] { CopyPathToLocation(FDir.Path() + "/mine", path); }), "");
  EXPECT_EQ(Service().KeptRevisions(id), std::vector<std::string>{theirs});

  // An overwrite the person chose compares the file they were asked about at
  // the write's own last look: a revision saved since the question is left.
  TCopyTargetRules chosen;
  chosen.Chosen = LocationSchemeFor(TLocationSchemeKind::lskGoogleDrive)->LookAt(path);
  Service().SaveRevision(id, "milk\ntea\n");
  EXPECT_NE(ErrorOf([&] {
              CopyPathToLocation(TLocation::Parse(FDir.Path() + "/mine"), TLocation::Parse(path), nullptr, chosen);
            }).find("changed after you chose to overwrite it; it was left as it is"),
            std::string::npos);
  for (const auto& item : Service().Children("root")) {
    if (item.Id == id) EXPECT_EQ(item.Content, "milk\ntea\n");
  }
}

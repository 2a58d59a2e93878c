#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/FileSystemProvider.h"

#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/Process.h"
#include "base/RunSteps.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "base/testsupport/TestSupport.h"

#include "EntryTestHelpers.h"
#include "ZipTestArchives.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <chrono>
#include <mutex>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

using tarvon::t3::entries::MessageOf;
using tarvon::t3::entries::Names;

TProcessResult RunTool(const std::string& program, const std::vector<std::string>& args, const std::string& dir = "") {
  TProcessOptions options;
  options.WorkingDir = dir;
  return RunProcess(program, args, options);
}

// Stored names of an archive, as unzip sees them.
std::vector<std::string> StoredNames(const std::string& zipFile) {
  std::vector<std::string> names = Split(Trim(RunTool("unzip", {"-Z1", zipFile}).StdOut), '\n');
  std::sort(names.begin(), names.end());
  return names;
}

// Writes an archive with exactly these stored names, bypassing every check of
// our own writer (the way a hostile archive is made).
void WriteRawArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, data] : entries) {
    char* copy = static_cast<char*>(std::malloc(data.size() + 1));
    std::memcpy(copy, data.data(), data.size());
    zip_source_t* source = zip_source_buffer(archive, copy, data.size(), 1);
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, 0), 0) << name;
  }
  ASSERT_EQ(zip_close(archive), 0);
}

// Compression method of one stored entry.
int MethodOf(const std::string& path, const std::string& name) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  zip_stat_t info;
  zip_stat_init(&info);
  zip_stat(archive, name.c_str(), 0, &info);
  const int method = info.comp_method;
  zip_discard(archive);
  return method;
}

class ArchiveLocationsTest : public ::testing::Test {
protected:
  test::TTempDir FDir;
  test::TScopedEnvironment FEnv{{{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", FDir / "tmp"}}};
  std::string D(const std::string& name) const { return FDir / name; }
  void SetUp() override { ForceDirectories(D("tmp")); }
  std::string Z(const std::string& zip, const std::string& inner) const { return BuildArchiveVirtualPath(D(zip), inner); }
};

}  // namespace

TEST_F(ArchiveLocationsTest, ListsFoldersOfArchivesMadeByZipAndBsdtar) {
  ForceDirectories(D("in/a/b"));
  ForceDirectories(D("in/docs"));
  test::WriteTextFile(D("in/a/b/c.txt"), "c");
  test::WriteTextFile(D("in/docs/readme.txt"), "read me");
  test::WriteTextFile(D("in/README"), "file");
  ForceDirectories(D("in/readme"));
  test::WriteTextFile(D("in/readme/x.txt"), "x");
  // zip -D stores no folder entries: a and a/b exist only as paths of c.txt.
  ASSERT_EQ(RunTool("zip", {"-q", "-r", "-D", D("zip-made.zip"), "a"}, D("in")).ExitCode, 0);
  ASSERT_EQ(RunTool("zip", {"-q", "-r", D("zip-made.zip"), "docs", "README", "readme"}, D("in")).ExitCode, 0);
  ASSERT_EQ(RunTool("bsdtar", {"-a", "-cf", D("tar-made.zip"), "a", "docs", "README", "readme"}, D("in")).ExitCode, 0);
  ASSERT_TRUE(CreateZipFromPaths({D("in/a"), D("in/docs"), D("in/README"), D("in/readme")}, D("ours.zip")));

  for (const char* zip : {"zip-made.zip", "tar-made.zip", "ours.zip"}) {
    SCOPED_TRACE(zip);
    const TFileEntryArray root = ListDirectoryEntries(D(zip));
    // README (a file) and readme/ (a folder) merge into one folder.
    EXPECT_EQ(Names(root), (std::vector<std::string>{"..", "a", "docs", "README"}));
    EXPECT_EQ(root[0].FullPath, FDir.Path());  // the root links up to the archive's folder
    EXPECT_EQ(root[0].Id, Z(zip, "") + "/..");
    EXPECT_TRUE(root[0].Flags.empty());
    for (std::size_t i = 1; i < root.size(); ++i) {
      EXPECT_EQ(root[i].Flags, TStringArray{"zip"});
      EXPECT_EQ(root[i].Kind, TItemKind::ikFolder);
      EXPECT_EQ(root[i].SizeText, "--");
    }
    EXPECT_EQ(root[1].Id, Z(zip, "a"));
    EXPECT_EQ(Names(ListDirectoryEntries(Z(zip, "a"))), (std::vector<std::string>{"..", "b"}));
    const TFileEntryArray b = ListDirectoryEntries(Z(zip, "A/B"));  // inner paths ignore case
    ASSERT_EQ(Names(b), (std::vector<std::string>{"..", "c.txt"}));
    EXPECT_EQ(b[0].FullPath, Z(zip, "A"));
    EXPECT_EQ(b[1].Kind, TItemKind::ikFile);
    EXPECT_EQ(b[1].SizeBytes, 1);
    EXPECT_EQ(b[1].SizeText, "1 B");
    EXPECT_FALSE(b[1].CanEnter);
    EXPECT_EQ(b[1].ModifiedAt.size(), 16u);
    const TFileEntryArray docs = ListDirectoryEntries(Z(zip, "docs"));
    EXPECT_EQ(Names(docs), (std::vector<std::string>{"..", "readme.txt"}));
  }
  EXPECT_NE(MessageOf([&] { ListDirectoryEntries(Z("missing.zip", "")); }), "");
  test::WriteTextFile(D("fake.zip"), "not a zip");
  EXPECT_NE(MessageOf([&] { ListDirectoryEntries(Z("fake.zip", "")); }).find("fake.zip"), std::string::npos);
}

TEST_F(ArchiveLocationsTest, ExtractsEntriesAndFolders) {
  ForceDirectories(D("in/docs/sub"));
  test::WriteTextFile(D("in/docs/readme.txt"), "read me");
  test::WriteTextFile(D("in/docs/sub/deep.txt"), "deep");
  test::WriteTextFile(D("in/top.txt"), "top");
  ASSERT_EQ(RunTool("zip", {"-q", "-r", "-D", D("a.zip"), "docs", "top.txt"}, D("in")).ExitCode, 0);

  std::string extracted, root;
  ASSERT_TRUE(ExtractArchiveEntryToTemp(Z("a.zip", "top.txt"), extracted, &root));
  EXPECT_EQ(test::ReadTextFile(extracted), "top");
  EXPECT_TRUE(StartsWith(ExtractFileName(root), "Tarvon3Zip-"));
  EXPECT_EQ(ExtractFileDir(root), BulkTempDir());
  SafeRemoveTree(root);

  // A folder without an entry of its own, named in another letter case.
  ASSERT_TRUE(ExtractArchiveEntryToTemp(Z("a.zip", "DOCS"), extracted, &root));
  EXPECT_EQ(extracted, root + "/DOCS");
  EXPECT_EQ(test::ReadTextFile(extracted + "/readme.txt"), "read me");
  EXPECT_EQ(test::ReadTextFile(extracted + "/sub/deep.txt"), "deep");
  SafeRemoveTree(root);

  extracted = "?";
  EXPECT_FALSE(ExtractArchiveEntryToTemp(Z("a.zip", "nothing.txt"), extracted));
  EXPECT_EQ(extracted, "");
  EXPECT_FALSE(ExtractArchiveEntryToTemp(Z("a.zip", ""), extracted));

  // Copying out of an archive goes through an extraction that is cleaned up afterwards.
  ASSERT_TRUE(CopyPathToLocation(Z("a.zip", "docs"), D("out/docs")));
  EXPECT_EQ(RunTool("diff", {"-r", D("in/docs"), D("out/docs")}).ExitCode, 0);
  DIR* tmp = ::opendir(BulkTempDir().c_str());
  int leftovers = 0;
  while (dirent* d = ::readdir(tmp)) leftovers += StartsWith(d->d_name, "Tarvon3Zip-") ? 1 : 0;
  ::closedir(tmp);
  EXPECT_EQ(leftovers, 0);
}

TEST_F(ArchiveLocationsTest, AFileCopiedOutOfAnArchiveTakesTheModeItStores) {
  test::WriteTextFile(D("in/run.sh"), "#!/bin/sh\n");
  test::WriteTextFile(D("in/notes.txt"), "notes");
  ::chmod(D("in/run.sh").c_str(), 0750);
  ::chmod(D("in/notes.txt").c_str(), 0640);
  ASSERT_EQ(RunTool("zip", {"-q", D("unix.zip"), "run.sh", "notes.txt"}, D("in")).ExitCode, 0);
  WriteRawArchive(D("plain.zip"), {{"plain.txt", "no Unix mode stored"}});
  {  // as a Windows tool writes it: MS-DOS attributes, no Unix mode
    int error = 0;
    zip_t* archive = zip_open(D("plain.zip").c_str(), 0, &error);
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(zip_file_set_external_attributes(archive, 0, 0, ZIP_OPSYS_DOS, 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
  }

  const mode_t umaskNow = ::umask(027);
  struct TRow {
    std::string Source;
    unsigned Mode;
  };
  const TRow rows[] = {
      {Z("unix.zip", "run.sh"), 0750},
      {Z("unix.zip", "notes.txt"), 0640},
      {Z("plain.zip", "plain.txt"), 0640},  // a new file under the umask 027
  };
  for (const TRow& row : rows) {
    const std::string target = D("out/" + ExtractFileName(row.Source.substr(row.Source.rfind(':') + 1)));
    ASSERT_TRUE(CopyPathToLocation(row.Source, target)) << row.Source;
    EXPECT_EQ(test::FileModeBits(target), row.Mode) << row.Source;
  }
  ::umask(umaskNow);
}

// Each folder is stored with its mode and time, an empty one too, whichever
// writer packs it, and comes back with them when it is copied out again.
TEST_F(ArchiveLocationsTest, FoldersComeBackWithTheirModesAndTimes) {
  struct TFolder {
    std::string Path;
    mode_t Mode;
    std::time_t Time;  // even: the format keeps two-second steps
  };
  const std::vector<TFolder> folders = {
      {"top", 0750, 1700000000},       {"top/private", 0700, 1700000102}, {"top/empty", 0755, 1700000204},
      {"top/a", 0711, 1700000306},     {"top/a/b", 0705, 1700000408},     {"top/readonly", 0555, 1700000510},
  };
  for (const TFolder& folder : folders) ForceDirectories(D("in/" + folder.Path));
  test::WriteTextFile(D("in/top/plain.txt"), "plain");
  test::WriteTextFile(D("in/top/private/secret.txt"), "secret");
  test::WriteTextFile(D("in/top/a/b/c.txt"), "c");
  test::WriteTextFile(D("in/top/readonly/kept.txt"), "kept");
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    ASSERT_EQ(::chmod(D("in/" + folder->Path).c_str(), folder->Mode), 0);
    const timespec times[2] = {{folder->Time, 0}, {folder->Time, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, D("in/" + folder->Path).c_str(), times, 0), 0);
  }
  struct TWriter {
    const char* Name;
    std::function<void(const std::string& zip)> Pack;
  };
  const TWriter writers[] = {
      {"pack", [&](const std::string& zip) { ASSERT_TRUE(CreateZipFromPaths({D("in/top")}, zip)); }},
      {"copy-into", [&](const std::string& zip) { AddPathToArchive(D("in/top"), zip, "top"); }},
      {"rebuild", [&](const std::string& zip) { ASSERT_TRUE(RebuildZipFromDirectory(D("in"), zip)); }},
  };
  for (const TWriter& writer : writers) {
    const std::string zip = std::string(writer.Name) + ".zip";
    writer.Pack(D(zip));
    EXPECT_EQ(StoredNames(D(zip)), (std::vector<std::string>{"top/", "top/a/", "top/a/b/", "top/a/b/c.txt",
                                                             "top/empty/", "top/plain.txt", "top/private/",
                                                             "top/private/secret.txt", "top/readonly/",
                                                             "top/readonly/kept.txt"}))
        << writer.Name;
    const std::string out = D(std::string("out-") + writer.Name);
    ASSERT_TRUE(CopyPathToLocation(Z(zip, "top"), out + "/top")) << writer.Name;
    for (const TFolder& folder : folders) {
      struct stat info {};
      ASSERT_EQ(::stat((out + "/" + folder.Path).c_str(), &info), 0) << writer.Name << " " << folder.Path;
      EXPECT_EQ(info.st_mode & 07777, folder.Mode) << writer.Name << " " << folder.Path;
      EXPECT_EQ(info.st_mtime, folder.Time) << writer.Name << " " << folder.Path;
    }
    EXPECT_EQ(test::ReadTextFile(out + "/top/readonly/kept.txt"), "kept");
    EXPECT_EQ(RunTool("diff", {"-r", D("in/top"), out + "/top"}).ExitCode, 0) << writer.Name;
  }
  // The extractions went with their read-only folders.
  DIR* tmp = ::opendir(BulkTempDir().c_str());
  int leftovers = 0;
  while (dirent* d = ::readdir(tmp)) leftovers += StartsWith(d->d_name, "Tarvon3Zip-") ? 1 : 0;
  ::closedir(tmp);
  EXPECT_EQ(leftovers, 0);
}

// Every shape of a stored name that would leave the extraction folder (a
// ".." segment, an absolute name, the same with "\" as separators, with empty
// and "." segments around) is listed, refused, in the folder its name starts
// in (an absolute name of any depth at the root: its folders are no folders
// of the archive, and a copy of one came out empty), and never written: opened or copied by itself it is refused by name, a
// copy of its folder counts and names it. Names of odd bytes stay ordinary
// names, and a safe entry that shares a refused one's last segment is itself.
// A name no file can take (a segment of 256 bytes) is left out of its
// folder's copy and named, where it failed the whole copy.
TEST_F(ArchiveLocationsTest, RefusedNamesAreListedNamedAndNeverWritten) {
  const std::vector<std::pair<std::string, std::string>> stored = {
      {"../../escape.txt", "evil"},      {"/abs-escape.txt", "evil"},        {"abs-escape.txt", "mine"},
      {"..\\..\\back.txt", "evil"},      {"./../dot.txt", "evil"},           {"../evil-dir/", ""},
      {"docs/../../evil2.txt", "evil"},  {"deep/a/../../../x.txt", "evil"},  {"//twice/../x", "evil"},
      {"docs/ok.txt", "ok"},             {"empty//seg///x.txt", "seg"},      {"odd/line\nbreak.txt", "1"},
      {"odd/\xff\xfe.bin", "2"},         {"odd/-rf", "3"},                   {"odd/ trail ", "4"},
      {"odd/{a,b}[1-2]\\x", "5"},       {"odd/" + std::string(255, 'n'), "6"},
      {"long/" + std::string(256, 'l'), "7"}, {"long/" + std::string(256, 'd') + "/in.txt", "8"}, {"long/ok.txt", "9"},
      {"/tmp/s/abs-escape.txt", "evil"}, {"\\tmp2\\s\\back.txt", "evil"},
  };
  WriteRawArchive(D("evil.zip"), stored);
  const struct {
    std::string Folder;
    std::vector<std::string> Listed, Refused;
  } listings[] = {
      {"", {"..", "deep", "docs", "empty", "long", "odd", "../evil-dir/", "abs-escape.txt", "../../escape.txt",
            "/abs-escape.txt", "..\\..\\back.txt", "./../dot.txt", "//twice/../x", "/tmp/s/abs-escape.txt",
            "\\tmp2\\s\\back.txt"},
       {"../../escape.txt", "/abs-escape.txt", "..\\..\\back.txt", "./../dot.txt", "../evil-dir/", "//twice/../x",
        "/tmp/s/abs-escape.txt", "\\tmp2\\s\\back.txt"}},
      {"docs", {"..", "docs/../../evil2.txt", "ok.txt"}, {"docs/../../evil2.txt"}},
      {"deep", {"..", "a"}, {}},
      {"deep/a", {"..", "deep/a/../../../x.txt"}, {"deep/a/../../../x.txt"}},
      {"odd", {"..", " trail ", "-rf", "{a,b}[1-2]", "line\nbreak.txt", std::string(255, 'n'), "\xff\xfe.bin"}, {}},
  };
  for (const auto& listing : listings) {
    SCOPED_TRACE("folder [" + listing.Folder + "]");
    const TFileEntryArray entries = ListDirectoryEntries(Z("evil.zip", listing.Folder));
    std::vector<std::string> names = Names(entries), refused;
    std::sort(names.begin() + 1, names.end());
    std::vector<std::string> listed = listing.Listed;
    std::sort(listed.begin() + 1, listed.end());
    EXPECT_EQ(names, listed);
    for (const TFileEntry& entry : entries) {
      if (std::find(entry.Flags.begin(), entry.Flags.end(), kRefusedEntryFlag) == entry.Flags.end()) continue;
      refused.push_back(entry.Name);
      EXPECT_EQ(entry.SizeText, "refused");
      EXPECT_FALSE(entry.CanEnter);
      EXPECT_EQ(RefusedArchiveEntryName(entry.FullPath), entry.Name);
    }
    std::vector<std::string> expected = listing.Refused;
    std::sort(refused.begin(), refused.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(refused, expected);
  }

  // Each row by itself: a refused one's extraction is refused by name, its
  // copy leaves it out and names it; a folder's copy names what it refused.
  const TFileEntryArray root = ListDirectoryEntries(Z("evil.zip", ""));
  ForceDirectories(D("out/in"));
  TTreeCopyResult all;
  for (const TFileEntry& entry : root) {
    if (entry.IsParentLink) continue;
    SCOPED_TRACE(entry.Name);
    std::string extracted;
    const std::string message = MessageOf([&] { ExtractArchiveEntryToTemp(entry.FullPath, extracted); });
    TTreeCopyResult one;
    EXPECT_TRUE(CopyPathToLocation(entry.FullPath, D("out/in/") + LeafName(entry.Name), &one));
    std::vector<std::string> named;
    if (!IsSafeArchiveEntryName(entry.Name)) {
      EXPECT_EQ(message, "The ZIP entry \"" + entry.Name + "\" in " + D("evil.zip") +
                             " is refused: its name leads out of the folder it would be extracted into, so nothing is "
                             "extracted from it.");
      named = {entry.Name};
    } else if (entry.Name == "docs" || entry.Name == "deep") {
      named = {entry.Name == "docs" ? "docs/../../evil2.txt" : "deep/a/../../../x.txt"};
    }
    EXPECT_EQ(one.EntriesRefusedNamed, named);
    EXPECT_EQ(one.EntriesRefused, named.size());
    // A name no file can take (a segment over 255 bytes) is left out of its
    // folder's copy and named; the rest of the folder comes out.
    const std::vector<std::string> leftOut =
        entry.Name == "long" ? std::vector<std::string>{"long/" + std::string(256, 'l'),
                                                         "long/" + std::string(256, 'd') + "/in.txt"}
                             : std::vector<std::string>{};
    EXPECT_EQ(one.EntriesLeftOutNamed, leftOut);
    EXPECT_EQ(one.EntriesLeftOut, leftOut.size());
    EXPECT_EQ(one.LinksLeftOut, 0u);
    all += one;
  }
  EXPECT_EQ(all.EntriesRefused, 10u);
  EXPECT_EQ(all.EntriesRefusedNamed.size(), TTreeCopyResult::kNamedLinks);
  EXPECT_EQ(test::LocalTreeListing(D("out")),
            (std::vector<std::string>{"in/", "in/abs-escape.txt=mine", "in/deep/", "in/docs/",
                                      "in/docs/ok.txt=ok", "in/empty/", "in/empty/seg/", "in/empty/seg/x.txt=seg",
                                      "in/long/", "in/long/ok.txt=9",
                                      "in/odd/", "in/odd/ trail =4", "in/odd/-rf=3", "in/odd/line\nbreak.txt=1",
                                      "in/odd/" + std::string(255, 'n') + "=6", "in/odd/{a,b}[1-2]/", "in/odd/{a,b}[1-2]/x=5",
                                      "in/odd/\xff\xfe.bin=2"}));
  for (const std::string& place : {PrivateTempDir(), ExtractFileDir(PrivateTempDir()), D("out"), D("out/in/deep"),
                                   FDir.Path(), ExtractFileDir(FDir.Path())})
    for (const char* name : {"escape.txt", "abs-escape.txt", "back.txt", "dot.txt", "evil-dir", "evil2.txt", "x.txt", "x"})
      if (place != D("out/in") || std::string(name) != "abs-escape.txt")
        EXPECT_FALSE(PathExists(place + "/" + name)) << place << "/" << name;

  // A typed inner path leading out is refused as before; one naming a
  // folder of an absolute name names nothing in the archive.
  std::string extracted;
  EXPECT_NE(MessageOf([&] { ExtractArchiveEntryToTemp(Z("evil.zip", "../evil.txt"), extracted); }).find("refused"),
            std::string::npos);
  for (const char* folder : {"tmp", "tmp/s", "tmp2", "twice"}) {
    EXPECT_FALSE(ExtractArchiveEntryToTemp(Z("evil.zip", folder), extracted)) << folder;
    EXPECT_EQ(extracted, "") << folder;
  }
}

TEST_F(ArchiveLocationsTest, CreatesArchivesThatUnzipAccepts) {
  ForceDirectories(D("Photos/2024"));
  ForceDirectories(D("Photos/empty"));
  test::WriteTextFile(D("a.txt"), "alpha");
  test::WriteTextFile(D("Photos/2024/p.jpg"), std::string(100000, 'p'));
  test::WriteTextFile(D("out.zip"), "old archive");
  ASSERT_TRUE(CreateZipFromPaths({D("a.txt"), D("Photos/")}, D("out.zip"), LocalItemIdentity(D("out.zip"))));
  EXPECT_FALSE(PathExists(D("out.tmpzip")));
  const TProcessResult check = RunTool("unzip", {"-t", D("out.zip")});
  EXPECT_EQ(check.ExitCode, 0) << check.StdOut;
  EXPECT_EQ(StoredNames(D("out.zip")),
            (std::vector<std::string>{"Photos/", "Photos/2024/", "Photos/2024/p.jpg", "Photos/empty/", "a.txt"}));
  ASSERT_EQ(RunTool("unzip", {"-q", D("out.zip"), "-d", D("unpacked")}).ExitCode, 0);
  EXPECT_EQ(test::ReadTextFile(D("unpacked/Photos/2024/p.jpg")), std::string(100000, 'p'));

  // Failures name their cause and leave an existing archive untouched.
  const std::string before = test::ReadTextFile(D("out.zip"));
  EXPECT_EQ(MessageOf([&] { CreateZipFromPaths({D("a.txt"), D("gone.txt")}, D("out.zip")); }),
            "The source path \"" + D("gone.txt") + "\" does not exist.");
  EXPECT_EQ(MessageOf([&] { CreateZipFromPaths({}, D("out.zip")); }), "No files or folders were provided for ZIP creation.");
  EXPECT_EQ(MessageOf([&] { CreateZipFromPaths({D("a.txt")}, "x.zip"); }),
            "The ZIP target path \"x.zip\" is not in a valid directory.");
  ForceDirectories(D("other"));
  test::WriteTextFile(D("other/a.txt"), "other");
  EXPECT_EQ(MessageOf([&] { CreateZipFromPaths({D("a.txt"), D("other/a.txt")}, D("out.zip")); }),
            "The ZIP archive already holds an entry named \"a.txt\".");
  EXPECT_EQ(test::ReadTextFile(D("out.zip")), before);
  EXPECT_FALSE(PathExists(D("out.tmpzip")));
}

// Names that are not UTF-8 go into new archives and into archives updated in
// place as their bytes (without the UTF-8 flag) and come back out exactly, as
// do the other hard names ("\\" is a separator inside an archive).
TEST_F(ArchiveLocationsTest, EveryNameIsStoredAndReadBackByItsBytes) {
  const std::vector<std::string> names = {"bad\xe9.txt", "-rf", "line\nbreak", std::string(255, 'L'),
                                          "caf\xc3\xa9.txt", "sub\xff/r\xe9sum\xe9.doc"};
  for (const std::string& name : names) test::WriteTextFile(D("p/") + name, "bytes of " + name);
  ASSERT_TRUE(CreateZipFromPaths({D("p")}, D("p.zip")));
  EXPECT_EQ(RunTool("unzip", {"-tq", D("p.zip")}).ExitCode, 0);
  ASSERT_TRUE(CopyPathToLocation(Z("p.zip", "p"), D("back/p")));
  EXPECT_EQ(test::LocalTreeListing(D("back/p")), test::LocalTreeListing(D("p")));
  std::vector<std::string> listed;
  for (const TFileEntry& entry : BuildArchiveEntries(D("p.zip"), "p")) listed.push_back(entry.Name);
  EXPECT_NE(std::find(listed.begin(), listed.end(), "bad\xe9.txt"), listed.end());
  // Into an existing archive (libzip updates it in place), and out again.
  ASSERT_TRUE(CopyPathToLocation(D("p/bad\xe9.txt"), Z("p.zip", "more/n\xe9w.txt")));
  ASSERT_TRUE(CopyPathToLocation(Z("p.zip", "more/n\xe9w.txt"), D("one/n\xe9w.txt")));
  EXPECT_EQ(test::ReadTextFile(D("one/n\xe9w.txt")), "bytes of bad\xe9.txt");
  ASSERT_TRUE(CopyPathToLocation(Z("p.zip", "p"), D("again/p")));
  EXPECT_EQ(test::LocalTreeListing(D("again/p")), test::LocalTreeListing(D("p")));
}

// Entries whose names differ only in letter case list as one row, and a copy
// brings each of them: the row's own name as it is, its twin beside it under
// a numbered name, never one over the other.
TEST_F(ArchiveLocationsTest, CaseTwinsAreAllCopiedOut) {
  WriteRawArchive(D("twins.zip"), {{"a.txt", "lower"}, {"A.txt", "UPPER"}, {"d/x", "dx"}, {"D/x", "DX"}});
  std::vector<std::string> rows;
  for (const TFileEntry& entry : BuildArchiveEntries(D("twins.zip"), "")) rows.push_back(entry.Name);
  EXPECT_EQ(rows.size(), 3u);  // "..", one a.txt, one d
  ForceDirectories(D("out"));
  ASSERT_TRUE(CopyPathToLocation(Z("twins.zip", "a.txt"), D("out/a.txt")));
  EXPECT_EQ(test::LocalTreeListing(D("out")), (std::vector<std::string>{"a (2).txt=UPPER", "a.txt=lower"}));
  ASSERT_TRUE(CopyPathToLocation(Z("twins.zip", "A.txt"), D("upper/A.txt")));
  EXPECT_EQ(test::LocalTreeListing(D("upper")), (std::vector<std::string>{"A (2).txt=lower", "A.txt=UPPER"}));
  ASSERT_TRUE(CopyPathToLocation(Z("twins.zip", "d"), D("folder/d")));
  EXPECT_EQ(test::LocalTreeListing(D("folder")), (std::vector<std::string>{"d/", "d/x (2)=DX", "d/x=dx"}));
}

TEST_F(ArchiveLocationsTest, NewArchivesHoldWhatLibzipWouldWrite) {
  ForceDirectories(D("tree/Grüße/tief"));
  ForceDirectories(D("tree/empty"));
  ForceDirectories(D("tree/docs"));
  test::WriteTextFile(D("tree/Grüße/tief/ö.txt"), "umlaut");
  test::WriteTextFile(D("tree/docs/empty.txt"), "");
  test::WriteTextFile(D("tree/docs/private.txt"), std::string(20000, 'p'));
  ::chmod(D("tree/docs/private.txt").c_str(), 0600);
  for (int i = 0; i < 30; ++i) test::WriteTextFile(D("tree/docs/f" + std::to_string(i)), std::string(i * 100, 'a' + i % 26));
  // Adding to a missing archive goes through libzip: the same walk, written by libzip.
  AddPathToArchive(D("tree"), D("libzip.zip"), "tree");
  ASSERT_TRUE(CreateZipFromPaths({D("tree")}, D("ours.zip")));
  EXPECT_TRUE(test::ReadTextFile(D("ours.zip")) == test::ReadTextFile(D("libzip.zip")));

  const TProcessResult check = RunTool("unzip", {"-t", D("ours.zip")});
  EXPECT_EQ(check.ExitCode, 0) << check.StdOut;
  const TProcessResult listing = RunTool("bsdtar", {"-tf", D("ours.zip")});
  ASSERT_EQ(listing.ExitCode, 0) << listing.StdErr;
  std::vector<std::string> names = Split(Trim(listing.StdOut), '\n');
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, StoredNames(D("ours.zip")));
  EXPECT_EQ(names.size(), 38u);  // 33 files and 5 folders, each folder an entry of its own
  for (const char* folder : {"tree/", "tree/Grüße/", "tree/Grüße/tief/", "tree/docs/", "tree/empty/"})
    EXPECT_TRUE(std::find(names.begin(), names.end(), folder) != names.end()) << folder;
  EXPECT_TRUE(std::find(names.begin(), names.end(), "tree/Grüße/tief/ö.txt") != names.end());
  ASSERT_EQ(RunTool("unzip", {"-q", D("ours.zip"), "-d", D("unpacked")}).ExitCode, 0);
  EXPECT_EQ(RunTool("diff", {"-r", D("tree"), D("unpacked/tree")}).ExitCode, 0);
}

TEST_F(ArchiveLocationsTest, FailedCreationLeavesTheOldArchive) {
  ForceDirectories(D("src/locked"));
  test::WriteTextFile(D("src/locked/secret.txt"), "s");
  test::WriteTextFile(D("src/open.txt"), "o");
  ASSERT_TRUE(CreateZipFromPaths({D("src/open.txt")}, D("out.zip")));
  const std::string before = test::ReadTextFile(D("out.zip"));
  const auto createAsNobody = [&](const std::vector<std::string>& sources) {
    std::string message;
    // Root reads every folder; a thread with an unprivileged file-system
    // identity meets the permission the way a person would.
    std::thread([&] {
      if (::geteuid() == 0) ::setfsuid(65534);
      message = MessageOf([&] { CreateZipFromPaths(sources, D("out.zip")); });
      if (::geteuid() == 0) ::setfsuid(0);
    }).join();
    return message;
  };
  for (const std::string& path : {FDir.Path(), D("src"), D("src/locked")}) ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(D("out.zip").c_str(), 0666), 0);

  ASSERT_EQ(::chmod(D("src/locked").c_str(), 0), 0);
  EXPECT_EQ(createAsNobody({D("src")}), "Cannot open folder " + D("src/locked") + ": Permission denied");
  ASSERT_EQ(::chmod(D("src/locked").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(D("src/locked/secret.txt").c_str(), 0), 0);
  EXPECT_EQ(createAsNobody({D("src")}), "Cannot read " + D("src/locked/secret.txt") + ": Permission denied");
  ASSERT_EQ(::chmod(D("src/locked/secret.txt").c_str(), 0644), 0);

  EXPECT_EQ(test::ReadTextFile(D("out.zip")), before);
  EXPECT_FALSE(PathExists(D("out.tmpzip")));
}

TEST_F(ArchiveLocationsTest, CreatorsOfOneArchiveTakeTurns) {
  ForceDirectories(D("one"));
  ForceDirectories(D("two"));
  for (int i = 0; i < 20; ++i) {
    test::WriteTextFile(D("one/f" + std::to_string(i)), std::string(1000, 'o'));
    test::WriteTextFile(D("two/g" + std::to_string(i)), std::string(1000, 't'));
  }
  std::vector<std::string> failures;
  std::mutex failuresLock;
  std::vector<std::thread> creators;
  for (const char* source : {"one", "two"})
    creators.emplace_back([&, source] {
      for (int round = 0; round < 5; ++round) {
        // Each replaces the archive it saw; one the other wrote meanwhile stays.
        const std::string message =
            MessageOf([&] { CreateZipFromPaths({D(source)}, D("shared.zip"), LocalItemIdentity(D("shared.zip"))); });
        std::lock_guard<std::mutex> guard(failuresLock);
        if (!message.empty() && message.find("changed after you chose to overwrite it") == std::string::npos &&
            message.find("The target already exists") == std::string::npos)
          failures.push_back(message);
      }
    });
  for (std::thread& creator : creators) creator.join();
  EXPECT_TRUE(failures.empty()) << Join(failures, "\n");
  EXPECT_EQ(RunTool("unzip", {"-t", D("shared.zip")}).ExitCode, 0);
  EXPECT_EQ(StoredNames(D("shared.zip")).size(), 21u);  // one folder and its 20 files, never a mix of two
  EXPECT_FALSE(PathExists(D("shared.tmpzip")));
}

TEST_F(ArchiveLocationsTest, CopiesIntoAnArchiveUpdateItInPlace) {
  ForceDirectories(D("in/Docs"));
  test::WriteTextFile(D("in/Docs/keep.txt"), std::string(5000, 'k'));
  test::WriteTextFile(D("in/Docs/change.txt"), "old");
  // Stored without compression: an entry copied as it is stays stored.
  ASSERT_EQ(RunTool("zip", {"-q", "-0", "-r", D("a.zip"), "Docs"}, D("in")).ExitCode, 0);
  ASSERT_EQ(MethodOf(D("a.zip"), "Docs/keep.txt"), ZIP_CM_STORE);

  test::WriteTextFile(D("new.txt"), "new");
  test::WriteTextFile(D("change.txt"), "new content");
  ForceDirectories(D("folder/inner"));
  test::WriteTextFile(D("folder/inner/f.txt"), "f");
  ASSERT_TRUE(CopyPathToLocation(D("new.txt"), Z("a.zip", "docs/new.txt")));
  ASSERT_TRUE(CopyPathToLocation(D("change.txt"), Z("a.zip", "DOCS/CHANGE.TXT")));
  ASSERT_TRUE(CopyPathToLocation(D("folder"), Z("a.zip", "docs/folder")));
  EXPECT_EQ(RunTool("unzip", {"-t", D("a.zip")}).ExitCode, 0);
  // New names take the folder's stored spelling; a replaced entry keeps its name.
  EXPECT_EQ(StoredNames(D("a.zip")),
            (std::vector<std::string>{"Docs/", "Docs/change.txt", "Docs/folder/", "Docs/folder/inner/",
                                      "Docs/folder/inner/f.txt", "Docs/keep.txt", "Docs/new.txt"}));
  EXPECT_EQ(MethodOf(D("a.zip"), "Docs/keep.txt"), ZIP_CM_STORE);
  std::string extracted, root;
  ASSERT_TRUE(ExtractArchiveEntryToTemp(Z("a.zip", "Docs/change.txt"), extracted, &root));
  EXPECT_EQ(test::ReadTextFile(extracted), "new content");
  SafeRemoveTree(root);

  // A failed update leaves the archive as it was.
  const std::string before = test::ReadTextFile(D("a.zip"));
  EXPECT_NE(MessageOf([&] { CopyPathToLocation(D("gone.txt"), Z("a.zip", "Docs/gone.txt")); }), "");
  EXPECT_EQ(test::ReadTextFile(D("a.zip")), before);

  // Copying into an archive that does not exist yet creates it.
  ASSERT_TRUE(CopyPathToLocation(D("new.txt"), Z("fresh.zip", "sub/new.txt")));
  EXPECT_EQ(StoredNames(D("fresh.zip")), std::vector<std::string>{"sub/new.txt"});
  ASSERT_TRUE(ReplaceArchiveEntryFromFile(Z("fresh.zip", "sub/new.txt"), D("change.txt")));
  ASSERT_TRUE(ExtractArchiveEntryToTemp(Z("fresh.zip", "sub/new.txt"), extracted, &root));
  EXPECT_EQ(test::ReadTextFile(extracted), "new content");
  SafeRemoveTree(root);
}

TEST_F(ArchiveLocationsTest, TwoWritersOfOneArchiveTakeTurns) {
  ASSERT_TRUE(CreateZipFromPaths({"/etc/hostname"}, D("shared.zip")));
  constexpr int kFiles = 12;
  for (int i = 0; i < kFiles; ++i) test::WriteTextFile(D("f" + std::to_string(i) + ".txt"), std::to_string(i));
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w)
    writers.emplace_back([&, w] {
      for (int i = w; i < kFiles; i += 2) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        CopyPathToLocation(D(name), Z("shared.zip", name));
      }
    });
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(StoredNames(D("shared.zip")).size(), static_cast<std::size_t>(kFiles + 1));  // none lost
  EXPECT_EQ(RunTool("unzip", {"-t", D("shared.zip")}).ExitCode, 0);
}

// Two programs copying into one archive: the second waits for the first's
// commit and adds to what it wrote, where it used to write its own copy of
// the old archive, which the first then replaced (or the other way round).
TEST_F(ArchiveLocationsTest, TwoProgramsWritingOneArchiveKeepBothEntries) {
  test::WriteTextFile(D("keep.txt"), "keep");
  ASSERT_TRUE(CopyPathToLocation(D("keep.txt"), Z("z2.zip", "keep.txt")));
  std::string big(24 << 20, '\0');
  std::uint32_t seed = 7;
  for (char& c : big) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  test::WriteTextFile(D("bigA.bin"), big);
  test::WriteTextFile(D("smallB.txt"), "small");
  const auto commitUnderWay = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(FDir.Path()))
      if (StartsWith(entry.path().filename().string(), ".z2.zip.part-")) return true;
    return false;
  };
  const pid_t first = test::StartChild([&] { return CopyPathToLocation(D("bigA.bin"), Z("z2.zip", "bigA.bin")) ? 0 : 1; });
  // Frozen while it writes its new archive, which is not yet under the name.
  ASSERT_TRUE(test::StopChildWhen(first, commitUnderWay));
  const pid_t second =
      test::StartChild([&] { return CopyPathToLocation(D("smallB.txt"), Z("z2.zip", "smallB.txt")) ? 0 : 1; });
  // The second has either finished on its own or waits for a lock (a waiter
  // is listed with "->" in /proc/locks).
  const auto secondWaitsOrEnded = [&] {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(second), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == second)
      return true;
    for (const std::string& line : Split(test::ReadTextFile("/proc/locks"), '\n'))
      if (line.find("->") != std::string::npos && line.find(" " + std::to_string(second) + " ") != std::string::npos)
        return true;
    return false;
  };
  test::WaitUntil(secondWaitsOrEnded);
  test::ContinueChild(first);
  EXPECT_EQ(test::WaitProgram(first), 0);
  EXPECT_EQ(test::WaitProgram(second), 0);
  EXPECT_EQ(StoredNames(D("z2.zip")), (std::vector<std::string>{"bigA.bin", "keep.txt", "smallB.txt"}));
  EXPECT_EQ(RunTool("unzip", {"-t", D("z2.zip")}).ExitCode, 0);
}

// An entry larger than the private runtime folder can hold is copied out:
// it is staged beside its target, on the target's file system, and nothing
// of the stage stays.
TEST_F(ArchiveLocationsTest, AnEntryLargerThanTheRuntimeFolderIsCopiedOut) {
  test::TOtherFileSystemDir runtime(FDir.Path(), 1 << 20);
  ASSERT_FALSE(runtime.Path().empty()) << runtime.Problem();
  const test::TScopedEnvironment small("XDG_RUNTIME_DIR", runtime.Path());
  std::string big(4 << 20, '\0');
  std::uint32_t seed = 11;
  for (char& c : big) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  test::WriteTextFile(D("in/big.bin"), big);
  ASSERT_EQ(RunTool("zip", {"-q", "-r", D("big.zip"), "big.bin"}, D("in")).ExitCode, 0);
  ForceDirectories(D("out"));
  EXPECT_EQ(MessageOf([&] { ASSERT_TRUE(CopyPathToLocation(Z("big.zip", "big.bin"), D("out/big.bin"))); }), "");
  EXPECT_EQ(test::ReadTextFile(D("out/big.bin")), big);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(D("out"))) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"big.bin"});
}

TEST_F(ArchiveLocationsTest, RebuildHoldsExactlyTheFolder) {
  ForceDirectories(D("stage/sub"));
  ForceDirectories(D("stage/empty"));
  test::WriteTextFile(D("stage/sub/x.txt"), "x");
  ASSERT_TRUE(CreateZipFromPaths({D("stage/sub")}, D("r.zip")));
  test::WriteTextFile(D("stage/top.txt"), "t");
  ASSERT_TRUE(RebuildZipFromDirectory(D("stage"), D("r.zip")));
  EXPECT_EQ(StoredNames(D("r.zip")), (std::vector<std::string>{"empty/", "sub/", "sub/x.txt", "top.txt"}));
  ForceDirectories(D("nothing"));
  ASSERT_TRUE(RebuildZipFromDirectory(D("nothing"), D("r.zip")));
  EXPECT_EQ(Names(ListDirectoryEntries(D("r.zip"))), std::vector<std::string>{".."});
  EXPECT_FALSE(RebuildZipFromDirectory(D("missing"), D("r.zip")));
}

TEST(ArchiveChildListTest, MergesByNameIgnoringCase) {
  TArchiveChildList children;
  EXPECT_EQ(children.Add("README", "README", false, 10, 100), 0);
  EXPECT_EQ(children.Add("docs", "docs", true, -1, 50), 1);
  EXPECT_EQ(children.Add("readme", "readme", true, -1, 200), 0);  // a folder of the same name wins
  EXPECT_EQ(children.Add("Docs", "Docs", false, 5, 0), 1);       // no time: the old one stays
  ASSERT_EQ(children.Children().size(), 2u);
  EXPECT_TRUE(children.Children()[0].IsDirectory);
  EXPECT_EQ(children.Children()[0].Size, -1);
  EXPECT_EQ(children.Children()[0].ModifiedAt, 200);
  EXPECT_EQ(children.Children()[0].Name, "README");
  EXPECT_TRUE(children.Children()[1].IsDirectory);
  EXPECT_EQ(children.Children()[1].ModifiedAt, 50);
}

using tarvon::t3::ziptest::WriteUnixArchive;

// Link entries come out as links with their text, alone or inside a copied
// folder; never as regular files open to everyone. An entry whose path leads
// through a link entry is never written where the link points.
TEST_F(ArchiveLocationsTest, LinkEntriesComeOutAsLinksAndNothingIsWrittenThroughThem) {
  WriteUnixArchive(D("links.zip"), {{"docs/sl", "/etc/passwd", 0120777},
                                    {"docs/rel", "real.txt", 0120777},
                                    {"docs/real.txt", "real", 0100640}});
  ASSERT_TRUE(CopyPathToLocation(Z("links.zip", "docs"), D("out/docs")));
  ASSERT_TRUE(CopyPathToLocation(Z("links.zip", "docs/sl"), D("out/sl")));
  std::string text;
  for (const auto& [path, expected] : std::vector<std::pair<std::string, std::string>>{
           {"out/docs/sl", "/etc/passwd"}, {"out/docs/rel", "real.txt"}, {"out/sl", "/etc/passwd"}}) {
    ASSERT_TRUE(ReadLinkText(D(path), text)) << path;
    EXPECT_EQ(text, expected) << path;
  }
  struct stat st {};
  ASSERT_EQ(::lstat(D("out/docs/real.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  ForceDirectories(D("victim"));
  // A link entry that other entries use as their folder is left out (and
  // counted): they come out into a real folder of its name.
  WriteUnixArchive(D("through.zip"), {{"d/sl", D("victim"), 0120777}, {"d/sl/evil.txt", "evil", 0100644}});
  TTreeCopyResult tally;
  EXPECT_TRUE(CopyPathToLocation(Z("through.zip", "d"), D("out/d"), &tally));
  EXPECT_EQ(tally.LinksLeftOut, 1u);
  EXPECT_FALSE(PathExists(D("victim/evil.txt")));
  ASSERT_EQ(::lstat(D("out/d/sl").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A folder holding links, packed into a new archive or copied into an
// existing one: each link is an entry holding its text, never what it
// points to, and comes out as a link again.
TEST_F(ArchiveLocationsTest, LinksArePackedAsLinkEntries) {
  test::WriteTextFile(D("outside/secret.txt"), "secret");
  test::WriteTextFile(D("tree/real.txt"), "real");
  const std::vector<std::pair<std::string, std::string>> links = {
      {"out.txt", "../outside/secret.txt"}, {"outdir", "../outside"}, {"dangling", "nowhere"}, {"rel.txt", "real.txt"},
      {"abs", "/etc"}, {"up", ".."}, {"self", "."}, {"loop", "loop"}, {"l\xe9nk", "real.txt"}};
  for (const auto& [name, text] : links) ASSERT_EQ(::symlink(text.c_str(), D("tree/" + name).c_str()), 0);
  ASSERT_TRUE(CreateZipFromPaths({D("tree")}, D("new.zip")));
  WriteRawArchive(D("old.zip"), {{"keep.txt", "keep"}});
  ASSERT_TRUE(CopyPathToLocation(D("tree"), Z("old.zip", "tree")));
  for (const std::string zip : {"new.zip", "old.zip"}) {
    SCOPED_TRACE(zip);
    for (const std::string& name : StoredNames(D(zip))) EXPECT_EQ(name.find("secret"), std::string::npos) << name;
    const std::string out = D("out-" + zip);
    ASSERT_TRUE(CopyPathToLocation(Z(zip, "tree"), out));
    std::string text;
    for (const auto& [name, expected] : links) {
      ASSERT_TRUE(ReadLinkText(out + "/" + name, text)) << name;
      EXPECT_EQ(text, expected) << name;
    }
    EXPECT_EQ(test::ReadTextFile(out + "/real.txt"), "real");
  }
}

// Beside each writer of an archive, a person's files named like every
// working name an archive writer has used stay as they were, the file being
// packed included (a file named like the pack's temporary packs as any
// other), and no working folder of the writer is left behind.
TEST_F(ArchiveLocationsTest, WritersLeaveAPersonsFilesOfTheirWorkingNamesAlone) {
  const std::vector<std::string> persons = {
      "thesis.tmpzip", ".thesis.zip.tarvon-update", ".thesis.zip.tarvon-update-Ab12Cd", "thesis.zip.Ab12Cd",
      ".tarvon-zip-pack-Ab12Cd/owner", ".tarvon-zip-pack-Ef34Gh", ".tarvon-zip-stage-Ab12Cd/owner",
      "thesis.tmpzip-Ab12Cd", ".thesis.zip.part-Ab12Cd", "thesis.zip.201224", "thesis.zip.backup"};
  struct TWriter {
    const char* Name;
    std::function<void(const std::string& folder)> Write;
  };
  const TWriter writers[] = {
      {"pack", [&](const std::string& folder) { ASSERT_TRUE(CreateZipFromPaths({folder + "/thesis.tmpzip"}, folder + "/thesis.zip")); }},
      {"patch", [&](const std::string& folder) { ASSERT_TRUE(CreateZipFromItems({{folder + "/thesis.tmpzip", "p/thesis.tmpzip"}}, folder + "/thesis.zip", true)); }},
      {"rebuild", [&](const std::string& folder) { ASSERT_TRUE(RebuildZipFromDirectory(folder, folder + "/thesis.zip")); }},
      {"copy-into", [&](const std::string& folder) { AddPathToArchive(folder + "/thesis.tmpzip", folder + "/thesis.zip", "thesis.tmpzip"); }},
  };
  for (const TWriter& writer : writers) {
    SCOPED_TRACE(writer.Name);
    const std::string folder = D(writer.Name);
    for (const std::string& name : persons) test::WriteTextFile(folder + "/" + name, "a person's " + name);
    const std::vector<std::string> before = test::LocalTreeListing(folder);
    writer.Write(folder);
    std::vector<std::string> after = test::LocalTreeListing(folder);
    after.erase(std::remove(after.begin(), after.end(), "thesis.zip=" + test::ReadTextFile(folder + "/thesis.zip")),
                after.end());
    EXPECT_EQ(after, before);
    const std::string inner = std::string(writer.Name) == "patch" ? "p/thesis.tmpzip" : "thesis.tmpzip";
    EXPECT_EQ(RunTool("unzip", {"-p", folder + "/thesis.zip", inner}).StdOut, "a person's thesis.tmpzip");
  }
}

// An archive's folder extracted into a stage beside a copy's target (the
// unpack stage) goes, once its owner is done, through the folder held since
// it was owned: a link to a person's folder, holding entries of the same
// names, put at the stage's name between the read of its entries and their
// removal leads the removal nowhere. The stage, moved away, is emptied where
// it now is and keeps its mark.
TEST_F(ArchiveLocationsTest, AnUnpackStageGoesFromItsOwnFolderNeverWhereALinkAtItsNameLeads) {
  test::WriteTextFile(D("in/docs/readme.txt"), "read me");
  test::WriteTextFile(D("in/docs/sub/deep.txt"), "deep");
  ASSERT_EQ(RunTool("zip", {"-q", "-r", D("a.zip"), "docs"}, D("in")).ExitCode, 0);
  test::WriteTextFile(D("theirs/docs/readme.txt"), "theirs");
  test::WriteTextFile(D("theirs/docs/sub/deep.txt"), "theirs");
  test::WriteTextFile(D("theirs/keep.txt"), "theirs");
  ASSERT_TRUE(ForceDirectories(D("dst")));
  {
    std::string extracted, root;
    ASSERT_TRUE(ExtractArchiveEntryToTemp(Z("a.zip", "docs"), extracted, &root, D("dst")));
    ASSERT_EQ(ExtractFileDir(root), D("dst"));
    const TArchiveExtraction stage(root, true);
    bool swapped = false;
    SetRunStepHook([&](const char* step) {
      if (swapped || std::string(step) != "work folder: read") return;
      swapped = true;
      ASSERT_EQ(::rename(root.c_str(), D("moved").c_str()), 0) << Reason();
      ASSERT_EQ(::symlink(D("theirs").c_str(), root.c_str()), 0) << Reason();
    });
  }
  SetRunStepHook({});
  EXPECT_EQ(test::ReadTextFile(D("theirs/docs/readme.txt")), "theirs");
  EXPECT_EQ(test::ReadTextFile(D("theirs/docs/sub/deep.txt")), "theirs");
  EXPECT_EQ(test::ReadTextFile(D("theirs/keep.txt")), "theirs");
  std::vector<std::string> left;
  for (const TFolderEntry& entry : ReadFolderEntries(D("moved"))) left.push_back(entry.Name);
  EXPECT_EQ(left, std::vector<std::string>{kArchiveStageMarkerName}) << "emptied, its mark kept";
}

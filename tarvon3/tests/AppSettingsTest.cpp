#include "tarvon3/workspace/TarvonAppSettings.h"
#include "tarvon3/database/TarvonDbConnections.h"

#include "base/FileIo.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tarvon;
using namespace tarvon::t3;

namespace {
// Writes a script that exits with 0 and sets its mode explicitly, since detection looks at the
// executable bits. The path comes back so that a call can stand inside an initializer.
std::string MakeTool(const std::string& path, bool executable = true) {
  test::WriteTextFile(path, "#!/bin/sh\nexit 0\n");
  ::chmod(path.c_str(), executable ? 0755 : 0644);
  return path;
}

// Starts from the defaults and changes the two tool paths alone. An empty string stands for a tool
// that is not configured.
TTarvonAppSettings WithTools(const std::string& ffmpeg, const std::string& magick) {
  TTarvonAppSettings s = DefaultAppSettings();
  s.FFmpegPath = ffmpeg;
  s.ImageMagickPath = magick;
  return s;
}
}  // namespace

TEST(AppSettings, Defaults) {
  TTarvonAppSettings s = DefaultAppSettings();
  EXPECT_TRUE(s.ListArchivesAsDirectories);
  EXPECT_FALSE(s.AutoUpdateEnabled);
  EXPECT_EQ(s.FileSizeDisplayMode, TFileSizeDisplayMode::fsdmCompact);
  EXPECT_EQ(s.ShellOutputLineLimit, 500);
  EXPECT_TRUE(s.FFmpegPath.empty());
  EXPECT_TRUE(s.DatabaseConnections.empty());
  // A new entry is filled in by its member initializers: the SSH port has a usable value at once,
  // while the database port stays 0 until someone sets it.
  TDatabaseConnectionEntry added;
  EXPECT_EQ(added.Engine, TDatabaseConnectionEngine::dceSQLite);
  EXPECT_EQ(added.SshPort, 22);
  EXPECT_EQ(added.Port, 0);
}

// The settings must copy by value, nested lists included. Were the locations shared between
// copies, editing a copy would change the master before anything is saved.
TEST(AppSettings, CopiesAreIndependent) {
  TTarvonAppSettings master = DefaultAppSettings();
  master.S3Locations.emplace_back();
  master.S3Locations[0].LocationKey = "a";
  TTarvonAppSettings copy = master;
  copy.S3Locations[0].Bucket = "changed";
  // Growing the copy checks the list itself, where the line before checks an element inside it;
  // the master must keep one location with an empty bucket.
  copy.S3Locations.push_back({});
  EXPECT_EQ(master.S3Locations.size(), 1u);
  EXPECT_TRUE(master.S3Locations[0].Bucket.empty());
}

TEST(AppSettings, FormatFileSizeForDisplay) {
  // The LL suffix makes the whole product 64-bit; 1024 to the fourth power does not fit a 32-bit
  // int.
  const std::int64_t TB = 1024LL * 1024 * 1024 * 1024;
  struct Row {
    std::int64_t size;
    TFileSizeDisplayMode mode;
    const char* text;
  };
  // Compact mode divides by 1024 and shows fewer decimals as the number grows: 1536 gives 1.50 KB,
  // 10240 gives 10.0 KB, 102400 gives 100 KB. 5 MB plus 200 KB is 5.195 MB, rounded to 5.20. TB is
  // the last unit, so 1024 TB stays as it is. A negative size means unknown and gives "--" in both
  // modes.
  const Row rows[] = {
      {0, TFileSizeDisplayMode::fsdmCompact, "0 B"},
      {1023, TFileSizeDisplayMode::fsdmCompact, "1023 B"},
      {1024, TFileSizeDisplayMode::fsdmCompact, "1.00 KB"},
      {1536, TFileSizeDisplayMode::fsdmCompact, "1.50 KB"},
      {10240, TFileSizeDisplayMode::fsdmCompact, "10.0 KB"},
      {102400, TFileSizeDisplayMode::fsdmCompact, "100 KB"},
      {5 * 1024 * 1024 + 200 * 1024, TFileSizeDisplayMode::fsdmCompact, "5.20 MB"},
      {3 * 1024LL * 1024 * 1024, TFileSizeDisplayMode::fsdmCompact, "3.00 GB"},
      {1024 * TB, TFileSizeDisplayMode::fsdmCompact, "1024 TB"},
      {-1, TFileSizeDisplayMode::fsdmCompact, "--"},
      {-1, TFileSizeDisplayMode::fsdmBytes, "--"},
      {1536, TFileSizeDisplayMode::fsdmBytes, "1536 bytes"},
      {0, TFileSizeDisplayMode::fsdmBytes, "0 bytes"},
  };
  for (const Row& r : rows) EXPECT_EQ(FormatFileSizeForDisplay(r.size, r.mode), r.text) << r.size;
}

TEST(AppSettings, EnumerationTextForms) {
  EXPECT_EQ(FileSizeDisplayModeToString(TFileSizeDisplayMode::fsdmBytes), "bytes");
  EXPECT_EQ(FileSizeDisplayModeToString(TFileSizeDisplayMode::fsdmCompact), "compact");
  // Reading ignores letter case and surrounding blanks, so a hand-edited value still counts.
  for (const char* text : {"bytes", " BYTES ", "Bytes"})
    EXPECT_EQ(FileSizeDisplayModeFromString(text), TFileSizeDisplayMode::fsdmBytes) << text;
  // Text that matches no mode falls back to compact instead of failing; "byte" shows that a mere
  // prefix is not accepted.
  for (const char* text : {"", "compact", "byte", "12"})
    EXPECT_EQ(FileSizeDisplayModeFromString(text), TFileSizeDisplayMode::fsdmCompact) << text;
  EXPECT_EQ(TransferLocationProtocolToString(TTransferLocationProtocol::tlpSFTP), "sftp");
  EXPECT_EQ(TransferLocationProtocolToString(TTransferLocationProtocol::tlpFTP), "ftp");
  EXPECT_EQ(TransferLocationProtocolFromString("  SfTp "), TTransferLocationProtocol::tlpSFTP);
  // An unknown protocol reads as plain FTP, and "ftps" is such a case: it is not recognised as a
  // protocol of its own.
  EXPECT_EQ(TransferLocationProtocolFromString("ftps"), TTransferLocationProtocol::tlpFTP);
}

TEST(AppSettings, DatabaseEngineTextForms) {
  using E = TDatabaseConnectionEngine;
  // The cast value 9 lies outside the enumerators and must still be written as a valid name, here
  // the SQLite default.
  const std::pair<E, const char*> written[] = {
      {E::dceSQLite, "sqlite"}, {E::dcePostgreSQL, "postgresql"}, {E::dceMySQL, "mysql"}, {E::dceODBC, "odbc"},
      {static_cast<E>(9), "sqlite"}};
  for (const auto& [engine, text] : written) EXPECT_EQ(DatabaseEngineToString(engine), text);
  // Reading accepts more than writing produces: "Postgres" is taken as an alias, though the
  // written form is "postgresql". Names without a match, such as "oracle", end up as SQLite.
  const std::pair<const char*, E> read[] = {{"postgresql", E::dcePostgreSQL}, {" Postgres ", E::dcePostgreSQL},
                                            {"MYSQL", E::dceMySQL},          {"odbc", E::dceODBC},
                                            {"", E::dceSQLite},              {"oracle", E::dceSQLite},
                                            {"sqlite3", E::dceSQLite}};
  for (const auto& [text, engine] : read) EXPECT_EQ(DatabaseEngineFromString(text), engine) << text;
  // Leading blanks and letter case do not matter, but the prefix has to start the path: a
  // "/db:/root" is an ordinary local path.
  EXPECT_TRUE(IsDatabaseVirtualPath("  DB:/root"));
  EXPECT_FALSE(IsDatabaseVirtualPath("/db:/root"));

  TTarvonAppSettings s = DefaultAppSettings();
  s.DatabaseConnections.emplace_back();
  s.DatabaseConnections[0].ConnectionKey = "main";
  ConfigureDatabaseConnections(s);
  s.DatabaseConnections.clear();  // the stored copy is the tools' own
  // The lookup takes no settings argument, so it must answer from what was configured earlier.
  // at() throws if that copy is empty, where an index would read past the end.
  EXPECT_EQ(ConfiguredDatabaseSettings().DatabaseConnections.at(0).ConnectionKey, "main");
}

TEST(AppSettings, ToolCandidatesFromPath) {
  test::TTempDir dir;
  const std::string a = dir / "a", b = dir / "b";
  // Empty, blank, relative and repeated entries add nothing; a trailing ":" neither.
  TToolSearchPlaces places{":" + a + "::  :relative/bin:" + b + ":" + a + "/:" + b + ":", {"/usr/local/bin"}};
  // The search path comes first, in its own order, then the extra folders. The second mention of
  // the first folder ends in a slash and still counts as a repeat, so each folder appears once. No
  // file exists in these folders: plain folders yield candidates without a look at the disk.
  EXPECT_EQ(CollectToolCandidates(TExternalToolKind::etFFmpeg, places),
            (std::vector<std::string>{a + "/ffmpeg", b + "/ffmpeg", "/usr/local/bin/ffmpeg"}));
  // ImageMagick 7's "magick" anywhere comes before version 6's "convert".
  EXPECT_EQ(CollectToolCandidates(TExternalToolKind::etImageMagick, {a, {"/usr/bin"}}),
            (std::vector<std::string>{a + "/magick", "/usr/bin/magick", a + "/convert", "/usr/bin/convert"}));
}

// Folders matched by a wildcard come out sorted by name, whatever order they were created in: zeta
// is made first but alpha is listed first.
TEST(AppSettings, ToolCandidatesFromWildcardFolders) {
  test::TTempDir dir;
  MakeTool(dir / "opt/zeta/bin/ffmpeg");
  MakeTool(dir / "opt/alpha/bin/ffmpeg");
  // This folder matches the pattern but holds no tool, so it must not show up among the
  // candidates, unlike a plain folder, which is listed unchecked.
  ForceDirectories(dir / "opt/empty/bin");
  EXPECT_EQ(CollectToolCandidates(TExternalToolKind::etFFmpeg, {"", {dir / "opt/*/bin"}}),
            (std::vector<std::string>{dir / "opt/alpha/bin/ffmpeg", dir / "opt/zeta/bin/ffmpeg"}));
}

TEST(AppSettings, DetectToolPath) {
  test::TTempDir dir;
  const std::string first = dir / "first", second = dir / "second", fixed = dir / "fixed";
  MakeTool(first + "/ffmpeg", false);  // not executable: not a tool
  MakeTool(second + "/ffmpeg");
  MakeTool(fixed + "/convert");
  MakeTool(fixed + "/magick");
  ForceDirectories(first + "/magick");  // a folder of that name is no tool either
  TToolSearchPlaces places{first + ":" + second, {fixed}};
  // The first folder has a file of the right name without executable bits, so the search goes on
  // to the second one instead of stopping at the first name found.
  EXPECT_EQ(DetectToolPath(TExternalToolKind::etFFmpeg, places), second + "/ffmpeg");
  // Both names exist in the fixed folder and "magick" wins. The directory called magick in the
  // first folder comes earlier in the search and has to be passed over.
  EXPECT_EQ(DetectToolPath(TExternalToolKind::etImageMagick, places), fixed + "/magick");
  ::unlink((fixed + "/magick").c_str());
  // With "magick" gone, the older "convert" in the same folder is the fallback.
  EXPECT_EQ(DetectToolPath(TExternalToolKind::etImageMagick, places), fixed + "/convert");
  EXPECT_EQ(DetectToolPath(TExternalToolKind::etFFmpeg, {"", {dir / "nowhere"}}), "");
}

TEST(AppSettings, DetectMissingToolPaths) {
  test::TTempDir dir;
  const std::string configured = MakeTool(dir / "mine/ffmpeg");
  MakeTool(dir / "bin/ffmpeg");
  MakeTool(dir / "bin/magick");
  TToolSearchPlaces places{dir / "bin", {}};

  // The blanks around the configured path are deliberate: they are ignored when the file is looked
  // up, yet the stored text must not be rewritten.
  TTarvonAppSettings s = WithTools("  " + configured + " ", dir / "gone/magick");
  DetectMissingToolPaths(s, places);
  EXPECT_EQ(s.FFmpegPath, "  " + configured + " ");  // configured: left as it is
  EXPECT_EQ(s.ImageMagickPath, dir / "bin/magick");  // missing file: replaced

  // Nothing can be found in these places, so the path to a missing file is cleared rather than
  // kept; an empty path then plainly means no tool.
  TTarvonAppSettings none = WithTools(dir / "gone/ffmpeg", "");
  DetectMissingToolPaths(none, {"", {dir / "empty"}});
  EXPECT_EQ(none.FFmpegPath, "");
  EXPECT_EQ(none.ImageMagickPath, "");
  EXPECT_FALSE(HasAnyConversionTool(none));
  EXPECT_TRUE(HasAnyConversionTool(s));
}

TEST(AppSettings, ConversionOptionsForFile) {
  test::TTempDir dir;
  const std::string ffmpeg = MakeTool(dir / "ffmpeg"), magick = MakeTool(dir / "magick");
  // The contents are a single "x" in every file, so the offered conversions can depend on the
  // extension but not on the data.
  for (const char* name : {"photo.JPEG", "clip.gif", "song.flac", "movie.mkv", "notes.txt", "README"})
    test::WriteTextFile(dir / name, "x");
  // Joins caption and extension with a slash to compare both at once: "PNG image/png" is the
  // caption "PNG image" with the target "png".
  auto captions = [](const TConversionOptionArray& options) {
    std::vector<std::string> list;
    for (const auto& o : options) list.push_back(o.Caption + "/" + o.TargetExtension);
    return list;
  };
  const TTarvonAppSettings both = WithTools(ffmpeg, magick);
  // "JPEG" in capitals counts as jpg, so JPG is missing from the offered targets.
  EXPECT_EQ(captions(ConversionOptionsForFile(both, dir / "photo.JPEG")),
            (std::vector<std::string>{"PNG image/png", "WEBP image/webp", "BMP image/bmp", "TIFF image/tiff",
                                      "GIF image/gif"}));
  // A GIF can be a still image or a clip: it gets the image targets first, without GIF itself,
  // then the video targets.
  EXPECT_EQ(captions(ConversionOptionsForFile(both, dir / "clip.gif")),
            (std::vector<std::string>{"PNG image/png", "JPG image/jpg", "WEBP image/webp", "BMP image/bmp",
                                      "TIFF image/tiff", "MP4 video/mp4", "MKV video/mkv", "WEBM video/webm",
                                      "AVI video/avi", "MOV video/mov"}));
  EXPECT_EQ(captions(ConversionOptionsForFile(both, dir / "song.flac")),
            (std::vector<std::string>{"MP3 audio/mp3", "WAV audio/wav", "OGG audio/ogg", "M4A audio/m4a"}));
  EXPECT_EQ(ConversionOptionsForFile(both, dir / "movie.mkv").size(), 5u);
  // Options depend on the tool that would do the work: video needs FFmpeg, so ImageMagick alone
  // offers nothing here. In the next check FFmpeg alone leaves a GIF with its five video targets.
  EXPECT_EQ(ConversionOptionsForFile(WithTools("", magick), dir / "movie.mkv").size(), 0u);
  EXPECT_EQ(ConversionOptionsForFile(WithTools(ffmpeg, ""), dir / "clip.gif").size(), 5u);
  EXPECT_TRUE(ConversionOptionsForFile(both, dir / "notes.txt").empty());
  EXPECT_TRUE(ConversionOptionsForFile(both, dir / "README").empty());
  // The extension is a supported one, but a file that does not exist gets no options.
  EXPECT_TRUE(ConversionOptionsForFile(both, dir / "missing.png").empty());
  EXPECT_TRUE(CanResizeImageFile(both, dir / "photo.JPEG"));
  EXPECT_FALSE(CanResizeImageFile(WithTools(ffmpeg, ""), dir / "photo.JPEG"));
  EXPECT_FALSE(CanResizeImageFile(both, dir / "movie.mkv"));
}

TEST(AppSettings, ExtensionsAndSuffixes) {
  const std::pair<const char*, const char*> extensions[] = {
      {"JPEG", "jpg"}, {".jpe", "jpg"}, {"Tif", "tiff"}, {"dib", "bmp"}, {"..p.n.g", "png"}, {"", ""}};
  // Dots are dropped wherever they stand, case is lowered and aliases are mapped to one spelling:
  // "..p.n.g" becomes "png" and ".jpe" becomes "jpg".
  for (const auto& [in, out] : extensions) EXPECT_EQ(NormalizeFileExtension(in), out) << in;
  // The new extension is normalised too, so "TIFF" is written as "tiff". A name without an
  // extension gets one appended.
  EXPECT_EQ(ChangeFileExtension("/p/a.tif", "TIFF"), "/p/a.tiff");
  EXPECT_EQ(ChangeFileExtension("/p/noext", "png"), "/p/noext.png");
  const std::pair<const char*, const char*> geometries[] = {{"50%", "50pct"},          {"800x600>", "800x600"},
                                                            {"50% x 30%", "50pct-x-30pct"}, {"  ", "resized"},
                                                            {"!!", "resized"},          {"-800x600!", "800x600"}};
  // The geometry becomes part of a file name: "%" turns into "pct", blanks into "-", and marks
  // such as ">" or "!" at the ends disappear. If nothing is left, "resized" keeps the suffix from
  // being empty.
  for (const auto& [in, out] : geometries) EXPECT_EQ(ImageResizeSuffixFromGeometry(in), out) << in;
}

TEST(AppSettings, UniqueOutputPath) {
  test::TTempDir dir;
  EXPECT_EQ(UniqueOutputPath(dir / "a.jpg"), dir / "a.jpg");
  test::WriteTextFile(dir / "a.jpg", "x");
  // Numbering starts at 2 and the number goes before the extension, so the file type is preserved.
  EXPECT_EQ(UniqueOutputPath(dir / "a.jpg"), dir / "a (2).jpg");
  ForceDirectories(dir / "a (2).jpg");  // a folder takes the name as well
  EXPECT_EQ(UniqueOutputPath(dir / "a.jpg"), dir / "a (3).jpg");
}

TEST(AppSettings, ConversionCommands) {
  test::TTempDir dir;
  const std::string ffmpeg = MakeTool(dir / "ffmpeg"), magick = MakeTool(dir / "magick");
  for (const char* name : {"a.png", "a.tif", "clip.mp4"}) test::WriteTextFile(dir / name, "x");
  const TTarvonAppSettings both = WithTools(ffmpeg, magick);
  struct Row {
    TTarvonAppSettings settings;
    std::string source;
    TConversionOption option;
    bool ok;
    std::string result;  // the error, or the output path
    std::vector<std::string> arguments;
  };
  // The " . " target is empty once normalised. "PNG" matches a.png regardless of case, but a.tif
  // to "tiff" is allowed because the file gets another name. FFmpeg receives "-y" so that it does
  // not stop to ask about overwriting. A tool path whose file is missing counts as not configured,
  // the same as an empty one.
  const Row rows[] = {
      {both, dir / "missing.png", {"", "jpg", TConversionToolKind::ctImageMagick}, false,
       "The selected source file no longer exists.", {}},
      {both, dir / "a.png", {"", " . ", TConversionToolKind::ctImageMagick}, false, "No target format was provided.", {}},
      {both, dir / "a.png", {"", "PNG", TConversionToolKind::ctImageMagick}, false,
       "The selected target format matches the current file type.", {}},
      {both, dir / "a.tif", {"", "tiff", TConversionToolKind::ctImageMagick}, true, dir / "a.tiff",
       {dir / "a.tif", dir / "a.tiff"}},
      {both, dir / "clip.mp4", {"", "mkv", TConversionToolKind::ctFFmpeg}, true, dir / "clip.mkv",
       {"-y", "-i", dir / "clip.mp4", dir / "clip.mkv"}},
      {WithTools("", magick), dir / "clip.mp4", {"", "mkv", TConversionToolKind::ctFFmpeg}, false,
       "FFmpeg is not configured.", {}},
      {WithTools(ffmpeg, dir / "gone"), dir / "a.png", {"", "jpg", TConversionToolKind::ctImageMagick}, false,
       "ImageMagick is not configured.", {}},
      {both, dir / "a.png", {"", "jpg", TConversionToolKind::ctNone}, false,
       "That conversion type is not supported yet.", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.result);
    TToolCommand command;
    EXPECT_EQ(TryBuildConversionCommand(r.settings, r.source, r.option, command), r.ok);
    EXPECT_EQ(r.ok ? command.OutputPath : command.ErrorMessage, r.result);
    EXPECT_EQ(command.Arguments, r.arguments);
    // The row with ctNone also picks magick here, which does no harm: it is a failing row, and the
    // next check then expects an empty path.
    const std::string expectedTool = r.option.ToolKind == TConversionToolKind::ctFFmpeg ? ffmpeg : magick;
    EXPECT_EQ(command.ExecutablePath, r.ok ? expectedTool : "");
  }
}

TEST(AppSettings, ResizeCommands) {
  test::TTempDir dir;
  const std::string magick = MakeTool(dir / "magick");
  test::WriteTextFile(dir / "a.jpg", "x");
  test::WriteTextFile(dir / "notes.txt", "x");
  const TTarvonAppSettings settings = WithTools("", magick);

  TToolCommand command;
  // The geometry is trimmed before use. The "!" stays in the argument, where ImageMagick needs it,
  // but is left out of the output name.
  ASSERT_TRUE(TryBuildImageResizeCommand(settings, dir / "a.jpg", "  800x600!  ", command));
  EXPECT_EQ(command.ExecutablePath, magick);
  EXPECT_EQ(command.OutputPath, dir / "a_800x600.jpg");
  EXPECT_EQ(command.Arguments, (std::vector<std::string>{dir / "a.jpg", "-resize", "800x600!", dir / "a_800x600.jpg"}));
  // Takes the expected output name, so the second build has to move on to a numbered one instead
  // of overwriting an earlier result.
  test::WriteTextFile(dir / "a_800x600.jpg", "x");
  ASSERT_TRUE(TryBuildImageResizeCommand(settings, dir / "a.jpg", "800x600!", command));
  EXPECT_EQ(command.OutputPath, dir / "a_800x600 (2).jpg");

  const std::pair<std::pair<std::string, std::string>, const char*> failures[] = {
      {{dir / "gone.jpg", "50%"}, "The selected source file no longer exists."},
      {{dir / "notes.txt", "50%"},
       "Image resizing is available only for supported real image files when ImageMagick is configured."},
      {{dir / "a.jpg", "   "}, "Enter a resize geometry first."},
  };
  for (const auto& [input, message] : failures) {
    // The same command object is reused after a success, so the empty output path below shows that
    // a failure clears what the previous call left.
    EXPECT_FALSE(TryBuildImageResizeCommand(settings, input.first, input.second, command));
    EXPECT_EQ(command.ErrorMessage, message);
    EXPECT_TRUE(command.OutputPath.empty());
  }
  EXPECT_FALSE(TryBuildImageResizeCommand(DefaultAppSettings(), dir / "a.jpg", "50%", command));
}

TEST(AppSettings, EditorAssociations) {
  TTarvonAppSettings s = DefaultAppSettings();
  EXPECT_EQ(NormalizeEditorAssociationExtension("/p/Notes.TXT"), ".txt");
  // Files without an extension share the key "*". It is no wildcard for the rest: "b.md" below
  // finds no editor although "*" has one.
  EXPECT_EQ(NormalizeEditorAssociationExtension("/p/Makefile"), "*");
  StoreEditorAssociation(s, "/p/a.TXT", "  /usr/bin/gedit ");
  StoreEditorAssociation(s, "/p/Makefile", "/usr/bin/vim");
  EXPECT_EQ(FindEditorAssociation(s, "/q/b.txt"), "/usr/bin/gedit");
  EXPECT_EQ(FindEditorAssociation(s, "/q/README"), "/usr/bin/vim");
  EXPECT_EQ(FindEditorAssociation(s, "/q/b.md"), "");
  // Storing for an extension that is already known replaces its editor, so the list stays at two
  // entries.
  StoreEditorAssociation(s, "/x/c.txt", "/usr/bin/kate");
  EXPECT_EQ(s.EditorAssociations.size(), 2u);
  EXPECT_EQ(FindEditorAssociation(s, "/q/b.txt"), "/usr/bin/kate");
}

TEST(AppSettings, DownloadCredentials) {
  TTarvonAppSettings s = DefaultAppSettings();
  // Domain and user name are trimmed, but the password is kept exactly, since blanks may belong to
  // it.
  StoreDownloadCredential(s, "  Example.COM ", " alice ", "  secret  ");
  StoreDownloadCredential(s, "   ", "bob", "x");  // no domain: nothing stored
  ASSERT_EQ(s.DownloadCredentials.size(), 1u);
  // Both start with stale text so the failed lookup further down can show that it empties them; a
  // caller must not go on with credentials of another domain.
  std::string user = "stale", password = "stale";
  ASSERT_TRUE(FindDownloadCredential(s, "example.com", user, password));
  EXPECT_EQ(user, "alice");
  EXPECT_EQ(password, "  secret  ");
  EXPECT_FALSE(FindDownloadCredential(s, "other.org", user, password));
  EXPECT_TRUE(user.empty() && password.empty());
  EXPECT_FALSE(FindDownloadCredential(s, "", user, password));
  // The domain is matched without regard to case, so this updates the existing entry rather than
  // adding a second.
  StoreDownloadCredential(s, "EXAMPLE.com", "carol", "new");
  ASSERT_EQ(s.DownloadCredentials.size(), 1u);
  EXPECT_EQ(s.DownloadCredentials[0].UserName, "carol");
}

TEST(AppSettings, SnapshotPathRemaps) {
  TTarvonAppSettings s = DefaultAppSettings();
  // Both paths are normalised before they are stored: ".." segments are resolved and double
  // slashes collapsed, so a later lookup by the clean path matches.
  StoreSnapshotPathRemap(s, "/data/old/../old/file.txt", "/data/new//file.txt");
  // A remap needs both sides; with either one empty or blank, nothing is stored.
  StoreSnapshotPathRemap(s, "", "/x");
  StoreSnapshotPathRemap(s, "/y", "  ");
  ASSERT_EQ(s.SnapshotPathRemaps.size(), 1u);
  EXPECT_EQ(s.SnapshotPathRemaps[0].CapturedPath, "/data/old/file.txt");
  EXPECT_EQ(FindSnapshotPathRemap(s, "/data/old/file.txt"), "/data/new/file.txt");
  EXPECT_EQ(FindSnapshotPathRemap(s, "/DATA/old/file.txt"), "");  // local paths keep their case
  EXPECT_EQ(FindSnapshotPathRemap(s, "  "), "");
  // The captured path is the key: storing it again changes the target and keeps a single entry.
  StoreSnapshotPathRemap(s, "/data/old/file.txt", "/elsewhere");
  ASSERT_EQ(s.SnapshotPathRemaps.size(), 1u);
  EXPECT_EQ(FindSnapshotPathRemap(s, "/data/old/file.txt"), "/elsewhere");
}

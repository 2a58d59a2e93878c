/*
 * Checks the viewer's own stored data and the texts it builds: AI settings, error log, state line
 * and shortcut help. Tests that touch files first create a temporary folder and point the user
 * folders into it, because the storage functions take no path and find their files through those
 * folders. Some then put a plain file, a FIFO or an oversized file where the viewer expects its
 * own, to see whether the failure is reported clearly and without waiting. The state line and help
 * tests only compare strings.
 */
#include "ViewerAISettings.h"
#include "ViewerErrorLog.h"
#include "ViewerHelpDialog.h"
#include "ViewerPaths.h"
#include "ViewerStateLine.h"
#include "ViewerTestSupport.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Json.h"
#include "base/SecretProtection.h"
#include "base/Strings.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tarvon::viewer;
using tarvon::test::ReadTextFile;
using tarvon::test::TTempDir;
using tarvon::viewer::test::TScopedUserFolders;
using tarvon::viewer::test::TFifoRescue;
using tarvon::viewer::test::WriteBytes;

TEST(ViewerAISettings, RoundTripKeepsKeysSealedInAPrivateFile) {
  TTempDir dir;
  TScopedUserFolders folders(dir.Path());
  // The suite's data folder, not the desktop's configuration folder (which
  // TScopedUserFolders points elsewhere on purpose).
  EXPECT_EQ(StorageFileName(), dir / "appdata/Pagelume/pagelume-ai.json");
  EXPECT_EQ(ErrorLogFileName(), dir / "appdata/Pagelume/pagelume-errors.log");
  // Nothing has been saved yet, so a missing settings file must load as the defaults and not as an
  // error.
  EXPECT_EQ(LoadViewerAISettings(), DefaultViewerAISettings());

  TViewerAISettings settings;
  settings.PreferredProvider = TAIProviderKind::aipGemini;
  // The blanks around the key and the model name are deliberate: they must be gone after the round
  // trip.
  settings.OpenAIApiKey = "  sk-open-secret  ";
  settings.OpenAIModel = " gpt-test ";
  settings.GeminiApiKey = "gem-secret";
  settings.GeminiModel = "gemini-test";
  settings.KenBurnsMode = TKenBurnsMode::kbStrong;
  SaveViewerAISettings(settings);

  const std::string text = ReadTextFile(StorageFileName());
  // Neither key may appear in the file in readable form, whatever the file's permissions are.
  EXPECT_EQ(text.find("sk-open-secret"), std::string::npos);
  EXPECT_EQ(text.find("gem-secret"), std::string::npos);
  EXPECT_EQ(tarvon::test::FileModeBits(StorageFileName()), 0600u);
  tarvon::Json object = tarvon::ParseJson(text);
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  // The comparison covers order as well as names. The expected order is not alphabetical, so it
  // also relies on the JSON type keeping members in the order they were written.
  EXPECT_EQ(keys, (std::vector<std::string> {"preferredProvider", "openAIApiKey", "openAIApiKeyProtected",
                                             "openAIModel", "geminiApiKey", "geminiApiKeyProtected", "geminiModel",
                                             "kenBurnsMode", "openAIBaseUrl", "geminiBaseUrl"}));
  // Enum values are stored as words, so renumbering the enums does not change the meaning of
  // existing files.
  EXPECT_EQ(object["preferredProvider"], "gemini");
  EXPECT_EQ(object["openAIModel"], "gpt-test");
  EXPECT_EQ(object["kenBurnsMode"], "strong");

  TViewerAISettings loaded = LoadViewerAISettings();
  EXPECT_EQ(loaded.OpenAIApiKey, "sk-open-secret");
  EXPECT_EQ(loaded.OpenAIModel, "gpt-test");
  EXPECT_EQ(loaded.GeminiApiKey, "gem-secret");
  EXPECT_EQ(loaded.PreferredProvider, TAIProviderKind::aipGemini);
  EXPECT_EQ(loaded.KenBurnsMode, TKenBurnsMode::kbStrong);

  // A sealed key that no longer opens (the key file is another one now) loads
  // as no key and says so, instead of stopping the viewer.
  ASSERT_EQ(::unlink(tarvon::SecretKeyFilePath().c_str()), 0);
  std::vector<std::string> problems;
  // The problem list is an optional argument; the calls above load without it.
  TViewerAISettings reopened = LoadViewerAISettings(&problems);
  EXPECT_EQ(reopened.OpenAIApiKey, "");
  // Only the sealed keys are lost; the fields stored in plain form still load.
  EXPECT_EQ(reopened.GeminiModel, "gemini-test");
  // One message for each of the two stored keys, with OpenAI first.
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_TRUE(tarvon::StartsWith(problems[0], "The stored OpenAI API key cannot be read: "));
}

TEST(ViewerAISettings, ReadsOlderAndPartialFiles) {
  TTempDir dir;
  TScopedUserFolders folders(dir.Path());
  struct TRow {
    std::string Text;
    TViewerAISettings Expected;
  };
  // Members absent from the file keep their defaults, so the expected value is a default object
  // with one field changed.
  TViewerAISettings strong;
  strong.KenBurnsMode = TKenBurnsMode::kbStrong;
  TViewerAISettings plain;
  plain.PreferredProvider = TAIProviderKind::aipNone;
  plain.GeminiApiKey = "old-plain-key";
  // A model that is present but empty stays empty; it is not replaced by the default. The key in
  // the same row has no protected flag beside it and is therefore taken as plain text, with its
  // blanks trimmed.
  plain.OpenAIModel = "";
  plain.KenBurnsMode = TKenBurnsMode::kbMedium;
  // Mode names are matched without regard to case or outer blanks, and an unknown word such as
  // "sideways" becomes medium. Valid JSON that is not an object gives the defaults, and so does an
  // empty object behind a byte order mark.
  const std::vector<TRow> rows = {
      {"{\"kenBurnsMode\": \" STRONG \"}", strong},
      {"{\"preferredProvider\": \"none\", \"geminiApiKey\": \" old-plain-key \", \"openAIModel\": \"\", "
       "\"kenBurnsMode\": \"sideways\"}",
       plain},
      {"[1, 2]", DefaultViewerAISettings()},
      {"\xEF\xBB\xBF{}\r\n", DefaultViewerAISettings()},
  };
  for (const TRow& row : rows) {
    WriteBytes(StorageFileName(), row.Text);
    EXPECT_EQ(LoadViewerAISettings(), row.Expected) << row.Text;
  }
  WriteBytes(StorageFileName(), "{\"kenBurnsMode\": ");
  // Text that is not valid JSON at all raises an error, unlike the array above, so a damaged file
  // is not silently taken for default settings.
  EXPECT_THROW(LoadViewerAISettings(), tarvon::EError);
}

TEST(ViewerAISettings, ProviderResolutionAndDisplayNames) {
  struct TRow {
    TAIProviderKind Preferred;
    std::string OpenAI, Gemini;
    TAIProviderKind Expected;
  };
  using K = TAIProviderKind;
  // The preferred provider is used when it has a key; otherwise the other one steps in. A key of
  // blanks counts as no key. A preference of none does not switch AI off: with both keys present
  // OpenAI is picked, with only the Gemini key Gemini.
  const std::vector<TRow> rows = {
      {K::aipNone, "", "g", K::aipGemini},     {K::aipNone, "o", "g", K::aipOpenAI},
      {K::aipOpenAI, "", "g", K::aipGemini},   {K::aipOpenAI, "o", "g", K::aipOpenAI},
      {K::aipGemini, "o", "g", K::aipGemini},  {K::aipGemini, "o", " ", K::aipOpenAI},
      {K::aipGemini, " ", "", K::aipNone},     {K::aipOpenAI, "", "", K::aipNone},
  };
  for (const TRow& row : rows) {
    TViewerAISettings s;
    s.PreferredProvider = row.Preferred;
    s.OpenAIApiKey = row.OpenAI;
    s.GeminiApiKey = row.Gemini;
    EXPECT_EQ(ResolveAIProvider(s), row.Expected) << row.OpenAI << "/" << row.Gemini;
    // Both functions must agree: some provider is available exactly when resolution finds one.
    EXPECT_EQ(HasAnyAIProvider(s), row.Expected != K::aipNone);
  }
  EXPECT_EQ(AIProviderDisplayName(K::aipGemini), "Gemini");
  EXPECT_EQ(AIProviderDisplayName(K::aipNone), "None");
  // 7 stands for a value outside the enum: the conversions fall back to a fixed name.
  EXPECT_EQ(KenBurnsModeDisplayName(static_cast<TKenBurnsMode>(7)), "Medium");
  EXPECT_EQ(KenBurnsModeToText(static_cast<TKenBurnsMode>(7)), "medium");
  EXPECT_EQ(AIProviderKindToText(static_cast<TAIProviderKind>(7)), "none");
}

TEST(ViewerAISettings, UncreatableFolderIsAClearError) {
  TTempDir dir;
  TScopedUserFolders folders(dir.Path());
  // A plain file takes the place of the parent folder, so creating the settings folder below it
  // must fail.
  WriteBytes(dir / "appdata", "a file where the folder should be");
  try {
    SaveViewerAISettings(DefaultViewerAISettings());
    FAIL() << "saving should fail";
  } catch (const tarvon::EError& e) {
    // The message names the folder that could not be created, not the settings file.
    EXPECT_EQ(std::string(e.what()), "Unable to create settings directory: " + (dir / "appdata/Pagelume"));
  }
}

TEST(ViewerErrorLog, EntriesAreAppendedWithTheWholeFileList) {
  TTempDir dir;
  TScopedUserFolders folders(dir.Path());
  // Entries use CR LF line ends and close with an empty line; without files the "Files:" heading
  // is left out too.
  EXPECT_EQ(BuildErrorLogEntry("2025-01-02 03:04:05", "resize", "EError", "boom", {}),
            "[2025-01-02 03:04:05] resize\r\nEError: boom\r\n\r\n");
  EXPECT_EQ(BuildErrorLogEntry("2025-01-02 03:04:05", "set-files", "EError", "x", {"/a b", "/c"}),
            "[2025-01-02 03:04:05] set-files\r\nEError: x\r\nFiles:\r\n  /a b\r\n  /c\r\n\r\n");

  // Ten names are enough to notice a list that gets shortened; each one must be found in the
  // entry.
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("/data/file" + std::to_string(i) + ".png");
  LogViewerError("display-current", "EError", "first", ten);
  const std::string first = ReadTextFile(ErrorLogFileName());
  LogViewerError("application-exception", "bad_alloc", "second", {});
  const std::string both = ReadTextFile(ErrorLogFileName());
  // The earlier text must be an unchanged prefix of the later one, which shows appending. Cutting
  // that prefix off then leaves the second entry alone for the checks below.
  ASSERT_TRUE(tarvon::StartsWith(both, first));
  for (const std::string& file : ten) EXPECT_NE(first.find("  " + file + "\r\n"), std::string::npos);
  const std::string second = both.substr(first.size());
  EXPECT_NE(second.find("] application-exception\r\nbad_alloc: second\r\n\r\n"), std::string::npos);
  EXPECT_EQ(second.find("Files:"), std::string::npos);
  EXPECT_EQ(tarvon::test::FileModeBits(ErrorLogFileName()), 0600u);
  // The class name comes without its namespace, as it appears in the log.
  EXPECT_EQ(ExceptionClassName(tarvon::EError("x")), "EError");
  EXPECT_EQ(ExceptionClassName(std::bad_alloc()), "bad_alloc");
}

TEST(ViewerErrorLog, AnUnwritableLogFallsBackToStandardError) {
  TTempDir dir;
  TScopedUserFolders folders(dir.Path());
  WriteBytes(dir / "appdata", "not a folder");
  // Capturing has to start before the call, since the fallback text goes straight to standard
  // error.
  testing::internal::CaptureStderr();
  LogViewerError("startup", "EError", "cannot start", {"/x.png"});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Pagelume cannot write its error log"), std::string::npos);
  EXPECT_NE(err.find("EError: cannot start"), std::string::npos);
  // The fallback carries the complete entry, file list included, so nothing is lost when the log
  // cannot be written.
  EXPECT_NE(err.find("  /x.png"), std::string::npos);
}

// The viewer's own files met in a state no program of ours leaves them in:
// an error log that is a FIFO is never waited on (the entry goes to standard
// error), and a huge settings file is refused without being read.
TEST(ViewerOwnFiles, AFifoLogOrAHugeSettingsFileIsRefusedAtOnce) {
  TTempDir dir;
  TScopedUserFolders folders(dir.Path());
  // mkfifo does not create parent folders, so the storage folder has to exist first.
  ASSERT_TRUE(tarvon::ForceDirectories(StorageDirectory()));
  ASSERT_EQ(::mkfifo(ErrorLogFileName().c_str(), 0600), 0);
  {
    TFifoRescue rescue(ErrorLogFileName(), false);
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    // Opening a FIFO for writing normally blocks until something opens it for reading, so a plain
    // open would hold up the caller here.
    LogViewerError("startup", "EError", "cannot start", {});
    // Far below the rescue's patience: the log was never waited on.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(tarvon::viewer::test::kFifoRescueDelayMs / 2));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Pagelume cannot write its error log: Cannot open file " + ErrorLogFileName()),
              std::string::npos)
        << err;
  }

  // 2 << 20 is 2097152 bytes of filler inside well-formed JSON, so the size and not the syntax
  // must be the reason for the refusal.
  WriteBytes(StorageFileName(), "{\"kenBurnsMode\": \"" + std::string(2 << 20, 'x') + "\"}");
  try {
    LoadViewerAISettings();
    FAIL() << "a 2 MB settings file should be refused";
  } catch (const tarvon::EError& e) {
    EXPECT_EQ(std::string(e.what()), "The settings file " + StorageFileName() + " is larger than 1 MB; it was not read.");
  }
}

TEST(ViewerStateLine, OpacityFiguresAndParts) {
  // Each figure is percent * 255 / 100, with halves going to the even neighbour: 10% is 25.5 and
  // gives 26, 30% is 76.5 and gives 76, 50% is 127.5 and gives 128. Every step must also convert
  // back to the same percentage.
  const int alphas[] = {26, 51, 76, 102, 128, 153, 178, 204, 230, 255};
  for (int step = 1; step <= 10; ++step) {
    EXPECT_EQ(AlphaFromOpacityPercent(step * 10), alphas[step - 1]) << step;
    EXPECT_EQ(OpacityPercentFromAlpha(alphas[step - 1]), step * 10) << step;
  }
  // Requests outside the range are clamped: 0 gives the alpha of 10%, so the window cannot become
  // invisible, and 250 gives that of 100%.
  EXPECT_EQ(AlphaFromOpacityPercent(0), 26);
  EXPECT_EQ(AlphaFromOpacityPercent(250), 255);

  TViewerState none;
  EXPECT_EQ(FormatViewerStateLine(none),
            "No file loaded  |  100%  |  Normal  |  Windowed  |  Static  |  No crop  |  Static");
  TViewerState text;
  // The index counts from zero and the line from one, so index 2 of 5 reads "3/5".
  text.CurrentIndex = 2;
  text.Count = 5;
  text.FileName = "app.log";
  text.Translucent = true;
  text.Alpha = 128;
  text.OnTop = true;
  text.Headless = true;
  text.Mode = TViewerMode::vmText;
  text.TailMode = true;
  EXPECT_EQ(FormatViewerStateLine(text), "3/5  app.log  |  50%  |  On top  |  Headless  |  Tail on  |  No crop  |  Static");
  TViewerState image;
  image.CurrentIndex = 0;
  image.Count = 1;
  image.FileName = "a.png";
  image.Mode = TViewerMode::vmImage;
  image.CanEditImage = true;
  // An editable image changes the last two parts: they now tell about crop and alignment even
  // while neither is active.
  EXPECT_EQ(FormatViewerStateLine(image),
            "1/1  a.png  |  100%  |  Normal  |  Windowed  |  Static  |  Image ready  |  No alignment");
  image.ImageDirty = true;
  image.CropActive = true;
  // The ampersand marks a keyboard mnemonic in a menu caption and must not appear in the line. The
  // active crop is named even though the image is also marked dirty.
  image.CropCaption = "Photo &6x4 (3:2)";
  image.RotateActive = true;
  image.RotateLabel = "Align to line";
  EXPECT_EQ(FormatViewerStateLine(image),
            "1/1  a.png  |  100%  |  Normal  |  Windowed  |  Static  |  Crop Photo 6x4 (3:2)  |  Align to line");
}

// Names that would push the line out of shape: each stays on one line and
// within 64 characters, its end and extension kept.
TEST(ViewerStateLine, HostileNamesStayOnOneShortLine) {
  const std::string ellipsis = "\xE2\x80\xA6";
  // Line breaks and tabs become visible arrows, while other control bytes and invalid UTF-8 become
  // U+FFFD. A name over 64 characters keeps its first 31 and last 32 around the ellipsis: 31 + 1 +
  // 32 = 64. The row with the two-byte character shows that characters are counted, not bytes, and
  // the last row that exactly 64 is left alone.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"plain.png", "plain.png"},
      {"line\nbreak.png", "line\xE2\x86\xB5" "break.png"},
      {"tab\there\r.png", "tab\xE2\x86\x92here\xE2\x86\xB5.png"},
      {"del\x7F\x1B.png", "del\xEF\xBF\xBD\xEF\xBF\xBD.png"},
      {"caf\xE9.png", "caf\xEF\xBF\xBD.png"},
      {std::string(251, 'L') + ".png", std::string(31, 'L') + ellipsis + std::string(28, 'L') + ".png"},
      {std::string(80, 'a') + "\xC3\xBC" + std::string(3, 'b'), std::string(31, 'a') + ellipsis + std::string(28, 'a') +
                                                                    "\xC3\xBC" "bbb"},
      {std::string(64, 'x'), std::string(64, 'x')},
  };
  for (const auto& [name, shown] : rows) {
    EXPECT_EQ(ShownFileName(name), shown) << name;
    TViewerState state;
    state.CurrentIndex = 0;
    state.Count = 1;
    state.FileName = name;
    // The state line must contain the same cleaned name, so a strange file name cannot add lines
    // or stretch it.
    EXPECT_EQ(FormatViewerStateLine(state),
              "1/1  " + shown + "  |  100%  |  Normal  |  Windowed  |  Static  |  No crop  |  Static");
  }
}

TEST(ViewerHelp, ShortcutTextColumns) {
  std::vector<std::string> lines = tarvon::Split(ViewerHelpText(), '\n');
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "General");
  // Descriptions within a section start in one column: offset 17 for the "General" lines here,
  // offset 27 for the longer "AI Rewrite" entries below. An empty line separates sections.
  EXPECT_EQ(lines[1], "  F1             Show this shortcut help");
  EXPECT_EQ(lines[5], "  Ctrl+0..9      Set window opacity (0 = 100%)");
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[7], "Navigation");
  const std::string text = ViewerHelpText();
  EXPECT_NE(text.find("\nAI Rewrite\n  Tools > AI Settings...   Configure OpenAI / Gemini keys\n"), std::string::npos);
  EXPECT_NE(text.find("  Rewrite file             Send the current file"), std::string::npos);
}

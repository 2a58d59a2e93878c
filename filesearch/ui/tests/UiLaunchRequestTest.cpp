/*
 * Checks that a launch request saved to a JSON file loads as the same request, and how the loader
 * treats unusual files. Each test saves or writes a file in its own temporary folder and loads it
 * again, so nothing but the file links the two sides. A wrong value inside a well-formed file
 * falls back to a default, while a wrong structure or a missing file throws EError.
 */
#include "filesearch/ui/UiLaunchRequestUnit.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::fs;

TEST(LaunchRequest, RoundTripKeepsEveryMemberAndTheFile) {
  test::TTempDir dir;
  TUiLaunchRequest written;
  written.Mode = ulmSearch;
  written.BasePath = "/data/Bücher";
  written.NameQueryText = "report tag:work";
  written.ContentQueryText = "Grüße";
  // Unsorted and with a repeat, so code that sorted or merged the paths would fail here.
  written.Paths = {"/b", "/a", "/b"};
  const std::string file = dir / "launch.json";
  TUiLaunchRequestContract::SaveToFile(written, file);
  EXPECT_EQ(test::ReadTextFile(file),
            "{\n  \"mode\": \"search\",\n  \"basePath\": \"/data/Bücher\",\n  \"nameQueryText\": \"report tag:work\",\n"
            "  \"contentQueryText\": \"Grüße\",\n  \"paths\": [\n    \"/b\",\n    \"/a\",\n    \"/b\"\n  ]\n}\n");
  const TUiLaunchRequest read = TUiLaunchRequestContract::LoadFromFile(file);
  EXPECT_EQ(read.Mode, ulmSearch);
  EXPECT_EQ(read.BasePath, written.BasePath);
  EXPECT_EQ(read.NameQueryText, written.NameQueryText);
  EXPECT_EQ(read.ContentQueryText, written.ContentQueryText);
  EXPECT_EQ(read.Paths, written.Paths);
  EXPECT_TRUE(FileExists(file));
}

TEST(LaunchRequest, PathsThatAreNotUtf8SurviveTheFile) {
  test::TTempDir dir;
  TUiLaunchRequest written;
  written.Mode = ulmMetadata;
  // A lone byte E9 is not valid UTF-8, but Linux file names may hold it, so it must come back
  // unchanged.
  written.BasePath = "/data/caf\xE9";
  written.Paths = {"/data/caf\xE9/a.txt", "/data/b.txt"};
  const std::string file = dir / "launch.json";
  TUiLaunchRequestContract::SaveToFile(written, file);
  const TUiLaunchRequest read = TUiLaunchRequestContract::LoadFromFile(file);
  EXPECT_EQ(read.BasePath, written.BasePath);
  EXPECT_EQ(read.Paths, written.Paths);
}

TEST(LaunchRequest, ReaderDefaults) {
  struct Row {
    const char* json;
    TUiLaunchMode mode;
    const char* name;
    std::size_t paths;
  };
  // The mode is trimmed and read in any letter case; an unknown word or a number gives ulmNone.
  // The nameQueryText member wins over queryText, and the 5 among the paths is dropped, which
  // leaves 2 of 3.
  const Row rows[] = {
      {R"({"mode": "  SeArCh "})", ulmSearch, "", 0},
      {R"({"mode": "Metadata", "paths": []})", ulmMetadata, "", 0},
      {R"({"mode": "find"})", ulmNone, "", 0},
      {R"({"mode": 2})", ulmNone, "", 0},
      {R"({"queryText": "old"})", ulmNone, "old", 0},
      {R"({"queryText": "old", "nameQueryText": "new"})", ulmNone, "new", 0},
      {R"({"paths": ["/a", 5, "/b"]})", ulmNone, "", 2},
  };
  test::TTempDir dir;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.json);
    test::WriteTextFile(dir / "l.json", r.json);
    const TUiLaunchRequest request = TUiLaunchRequestContract::LoadFromFile(dir / "l.json");
    EXPECT_EQ(request.Mode, r.mode);
    EXPECT_EQ(request.NameQueryText, r.name);
    EXPECT_EQ(request.Paths.size(), r.paths);
  }
  // An array at the top level, cut-off JSON and a paths member that is not an array are refused.
  for (const char* bad : {"[]", "{", R"({"paths": "/a"})"}) {
    test::WriteTextFile(dir / "l.json", bad);
    EXPECT_THROW(TUiLaunchRequestContract::LoadFromFile(dir / "l.json"), EError) << bad;
  }
  EXPECT_THROW(TUiLaunchRequestContract::LoadFromFile(dir / "missing.json"), EError);
}

#include "ViewerFileList.h"
#include "ViewerPlaylist.h"
#include "ViewerTestSupport.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace tarvon::viewer;
using tarvon::test::TTempDir;
using tarvon::viewer::test::WriteBytes;

namespace {

// The names of the listed files relative to the test folder.
std::vector<std::string> Names(const TPathList& list, const std::string& root) {
  std::vector<std::string> names;
  for (const std::string& path : list.Items())
    names.push_back(tarvon::StartsWith(path, root + "/") ? path.substr(root.size() + 1) : path);
  return names;
}

class ViewerPlaylist : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* name : {"a.png", "b.png", "c.mp4", "d.txt", "with space.png", "x+y.png", "\xC3\xBC.png",
                             "a&b.png", "sub/e.png"})
      WriteBytes(FDir / name, "x");
  }
  // Writes the playlist (DIR in its text stands for the test folder) and
  // returns what adding it as one source path yields.
  std::vector<std::string> Expand(const std::string& name, const std::string& text) {
    WriteBytes(FDir / name, tarvon::ReplaceAll(text, "DIR", FDir.Path()));
    TPathList target;
    AddFileIfUsable(FDir / name, target, nullptr);
    return Names(target, FDir.Path());
  }
  TTempDir FDir;
};

using TNames = std::vector<std::string>;

}  // namespace

TEST_F(ViewerPlaylist, EveryFormatYieldsItsEntries) {
  struct TRow {
    std::string Name;
    std::string Text;
    TNames Expected;
  };
  const std::vector<TRow> rows = {
      {"lines.m3u", "#EXTM3U\n  a.png  \n\n# b.png\nmissing.png\nhttp://example.com/c.mp4\nc.mp4\n", {"a.png", "c.mp4"}},
      {"bom.m3u8", "\xEF\xBB\xBF" "a.png\r\nb.png\r\n", {"a.png", "b.png"}},
      {"keys.pls", "[playlist]\nFile1=a.png\nfile2 = b.png\nTitle1=c.mp4\nNumberOfEntries=2\n", {"a.png", "b.png"}},
      {"spiff.xspf",
       "<playlist><trackList><track><location>file://DIR/a.png</location></track>"
       "<track><location> b.png </location></track></trackList></playlist>",
       {"a.png", "b.png"}},
      {"refs.asx", "<asx><entry><ref href=\"a.png\"/></entry><entry><REF HREF = 'c.mp4' /></entry></asx>",
       {"a.png", "c.mp4"}},
      // href values come before src values, whatever their place in the text.
      {"order.wpl", "<smil><body><seq><media src=\"a.png\"/><ref href=\"b.png\"/></seq></body></smil>",
       {"b.png", "a.png"}},
      // Character references are taken literally and name no file.
      {"entity.wvx", "<asx><ref href=\"a&amp;b.png\"/><ref href=\"d.txt\"/></asx>", {"d.txt"}},
      {"full.txt", "a.png\n; note\n# note\nb.png\n", {"a.png", "b.png"}},
      {"partial.txt", "a.png\nmissing.png\n", {"partial.txt"}},
      {"comments.lst", "# only\n; comments\n", {"comments.lst"}},
      {"sub.list", "sub/e.png\n./a.png\n", {"sub/e.png", "a.png"}},
      {"nothing-new.m3u", "missing.png\n", {"nothing-new.m3u"}},
      {"quoted.m3u", "\"with space.png\"\n'b.png'\n\"c.mp4'\n", {"with space.png", "b.png"}},
      {"uris.m3u",
       "file://DIR/x+y.png\nfile://DIR/%C3%BC.png\nFILE://localhost/DIR/with%20space.png\n"
       "file://server/share/a.png\nfile://DIR/%zz.png\n",
       {"x+y.png", "\xC3\xBC.png", "with space.png"}},
      {"sub/up.m3u", "../a.png\n../sub/e.png\n", {"a.png", "sub/e.png"}},
      {"dupes.m3u", "a.png\na.png\n./a.png\nsub/../a.png\nDIR/a.png\n", {"a.png"}},
  };
  for (const TRow& row : rows) EXPECT_EQ(Expand(row.Name, row.Text), row.Expected) << row.Name;
}

TEST_F(ViewerPlaylist, LoopsExpandOnceAndDuplicatesAcrossSourcesCollapse) {
  EXPECT_EQ(Expand("self.m3u", "self.m3u\na.png\n"), (TNames {"a.png"}));
  WriteBytes(FDir / "p2.m3u", "p1.m3u\nb.png\n");
  EXPECT_EQ(Expand("p1.m3u", "p2.m3u\na.png\n"), (TNames {"b.png", "a.png"}));
  // Two playlists that list each other, and one that lists only what is
  // already in the list: the second one is itself listed as a file.
  WriteBytes(FDir / "both.m3u", "a.png\nb.png\n");
  TPathList target;
  for (const std::string& source : {FDir / "a.png", FDir / "both.m3u", FDir / "a.png", FDir / "both.m3u"})
    AddFileIfUsable(source, target, nullptr);
  EXPECT_EQ(Names(target, FDir.Path()), (TNames {"a.png", "b.png", "both.m3u"}));
}

// Links to folders on the way to an entry: a playlist that reaches itself
// through a link to its own folder (a new path at every turn, until the
// system's limit of 40 links) is expanded once, and a picture reached by two
// paths is listed once.
TEST_F(ViewerPlaylist, APlaylistReachedAgainThroughLinksIsExpandedOnce) {
  ASSERT_EQ(::symlink(".", (FDir / "here").c_str()), 0);
  ASSERT_EQ(::symlink("..", (FDir / "sub/up").c_str()), 0);
  ASSERT_EQ(::symlink(FDir.Path().c_str(), (FDir / "sub/absolute").c_str()), 0);
  const std::vector<std::pair<std::string, TNames>> rows = {
      {"here/loop.m3u\na.png\n", {"a.png"}},
      {"a.png\nhere/a.png\nhere/here/a.png\nsub/up/a.png\nsub/absolute/a.png\nb.png\n", {"a.png", "b.png"}},
      {"sub/up/sub/up/loop.m3u\nsub/absolute/loop.m3u\nb.png\n", {"b.png"}},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(Expand("loop.m3u", text), expected) << text;
}

TEST_F(ViewerPlaylist, OversizedPlaylistIsAnOrdinaryFile) {
  std::string text;
  while (text.size() <= static_cast<std::size_t>(kMaxPlaylistBytes)) text += "a.png\n";
  WriteBytes(FDir / "huge.txt", text);
  TPathList target;
  AddFileIfUsable(FDir / "huge.txt", target, nullptr);
  EXPECT_EQ(Names(target, FDir.Path()), (TNames {"huge.txt"}));
}

TEST_F(ViewerPlaylist, ResolvesArgumentsAndRefusesWhatNamesNoFile) {
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(FDir.Path().c_str()), 0);
  EXPECT_EQ(ResolvePlaylistEntry("b.png", ""), FDir / "b.png");
  EXPECT_EQ(ResolvePlaylistEntry(" 'with space.png' ", ""), FDir / "with space.png");
  EXPECT_EQ(ResolvePlaylistEntry("sub", ""), "");          // a folder is no file
  EXPECT_EQ(ResolvePlaylistEntry("-style", ""), "");       // options are just names
  EXPECT_EQ(ResolvePlaylistEntry("ftp://host/a.png", ""), "");
  EXPECT_EQ(ResolvePlaylistEntry("\"\"", ""), "");
  ASSERT_EQ(::chdir(old), 0);
  EXPECT_EQ(ResolvePlaylistEntry("e.png", FDir / "sub"), FDir / "sub/e.png");
  EXPECT_EQ(ResolvePlaylistEntry("sub\\e.png", FDir.Path()), "");  // a backslash is part of a Linux name
}

// A name that ends or begins in a blank, or is quoted, is taken as it
// stands when it names a file (an argument from a file manager, a drop, a
// playlist line); only when it names none do the rules for typed text apply.
TEST_F(ViewerPlaylist, NamesWithBlanksAndQuotesAreTakenAsTheyStandFirst) {
  for (const char* name : {"trail.png ", "trail.png", " lead.png", "'quoted.png'", "quoted.png", "two  .png"})
    WriteBytes(FDir / name, "x");
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"trail.png ", "trail.png "},   {"trail.png", "trail.png"}, {" lead.png", " lead.png"},
      {"'quoted.png'", "'quoted.png'"}, {"a.png  ", "a.png"},   {"two  .png", "two  .png"},
  };
  for (const auto& [entry, expected] : rows) {
    EXPECT_EQ(ResolvePlaylistEntry(entry, FDir.Path()), FDir / expected) << entry;
    EXPECT_EQ(ResolvePlaylistEntry(FDir / entry, ""), FDir / expected) << entry;
  }
  EXPECT_EQ(ResolvePlaylistEntry("\"quoted.png\"", FDir.Path()), FDir / "quoted.png");
  const TNames both = {"trail.png ", "trail.png", " lead.png"};
  EXPECT_EQ(Expand("exact.m3u", "trail.png \n trail.png\n lead.png\n"), both);
  EXPECT_EQ(Expand("exact.pls", "[playlist]\nFile1=trail.png \n File2=trail.png\nFile3= lead.png\n"), both);
  EXPECT_EQ(Expand("exact.lst", "trail.png \ntrail.png\n lead.png\n"), both);
}

TEST(ViewerPlaylistText, DecodingQuotesAndMarkupScans) {
  EXPECT_EQ(DecodePercentEscapes("a%20b+c%2Bd%zz%4"), "a b+c+d%zz%4");
  EXPECT_EQ(DecodePercentEscapes("%C3%BC"), "\xC3\xBC");
  EXPECT_EQ(StripOuterQuotes("  \"x y\" "), "x y");
  EXPECT_EQ(StripOuterQuotes("'x'"), "x");
  EXPECT_EQ(StripOuterQuotes("\"x'"), "\"x'");
  EXPECT_EQ(StripOuterQuotes("\""), "\"");

  std::vector<std::string> values;
  ExtractXmlAttributeValues("<a HREF=one.png><b href = \"two words.png\"> href <c xhref='3.png'/>", "href", values);
  EXPECT_EQ(values, (std::vector<std::string> {"one.png", "two words.png", "3.png"}));
  values.clear();
  ExtractXmlAttributeValues("<a href='open", "href", values);  // no closing quote ends the scan
  EXPECT_TRUE(values.empty());
  values.clear();
  ExtractXmlTagValues("<Location a=1> x.png </LOCATION><location></location><location>never", "location", values);
  EXPECT_EQ(values, (std::vector<std::string> {"x.png", ""}));
}

TEST(ViewerFileList, WrapAroundAndVisualPlaylists) {
  TViewerFileList list;
  EXPECT_FALSE(list.Advance(1));
  EXPECT_EQ(list.CurrentIndex(), -1);
  EXPECT_EQ(list.CurrentFile(), "");
  list.Assign({"/f/0.png", "/f/1.png", "/f/2.png", "/f/3.png", "/f/4.png"});
  struct TStep {
    int Delta;
    int Expected;
  };
  for (const TStep& step : std::vector<TStep> {{-1, 4}, {1, 0}, {1, 1}, {7, 3}, {-12, 1}, {0, 1}, {-2147483647, 4}}) {
    ASSERT_TRUE(list.Advance(step.Delta));
    EXPECT_EQ(list.CurrentIndex(), step.Expected) << step.Delta;
  }
  EXPECT_EQ(list.CurrentFile(), "/f/4.png");

  struct TVisual {
    std::vector<std::string> Files;
    bool Expected;
  };
  const std::vector<TVisual> rows = {
      {{"/f/a.png"}, false},
      {{"/f/a.png", "/f/b.JPG"}, true},
      {{"/f/a.png", "/f/b.png", "/f/c.png", "/f/d.txt"}, false},
      {{"/f/a.png", "/f/b.png", "/f/c.png", "/f/d.mp4"}, true},
  };
  for (const TVisual& row : rows) {
    list.Assign(row.Files);
    EXPECT_EQ(list.VisualPlaylist(), row.Expected) << row.Files.size();
  }
}

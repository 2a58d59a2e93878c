/*
 * Builds drag and clipboard contents byte by byte, runs them through the readers for files, links,
 * virtual files and pictures, and then through real panes. Each pane test starts from a temporary
 * folder tree, hands MIME data to a pane by direct call, Qt event or key press, and checks what
 * landed on disk or reached the request handlers. Messages from the pane's error callback and from
 * its prompter collect in one shared list, so an empty list means the pane stayed silent. The last
 * tests repeat the copy through the main window's task queue and into folders whose names have
 * blanks.
 */
#include "tarvon3/MainForm.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/panes/PaneDropFormats.h"
#include "tarvon3/panes/PaneDragData.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"

#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"

#include "TestApplication.h"

#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <dirent.h>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

// Gives the UTF-16 code units in the machine's own byte order, without a byte-order mark and
// without the closing zero. Two bytes per unit, so "ab" becomes four bytes. The constructor copies
// the bytes, so the result outlives the argument.
QByteArray Utf16(const QString& text) {
  return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// Only the first sixteen bytes of a picture, not one that could be decoded. Tests that use it
// therefore depend on the bytes being recognised and stored as they are.
const QByteArray kPng = QByteArray::fromHex("89504E470D0A1A0A0000000D49484452");

using TFormats = std::vector<std::pair<QString, QByteArray>>;

// Formats are added in the order of the list, which matters to rows that check which format comes
// first. The caller owns the result, and most tests pass it as a temporary that lives until the
// end of the drop call.
std::unique_ptr<QMimeData> Mime(const TFormats& formats) {
  auto data = std::make_unique<TRawMimeData>();
  for (const auto& [format, bytes] : formats) data->SetRaw(format, bytes);
  return data;
}

// The order readdir gives is unspecified, so the names are sorted by byte to make exact comparison
// possible: "a (2).txt" comes before "a.txt" because a blank sorts before a dot. A folder that
// cannot be opened gives an empty list, just as an empty folder does.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* d = ::readdir(dir))
      if (std::string(d->d_name) != "." && std::string(d->d_name) != "..") names.push_back(d->d_name);
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// What browsers and file managers put into a drag, byte for byte.
TEST(DropFormatsTest, ReadersOverByteFixtures) {
  // A row states what all the readers must find in the same data, not only the one it is aimed at.
  // An empty field means that reader must find nothing, so a link that also turned up as a file
  // would fail its row.
  struct TRow {
    const char* What;
    TFormats Formats;
    TStringArray Files;
    TStringArray Urls;
    TStringArray VirtualNames;
    std::string ImageExtension;
  } rows[] = {
      {"file manager drag",
       {{"text/uri-list", "file:///tmp/a%20b.txt\r\nfile:///tmp/dir/\r\n"}, {"text/plain", "/tmp/a b.txt"}},
       {"/tmp/a b.txt", "/tmp/dir"}, {}, {}, ""},
      {"uri-list with comments, hosts and a link",
       {{"text/uri-list",
         "# copied by hand\r\nfile:///x/y\r\nfile://otherhost/z\r\nfile://localhost/q\r\nhttps://example.com/p\r\n"}},
       {"/x/y", "/q"}, {"https://example.com/p"}, {}, ""},
      {"clipboard cut of files", {{"x-special/gnome-copied-files", "cut\nfile:///a/b\nfile:///a/c%C3%A9"}},
       {"/a/b", "/a/c\xC3\xA9"}, {}, {}, ""},
      {"browser link",
       {{"text/x-moz-url", Utf16("https://example.com/page\nExample title")},
        {"_NETSCAPE_URL", "https://example.com/page\nExample title"},
        {"text/html", "<a href=\"https://example.com/page\">Example</a>"},
        {"text/plain", "https://example.com/page"}},
       {}, {"https://example.com/page"}, {}, ""},
      {"the first format's letter case wins",
       {{"text/uri-list", "HTTPS://Example.com/A\r\n"}, {"text/x-moz-url", Utf16("https://example.com/a\nA")}},
       {}, {"HTTPS://Example.com/A"}, {}, ""},
      {"UTF-16 with a byte-order mark and an odd last byte",
       {{"text/x-moz-url", QByteArray("\xFF\xFE", 2) + Utf16("https://e.com/x\n") + QByteArray("!", 1)}},
       {}, {"https://e.com/x"}, {}, ""},
      {"picture of a web page as html",
       {{"text/html", "<img src=\"/relative.png\"><a href='https://e.com/a?x=1&amp;y=2'>go</a>"}},
       {}, {"https://e.com/a?x=1&y=2"}, {}, ""},
      {"unquoted src ends at the tag's end", {{"text/html", "<img src=https://e.com/i.png><p>"}},
       {}, {"https://e.com/i.png"}, {}, ""},
      {"image sources come before links",
       {{"text/html", "<a href=\"https://e.com/page\"><img src=\"https://e.com/pic.jpg\"></a>"}},
       {}, {"https://e.com/pic.jpg", "https://e.com/page"}, {}, ""},
      {"plain text lines", {{"text/plain", "word\r\n  https://a.example/x  \nftp://f.example/y\nwww.example.com"}},
       {}, {"https://a.example/x", "ftp://f.example/y"}, {}, ""},
      {"png bytes", {{"image/png", kPng}}, {}, {}, {}, ".png"},
      {"jpeg type without a signature", {{"image/jpeg", "not really a jpeg"}}, {}, {}, {}, ".jpg"},
      {"bmp signature", {{"image/bmp", QByteArray("BM\0\0", 4)}}, {}, {}, {}, ".bmp"},
      {"webp under another type", {{"image/x-other", QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16)}}, {}, {}, {}, ".webp"},
      {"promised file", {{"application/x-moz-file-promise-dest-filename", "../x"}, {"application/octet-stream", "data"}},
       {}, {}, {"../x"}, ""},
      {"unnamed stream", {{"application/octet-stream", "data"}}, {}, {}, {"download-1"}, ""},
      {"nothing usable", {{"application/x-unknown", "?"}}, {}, {}, {}, ""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    auto data = Mime(row.Formats);
    EXPECT_EQ(DataObjectDroppedFiles(data.get()), row.Files);
    // The same link offered in several formats must be listed once. The browser row offers one
    // page in four formats and expects one entry, and the letter case row shows that the
    // comparison ignores case but keeps the first spelling.
    EXPECT_EQ(DataObjectUrls(data.get()), row.Urls);
    // This reader hands names on raw, "../x" included. Cleaning is a separate step, done by
    // SafeDroppedFileName before a name is used on disk.
    EXPECT_EQ(DataObjectVirtualFileNames(data.get()), row.VirtualNames);
    // Both outputs are fresh for each row, so the extension check below also proves that a failed
    // read leaves the extension empty.
    QByteArray bytes;
    std::string extension;
    // The bytes can decide as well as the format name: WebP content under "image/x-other" gives
    // ".webp". Where the bytes carry no signature the declared type is enough, so "image/jpeg"
    // with plain words still gives ".jpg".
    EXPECT_EQ(TryGetDroppedBrowserImageBytes(data.get(), bytes, extension), !row.ImageExtension.empty());
    EXPECT_EQ(extension, row.ImageExtension);
  }
  // Null data reads as a drag with nothing in it.
  EXPECT_TRUE(DataObjectUrls(nullptr).empty());
  EXPECT_TRUE(DataObjectDroppedFiles(nullptr).empty());

  // Link files among virtual files: an Internet shortcut, and a promised URL.
  std::string url;
  // Here the address sits inside the file's content, on its URL line, and index 0 picks the first
  // virtual file.
  auto shortcut = Mime({{"application/x-moz-file-promise-dest-filename", "link.url"},
                        {"application/octet-stream", "[InternetShortcut]\r\nURL=https://e.com/Shortcut\r\n"}});
  EXPECT_TRUE(TryExtractUrlFromVirtualFileContent(shortcut.get(), 0, url));
  EXPECT_EQ(url, "https://e.com/Shortcut");
  // No content is offered at all, so the address can only come from the promise format. The
  // variable still holds the shortcut's address at this point, and the check below shows it is
  // replaced.
  auto promised = Mime({{"application/x-moz-file-promise-url", "https://e.com/file.zip"}});
  EXPECT_TRUE(TryExtractUrlFromVirtualFileContent(promised.get(), 0, url));
  EXPECT_EQ(url, "https://e.com/file.zip");
  auto plain = Mime({{"application/octet-stream", "just bytes"}});
  EXPECT_FALSE(TryExtractUrlFromVirtualFileContent(plain.get(), 0, url));

  // Generic means empty, or "download" with an optional dash and number, ignoring case and
  // surrounding blanks. The number has to start above zero and run to the end: "download-7"
  // counts, "download-0" and "download-7a" do not. A generic name may be replaced by a better one
  // taken from a link.
  for (const auto& [name, generic] : std::vector<std::pair<std::string, bool>>{
           {"", true}, {" Download ", true}, {"download-7", true}, {"download-0", false},
           {"download-7a", false}, {"download-x", false}, {"report.pdf", false}})
    EXPECT_EQ(IsGenericDroppedVirtualName(name), generic) << name;
  // One entity after the other: "&amp;lt;" ends as "<".
  EXPECT_EQ(HtmlDecodeBasic("a &AMP;lt; b &quot;c&quot; &#39;d&#39; &gt;"), "a < b \"c\" 'd' >");
}

TEST(DropFormatsTest, OutsideNamesStayInsideTheirFolder) {
  // 304 bytes, which is over the 255 that common Linux file systems allow for one name.
  const std::string longName = std::string(300, 'n') + ".txt";
  // Only the part after the last slash survives, and an empty result means there is no usable
  // name, as for "..", "." and "a/". A leading dash becomes an underscore so that the name cannot
  // be read as a command option, and control characters become underscores too. A backslash is an
  // ordinary character in a name here and stays.
  for (const auto& [name, safe] : std::vector<std::pair<std::string, std::string>>{
           {"../x", "x"}, {"/etc/passwd", "passwd"}, {"a/b", "b"}, {"..", ""}, {".", ""}, {"", ""},
           {"dir/..", ""}, {"a/", ""}, {"-rf", "_rf"}, {"a\nb\t.txt", "a_b_.txt"}, {"  name.txt ", "name.txt"},
           {"back\\slash", "back\\slash"}})
    EXPECT_EQ(SafeDroppedFileName(name), safe) << name;
  const std::string cut = SafeDroppedFileName(longName);
  // The cut comes out of the stem, not the end: 251 letters plus the four bytes of ".txt" make
  // 255, so the file keeps its type.
  EXPECT_EQ(cut.size(), 255u);
  EXPECT_TRUE(EndsWith(cut, ".txt"));
}

namespace {

// Panes made here keep a pointer to the fixture's prompter and a callback that captures the
// fixture, so they must not outlive it. The tests hold them as locals, which are gone before the
// members below are destroyed.
class PaneDropTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The application object has to exist before any widget is made or the clipboard is touched.
    TestApplication();
    ForceDirectories(D("target"));
    ForceDirectories(D("source/tree/inner"));
    test::WriteTextFile(D("source/a.txt"), "new a");
    test::WriteTextFile(D("source/tree/inner/deep.txt"), "deep");
    test::WriteTextFile(D("target/a.txt"), "old a");
    // With "a.txt" and "a (2).txt" both taken, the first free name for a dropped "a.txt" is "a
    // (3).txt". A copy that tried only one alternative would be caught.
    test::WriteTextFile(D("target/a (2).txt"), "old a2");
  }
  // The clipboard belongs to the whole application, so what one test leaves there would be seen by
  // the next.
  void TearDown() override { QGuiApplication::clipboard()->clear(); }

  std::unique_ptr<TPaneDockForm> MakePane(const std::string& path) {
    TPaneState state;
    state.Id = "pane_drop";
    TPaneSource source;
    source.Location.Path = path;
    auto pane = std::make_unique<TPaneDockForm>(state, source);
    // Same "title: text" form as the prompter uses, so a test can compare messages without knowing
    // which way they came.
    pane->OnShowError = [this](const std::string& title, const std::string& text) { Shown.push_back(title + ": " + text); };
    pane->SetPrompter(&FPrompter);
    // The tests that send mouse and drop events use positions inside the viewport, so the pane
    // needs a real size and has to be shown.
    pane->resize(600, 400);
    pane->show();
    return pane;
  }

  static std::unique_ptr<QMimeData> UriList(const TStringArray& paths) {
    // The list opens with a comment line, so each drop built here also needs the reader to skip
    // it. Paths are percent-encoded and each line ends in CR LF, as the uri-list format asks.
    QByteArray list = "# dragged\r\n";
    for (const std::string& p : paths) list += QUrl::fromLocalFile(QString::fromStdString(p)).toEncoded() + "\r\n";
    return Mime({{"text/uri-list", list}});
  }

  // Records what the pane tells the person.
  class TInfoPrompter : public IFileOperationPrompter {
  public:
    explicit TInfoPrompter(std::vector<std::string>& shown) : FShown(shown) {}
    // Every question is declined. An operation that stopped to ask would get no further, so a
    // finished copy shows that it needed no answer.
    bool PromptForTargetPath(const std::string&, const TStringArray&, const TStringArray&, std::string&) override {
      return false;
    }
    TConflictResolution PromptForConflictResolution(const std::string&, const std::string&, bool, bool,
                                                    bool&) override {
      return TConflictResolution::crCancel;
    }
    bool PromptForText(const std::string&, const std::string&, std::string&) override { return false; }
    void ShowInformation(const std::string& caption, const std::string& text) override {
      FShown.push_back(caption + ": " + text);
    }
    bool Confirm(const std::string&, const std::string&) override { return false; }

  private:
    // Refers to the fixture's own list and does not copy it, so the list has to exist first and
    // live longer.
    std::vector<std::string>& FShown;
  };

  // Declared first and so destroyed last: the folder is still there while the other members go.
  test::TTempDir FDir;
  std::string D(const std::string& name) const { return FDir / name; }
  std::vector<std::string> Shown;
  // Must stay below the list it is bound to, because members are initialised in the order of their
  // declaration.
  TInfoPrompter FPrompter{Shown};
};

}  // namespace

TEST_F(PaneDropTest, DroppedFilesAndFoldersAreCopiedUnderFreeNames) {
  auto pane = MakePane(D("target"));
  // Without a request handler the pane copies by itself.
  auto drop = UriList({D("source/a.txt"), D("source/tree"), D("source/gone.txt")});
  pane->HandleExternalDropData(drop.get());
  // "gone.txt" does not exist, yet nothing is reported: a missing path is skipped and the rest is
  // still copied.
  EXPECT_TRUE(Shown.empty());
  EXPECT_EQ(Names(D("target")), (std::vector<std::string>{"a (2).txt", "a (3).txt", "a.txt", "tree"}));
  EXPECT_EQ(test::ReadTextFile(D("target/a.txt")), "old a");
  EXPECT_EQ(test::ReadTextFile(D("target/a (3).txt")), "new a");
  EXPECT_EQ(test::ReadTextFile(D("target/tree/inner/deep.txt")), "deep");
  // The selection ends on the last item copied.
  EXPECT_EQ(pane->SelectedEntryId(), D("target/tree"));
  pane->HandleExternalDropData(UriList({D("source/tree")}).get());
  // For a folder the number goes at the end of the name, while for a file it goes before the
  // extension, as in "a (3).txt".
  EXPECT_TRUE(DirectoryExists(D("target/tree (2)/inner")));

  // With a handler the existing paths go to the main window; the pane's own
  // items dropped on their own folder are left alone.
  std::vector<std::pair<TStringArray, std::string>> raised;
  pane->OnRequestDroppedFilesCopy = [&](const std::string& id, const TStringArray& paths, const std::string& target) {
    EXPECT_EQ(id, "pane_drop");
    raised.emplace_back(paths, target);
  };
  // The closing slash on the folder must not hide that it already lies in the target.
  pane->HandleExternalDropData(UriList({D("target/a.txt"), D("target/tree/")}).get());
  EXPECT_TRUE(raised.empty());
  pane->HandleExternalDropData(UriList({D("target/a.txt"), D("source/a.txt"), D("source/missing")}).get());
  ASSERT_EQ(raised.size(), 1u);
  // Of three paths one is left: "target/a.txt" is already in this folder and "missing" does not
  // exist. The filtering happens before the handler is called, so it receives just what can be
  // copied.
  EXPECT_EQ(raised[0].first, TStringArray{D("source/a.txt")});
  EXPECT_EQ(raised[0].second, D("target"));
  EXPECT_TRUE(Shown.empty());
}

TEST_F(PaneDropTest, LinksPicturesAndVirtualFiles) {
  auto pane = MakePane(D("target"));
  std::vector<TStringArray> downloads;
  // Without a task handler a link cannot be fetched.
  pane->HandleExternalDropData(Mime({{"text/x-moz-url", Utf16("https://e.com/f.zip\nF")}}).get());
  EXPECT_EQ(Shown, std::vector<std::string>{
                       "Drop URL: URL downloads are not available because no task handler is connected."});
  // From here on links are handed over, and each drop adds one entry with all its links.
  pane->OnRequestUrlImport = [&](const std::string&, const TStringArray& urls) { downloads.push_back(urls); };
  pane->HandleExternalDropData(
      Mime({{"text/x-moz-url", Utf16("https://e.com/f.zip\nF")}, {"text/html", "<a href=\"https://e.com/g\">g</a>"}})
          .get());
  // The two links come from different formats but belong to one drop, so they arrive in one
  // request, in the order of the formats.
  EXPECT_EQ(downloads, (std::vector<TStringArray>{{"https://e.com/f.zip", "https://e.com/g"}}));

  // A picture twice in a row: two files, never one over the other.
  Shown.clear();
  for (int i = 0; i < 2; ++i) pane->HandleExternalDropData(Mime({{"image/png", kPng}}).get());
  std::vector<std::string> pictures;
  for (const std::string& name : Names(D("target")))
    if (StartsWith(name, "dropped_image_")) pictures.push_back(name);
  // Stop here if the count is wrong. The pictures are found by prefix because the rest of the name
  // is not fixed.
  ASSERT_EQ(pictures.size(), 2u);
  for (const std::string& name : pictures) {
    EXPECT_TRUE(EndsWith(name, ".png")) << name;
    // The bytes are stored unchanged, not decoded and encoded again.
    EXPECT_EQ(ReadFileBytes(D("target/" + name)), kPng.toStdString());
  }

  // Virtual files: hostile names land inside the folder; a link file becomes a download.
  pane->HandleExternalDropData(
      Mime({{"application/x-moz-file-promise-dest-filename", "../../escape.txt"}, {"application/octet-stream", "v"}})
          .get());
  EXPECT_EQ(test::ReadTextFile(D("target/escape.txt")), "v");
  // This is where "../../escape.txt" would have led from the target folder: one step up to the
  // temporary folder, a second one out of it.
  EXPECT_FALSE(PathExists(FDir / "../escape.txt"));
  pane->HandleExternalDropData(
      Mime({{"application/x-moz-file-promise-dest-filename", "-rf"}, {"application/octet-stream", "w"}}).get());
  EXPECT_EQ(test::ReadTextFile(D("target/_rf")), "w");
  pane->HandleExternalDropData(
      Mime({{"application/x-moz-file-promise-dest-filename", ".."}, {"application/octet-stream", "z"}}).get());
  // ".." cleans to an empty name, so the numbered default is used in its place.
  EXPECT_EQ(test::ReadTextFile(D("target/download-1")), "z");
  // A generic name takes the name of the link offered with it.
  pane->HandleExternalDropData(Mime({{"application/x-moz-file-promise-dest-filename", "download"},
                                     {"application/octet-stream", "report"},
                                     {"text/uri-list", "https://e.com/docs/report.pdf?x=1\r\n"}})
                                   .get());
  // The name is the last part of the link's path without the query: "docs/report.pdf?x=1" gives
  // "report.pdf". The content is still that of the stream.
  EXPECT_EQ(test::ReadTextFile(D("target/report.pdf")), "report");
  downloads.clear();
  pane->HandleExternalDropData(Mime({{"application/x-moz-file-promise-dest-filename", "page.url"},
                                     {"application/octet-stream", "[InternetShortcut]\nURL=https://e.com/s\n"}})
                                   .get());
  EXPECT_EQ(downloads, (std::vector<TStringArray>{{"https://e.com/s"}}));
  // The shortcut's address was taken, so the shortcut itself is not saved as well.
  EXPECT_FALSE(PathExists(D("target/page.url")));
  EXPECT_TRUE(Shown.empty());

  pane->HandleExternalDropData(Mime({{"application/x-unknown", "?"}}).get());
  EXPECT_EQ(Shown, std::vector<std::string>{"Drop not supported: This drag source did not expose a file, virtual "
                                            "file, or URL format that Tarvon could import yet."});
}

TEST_F(PaneDropTest, DropEventsAcceptOnlyCopiesIntoLocalFolders) {
  auto pane = MakePane(D("target"));
  std::vector<TStringArray> raised;
  // Having this handler set keeps the pane from copying by itself, so the test sees only the
  // request.
  pane->OnRequestDroppedFilesCopy = [&](const std::string&, const TStringArray& paths, const std::string&) {
    raised.push_back(paths);
  };
  QWidget* viewport = pane->ListView()->viewport();
  auto drop = UriList({D("source/a.txt")});
  // A source that allows only a move is refused: it would delete what is still being copied.
  QDropEvent moveOnly(QPointF(20, 20), Qt::MoveAction, drop.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &moveOnly);
  EXPECT_FALSE(moveOnly.isAccepted());
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction | Qt::MoveAction, drop.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &enter);
  EXPECT_TRUE(enter.isAccepted());
  // The source offers both actions, and the answer must name copy: a source told that its files
  // were moved may delete them.
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
  QDropEvent copy(QPointF(20, 20), Qt::CopyAction | Qt::MoveAction, drop.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &copy);
  EXPECT_TRUE(copy.isAccepted());
  EXPECT_EQ(copy.dropAction(), Qt::CopyAction);
  drop.reset();  // the drag source is done with its data; the pane kept a copy
  // The request need not come within the drop event, so the event loop runs until it does. The
  // assertion also guards the access to the first element.
  ASSERT_TRUE(PumpUntil([&] { return !raised.empty(); }));
  EXPECT_EQ(raised[0], TStringArray{D("source/a.txt")});

  // The drive list takes no drop and no paste.
  pane->OpenPath("::drives");
  EXPECT_FALSE(pane->AcceptsExternalDrop(UriList({D("source/a.txt")}).get()));
  QGuiApplication::clipboard()->setText("text");
  pane->SaveClipboardContentToFile();
  // Exactly one message: asking whether a drop is accepted says nothing, while the attempt to save
  // does.
  EXPECT_EQ(Shown, std::vector<std::string>{"Drop files: Open a directory before importing files or URLs."});
}

TEST_F(PaneDropTest, ClipboardFilesPicturesAndText) {
  auto pane = MakePane(D("target"));
  // The clipboard takes ownership of the data object set on it, which is why the smart pointer
  // gives it up with release.
  QClipboard* clipboard = QGuiApplication::clipboard();
  // The same key means different things in the list and in the command line, so focus decides
  // where Ctrl+V goes.
  pane->ListView()->setFocus();

  // Copied files (as a file manager puts them) are imported: Ctrl+V.
  clipboard->setMimeData(Mime({{"x-special/gnome-copied-files",
                                "copy\n" + QUrl::fromLocalFile(QString::fromStdString(D("source/a.txt"))).toEncoded()}})
                             .release());
  EXPECT_EQ(pane->ClipboardFileNames(), TStringArray{D("source/a.txt")});
  QTest::keyClick(pane->ListView(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(test::ReadTextFile(D("target/a (3).txt")), "new a");

  // A picture becomes a bitmap file: Shift+F5.
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::red);
  clipboard->setImage(image);
  QTest::keyClick(pane->ListView(), Qt::Key_F5, Qt::ShiftModifier);
  // Text becomes a text file with LF line ends.
  clipboard->setText("first\r\nsecond");
  pane->SaveClipboardContentToFile();
  // The names are not known in advance, so the files are found by prefix and extension, which also
  // tells the picture from the text.
  std::string bitmap, text;
  for (const std::string& name : Names(D("target"))) {
    if (StartsWith(name, "clipboard_") && EndsWith(name, ".bmp")) bitmap = name;
    if (StartsWith(name, "clipboard_") && EndsWith(name, ".txt")) text = name;
  }
  ASSERT_FALSE(bitmap.empty());
  const QImage saved(QString::fromStdString(D("target/" + bitmap)));
  EXPECT_EQ(saved.size(), QSize(4, 3));
  // Size and one inner pixel are enough to show that the file can be loaded again and holds the
  // picture that was copied.
  EXPECT_EQ(saved.pixelColor(1, 1), QColor(Qt::red));
  ASSERT_FALSE(text.empty());
  // CR LF turns into LF, and a line end is added after the last line, which had none.
  EXPECT_EQ(test::ReadTextFile(D("target/" + text)), "first\nsecond\n");
  EXPECT_EQ(pane->SelectedEntryId(), D("target/" + text));

  // Ctrl+V in the command line pastes text there, not into the folder.
  const std::size_t before = Names(D("target")).size();
  clipboard->setText("echo");
  pane->CommandEdit()->setFocus();
  QTest::keyClick(pane->CommandEdit()->lineEdit(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(pane->CommandEdit()->currentText(), "echo");
  EXPECT_EQ(Names(D("target")).size(), before);

  clipboard->clear();
  pane->SaveClipboardContentToFile();
  // The list holds this message alone, so the earlier imports and saves in this test were silent.
  EXPECT_EQ(Shown, std::vector<std::string>{
                       "Save clipboard: Clipboard does not currently contain text or image data that can be saved."});
}

TEST_F(PaneDropTest, OutgoingDragOffersTheSelectedLocalFiles) {
  test::WriteTextFile(D("source/b c.txt"), "b");
  auto pane = MakePane(D("source"));
  pane->ClearEntrySelection();
  // With nothing selected there is no data object at all, not an empty one, so a caller can test
  // for null before starting a drag.
  EXPECT_EQ(pane->BuildExternalDragData(), nullptr);
  pane->SelectAllEntries();
  std::unique_ptr<QMimeData> data = pane->BuildExternalDragData();
  ASSERT_NE(data, nullptr);
  const QByteArray a = QUrl::fromLocalFile(QString::fromStdString(D("source/a.txt"))).toEncoded();
  const QByteArray bc = QUrl::fromLocalFile(QString::fromStdString(D("source/b c.txt"))).toEncoded();
  const QByteArray tree = QUrl::fromLocalFile(QString::fromStdString(D("source/tree"))).toEncoded();
  // The folder comes before the files. In this format every line ends in CR LF, the last one
  // included.
  EXPECT_EQ(data->data("text/uri-list"), tree + "\r\n" + a + "\r\n" + bc + "\r\n");
  // Here the first line names the action, lines are parted by a bare LF, and none follows the last
  // path.
  EXPECT_EQ(data->data("x-special/gnome-copied-files"), "copy\n" + tree + "\n" + a + "\n" + bc);
  // A press on a selected row keeps the whole selection, and moving past the
  // drag distance hands the gesture to the pane's drag.
  int starts = 0;
  TStringArray dragged;
  // Setting the handler lets the test record the gesture without running a real drag. The data is
  // built at that moment, so it shows the selection as it stood after the press.
  static_cast<TPaneFileListView*>(pane->ListView())->OnStartDrag = [&] {
    ++starts;
    dragged = DataObjectDroppedFiles(pane->BuildExternalDragData().get());
  };
  QWidget* viewport = pane->ListView()->viewport();
  const QRect row = pane->ListView()->visualRect(pane->ListView()->model()->index(2, 0));
  QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, row.center());
  QTest::mouseMove(viewport, row.center() + QPoint(5, 0));
  QTest::mouseMove(viewport, row.center() + QPoint(QApplication::startDragDistance() + 20, 30));
  QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, row.center() + QPoint(40, 30));
  // The handler must run once for the whole gesture, not again for each further move.
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(dragged.size(), 3u);
  // What the pane offers, another pane reads back as the same paths.
  EXPECT_EQ(DataObjectDroppedFiles(data.get()), (TStringArray{D("source/tree"), D("source/a.txt"), D("source/b c.txt")}));
}

// Files dragged out and dropped back are named by their bytes, whatever the
// name holds.
TEST_F(PaneDropTest, DraggedNamesComeBackByTheirBytes) {
  // Each name breaks a different shortcut: a byte that is not valid UTF-8, a leading dash, a line
  // break, the longest usual length, characters with a meaning in URLs, and a backslash. A path
  // passed through text conversion would lose the first one.
  const std::string names[] = {"caf\xe9.txt", "-rf", "line\nbreak", std::string(255, 'L'), "100% #1?.txt", "a\\b"};
  TStringArray paths;
  for (const std::string& name : names) {
    test::WriteTextFile(D("odd/") + name, name);
    paths.push_back(D("odd/") + name);
  }
  std::unique_ptr<QMimeData> data = BuildExternalFileDragData(paths);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(DataObjectDroppedFiles(data.get()), paths);
  // "%E9" must decode to that single byte and not to a two-byte UTF-8 letter.
  EXPECT_EQ(LocalPathsFromUriList("file://" + D("odd/caf%E9.txt") + "\r\nfile://localhost" + D("odd/-rf") + "\r\n"),
            (TStringArray{D("odd/caf\xe9.txt"), D("odd/-rf")}));
}

// The main window queues a dropped copy without overwriting what the folder holds.
TEST_F(PaneDropTest, TheMainWindowCopiesDropsUnderFreeNames) {
  // Set before the form is built so that startup already sees these folders, and declared first so
  // that the settings outlast the form.
  test::TScopedEnvironment env{{{kWorkspaceDirEnv, D("workspace")},
                                {"LOCALAPPDATA", D("appdata")},
                                {"XDG_RUNTIME_DIR", ""},
                                {"TMPDIR", FDir.Path()}}};
  auto form = std::make_unique<TMainForm>(QStringList{});
  ASSERT_TRUE(PumpUntil([&] { return form->StartupComplete(); }));
  TPaneDockForm* pane = form->FindPaneControl("pane_local_left");
  pane->OpenPath(D("target"));
  pane->HandleExternalDropData(UriList({D("source/a.txt"), D("source/tree")}).get());
  // The task is already there when the drop call returns; only the copying itself takes time.
  ASSERT_EQ(form->Workspace().Tasks.size(), 1u);
  // Free names are settled when the task is queued, before anything is copied.
  EXPECT_EQ(form->Workspace().Tasks[0].ResolvedTargetPaths, (TStringArray{D("target/a (3).txt"), D("target/tree")}));
  // Waits for both signs, since a task marked as completed may still be active in the queue, and
  // the form is closed below.
  ASSERT_TRUE(PumpUntil([&] {
    return form->Workspace().Tasks[0].Status == TTaskStatus::tsCompleted &&
           !form->TaskQueue().IsTaskActive(form->Workspace().Tasks[0].Id);
  }));
  EXPECT_EQ(test::ReadTextFile(D("target/a.txt")), "old a");
  EXPECT_EQ(test::ReadTextFile(D("target/a (3).txt")), "new a");
  EXPECT_EQ(test::ReadTextFile(D("target/tree/inner/deep.txt")), "deep");
  form->close();
  form->FormDestroy();
}

// A pane on a folder whose name has blanks takes drops into that folder,
// never into the twin whose name lacks them.
TEST_F(PaneDropTest, DropsLandInTheShownFolderNotItsTwin) {
  test::WriteTextFile(D("source/b {a,b} [1-2].txt "), "b");
  // The twin has to exist, otherwise its listing would be empty for the wrong reason.
  ForceDirectories(D("twin"));
  // Trimming any of these gives "twin", so a path cleaned up on the way would lead to the other
  // folder without an error.
  for (const std::string name : {"twin ", " twin", "twin\n"}) {
    SCOPED_TRACE(name);
    const std::string folder = D(name);
    ForceDirectories(folder);
    auto pane = MakePane(folder);
    EXPECT_TRUE(pane->AcceptsExternalDrop(UriList({D("source/a.txt")}).get()));
    pane->HandleExternalDropData(UriList({D("source/a.txt"), D("source/b {a,b} [1-2].txt ")}).get());
    // Braces, brackets and the closing blank must survive as plain characters, not act as a
    // pattern. The folder is new in each round, so no number is added.
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"a.txt", "b {a,b} [1-2].txt "}));
    EXPECT_TRUE(Names(D("twin")).empty());
    EXPECT_TRUE(Shown.empty());
  }
}

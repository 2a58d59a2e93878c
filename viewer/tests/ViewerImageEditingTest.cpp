#include "ViewerAIRewrite.h"
#include "ViewerImageEditing.h"
#include "ViewerImageFile.h"
#include "ViewerKenBurns.h"
#include "ViewerTestSupport.h"
#include "base/Errors.h"
#include "base/Base64.h"
#include "base/FileAsRead.h"
#include "base/FileIo.h"
#include "base/testsupport/TestSupport.h"

#include <QImage>
#include <QImageReader>
#include <cmath>
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvon::viewer;
using tarvon::test::TTempDir;

namespace {

// Each pixel carries its own coordinates, so a crop or turn shows where every
// pixel came from.
QImage CoordinateImage(int w, int h) {
  QImage image(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixelColor(x, y, QColor(x % 256, y % 256, 77));
  return image;
}

// Runs work in a child process as an ordinary user ("nobody" when the tests
// run as root, who may write anything); the child's exit code: 0 when work
// returned true.
int RunAsOrdinaryUser(const std::function<bool()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (!nobody || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
    }
    bool ok = false;
    try {
      ok = work();
    } catch (...) {
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// A folder under /tmp that every user may enter and write.
struct TSharedFolder {
  std::string Path;
  TSharedFolder() {
    char name[] = "/tmp/viewer-save-XXXXXX";
    Path = ::mkdtemp(name);
    ::chmod(Path.c_str(), 0777);
  }
  ~TSharedFolder() { std::system(("rm -rf '" + Path + "'").c_str()); }
  std::string operator/(const std::string& name) const { return Path + "/" + name; }
};

std::string ModelTextFor(const std::string& bytes);

}  // namespace

TEST(ViewerImageEditing, RatiosAndCropBoxes) {
  struct TRow {
    std::string Ratio;
    QSize Image;
    TEditRect Box;
  };
  const std::vector<TRow> rows = {
      {"1414:1000", {3000, 2000}, {86, 0, 2914, 2000}},  // Paper A-Series
      {"1:1", {5, 5}, {0, 0, 5, 5}},                     // the minimum side of 8 capped by the image
      {"3:2", {300, 300}, {0, 50, 300, 250}},
      {"16:9", {100, 400}, {0, 172, 100, 228}},
      {"5:4", {40, 20}, {7, 0, 32, 20}},                 // 25 wide, centred by integer division
  };
  for (const TRow& row : rows) {
    int w = 0, h = 0;
    ASSERT_TRUE(TryParseAspectRatio(row.Ratio, w, h)) << row.Ratio;
    EXPECT_EQ(ResetCropRect(row.Image, w, h), row.Box) << row.Ratio;
  }
  for (const char* text : {"16x9", "16X9", "16/9", "  16 : 9  "}) {
    int w = 0, h = 0;
    ASSERT_TRUE(TryParseAspectRatio(text, w, h)) << text;
    EXPECT_EQ(w * 100 + h, 1609) << text;
  }
  for (const char* text : {"0:5", "4:", "3:2:1", "abc", ""}) {
    int w = 7, h = 7;
    EXPECT_FALSE(TryParseAspectRatio(text, w, h)) << text;
  }
  EXPECT_EQ(CropRatios().size(), 7u);
}

TEST(ViewerImageEditing, DraggingKeepsTheRatioInsideTheImage) {
  const QSize image(400, 300);
  // The SE handle dragged far outside stops at the bottom edge, ratio kept.
  EXPECT_EQ(BuildAspectRect({100, 100}, {5000, 5000}, 1, 1, image, 1, 1), (TEditRect {100, 100, 300, 300}));
  // The smaller of the two drags decides the size.
  EXPECT_EQ(BuildAspectRect({100, 100}, {5000, 120}, 1, 1, image, 16, 9), (TEditRect {100, 100, 136, 120}));
  // A tiny drag still gives a box of at least 8 pixels.
  EXPECT_EQ(BuildAspectRect({50, 50}, {51, 51}, 1, 1, image, 1, 1), (TEditRect {50, 50, 58, 58}));
  // An edge handle is sized by the distance it is dragged along its own axis
  // and grows around its anchor's middle.
  EXPECT_EQ(BuildAspectRect({200, 200}, {200, 100}, 0, -1, image, 2, 1), (TEditRect {100, 100, 300, 200}));
  EXPECT_EQ(BuildAspectRect({200, 150}, {240, 150}, 1, 0, image, 2, 1), (TEditRect {200, 140, 240, 160}));
  EXPECT_EQ(BuildAspectRect({380, 150}, {0, 150}, -1, 0, image, 1, 1), (TEditRect {80, 0, 380, 300}));
  // Moving against the left edge keeps the size and pins the box to x = 0.
  EXPECT_EQ(ConstrainCropRect({-30, 10, 70, 60}, image), (TEditRect {0, 10, 100, 60}));
  EXPECT_EQ(ConstrainCropRect({350, 280, 450, 330}, image), (TEditRect {300, 250, 400, 300}));
  EXPECT_EQ(CornerHitTest({107, 93}, {100, 100, 200, 200}), TCropDragMode::cdResizeNW);
  EXPECT_EQ(CornerHitTest({150, 205}, {100, 100, 200, 200}), TCropDragMode::cdResizeS);
  EXPECT_EQ(CornerHitTest({150, 150}, {100, 100, 200, 200}), TCropDragMode::cdNone);
  EXPECT_EQ(DragAnchor(TCropDragMode::cdResizeNE, {10, 20, 30, 40}), QPoint(10, 40));
}

TEST(ViewerImageEditing, CropAndRotationPixels) {
  const QImage source = CoordinateImage(60, 40);
  const QImage cropped = CropImage(source, {10, 5, 30, 25});
  ASSERT_EQ(cropped.size(), QSize(20, 20));
  EXPECT_EQ(cropped.format(), QImage::Format_RGB888);
  EXPECT_EQ(cropped.pixelColor(0, 0), QColor(10, 5, 77));
  EXPECT_EQ(cropped.pixelColor(19, 19), QColor(29, 24, 77));

  // Made in the picture's own memory, the crop is the same for every format;
  // a picture another holder shares is copied, never changed.
  for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_RGB888,
                                      QImage::Format_ARGB32_Premultiplied, QImage::Format_Grayscale8}) {
    SCOPED_TRACE(format);
    QImage picture = source.convertToFormat(format);
    if (picture.hasAlphaChannel()) picture.setPixelColor(12, 6, QColor(200, 100, 50, 128));
    const QImage expected = CropImage(picture, {10, 5, 30, 25});
    const QImage shared = picture;
    EXPECT_EQ(CropImageInPlace(QImage(picture), {10, 5, 30, 25}), expected);
    EXPECT_EQ(picture, shared);
    QImage alone = picture.copy();
    const QImage inPlace = CropImageInPlace(std::move(alone), {10, 5, 30, 25});
    EXPECT_EQ(inPlace, expected);
    EXPECT_EQ(inPlace.format(), QImage::Format_RGB888);
  }

  struct TRow {
    QPoint Start, End;
    double Degrees;
    std::string Label;
  };
  const std::vector<TRow> rows = {
      {{0, 0}, {100, 0}, 0, "Align to horizontal"},
      {{0, 0}, {0, 100}, 0, "Align to vertical"},
      // Rising by 5 degrees left to right (y grows downwards): +5, clockwise on screen.
      {{0, 100}, {1000, 100 - static_cast<int>(std::lround(1000 * std::tan(5 * M_PI / 180)))}, 5,
       "Align to horizontal"},
      {{0, 0}, {static_cast<int>(std::lround(1000 * std::tan(5 * M_PI / 180))), 1000}, 5, "Align to vertical"},
      {{0, 0}, {100, 100}, -45, "Align to horizontal"},  // a tie goes to horizontal
  };
  for (const TRow& row : rows) {
    EXPECT_NEAR(RotateLineAngleRadians(row.Start, row.End) * 180 / M_PI, row.Degrees, 0.05) << row.Label;
    EXPECT_EQ(RotateLineTargetLabel(true, row.Start, row.End), row.Label);
  }
  EXPECT_EQ(RotateLineTargetLabel(false, {}, {}), "Align to line");

  // A turn of 0 keeps size and content.
  const QImage same = RotateBitmap(source, 0);
  EXPECT_EQ(same, source.convertToFormat(QImage::Format_RGB888));
  // A quarter turn swaps the sides and moves the top-left pixel to the top-right.
  const QImage quarter = RotateBitmap(source, M_PI / 2);
  ASSERT_EQ(quarter.size(), QSize(40, 60));
  EXPECT_EQ(quarter.pixelColor(39, 0), QColor(0, 0, 77));
  // A small turn grows the canvas and fills the new corners with the corners' mean.
  const QImage tilted = RotateBitmap(source, 10 * M_PI / 180);
  EXPECT_EQ(tilted.size(), QSize(67, 50));
  EXPECT_EQ(tilted.pixelColor(0, 0), QColor((0 + 59 + 0 + 59) / 4, (0 + 0 + 39 + 39) / 4, 77));
}

namespace {

std::string Little16(int value) { return {char(value & 0xff), char(value >> 8)}; }
std::string LittleEndian32(int value) { return Little16(value & 0xffff) + Little16(value >> 16); }

}  // namespace

// A picture whose reader cannot decode it smaller is refused for its size
// before anything is decoded (the files hold a header only), and a picture
// refused for its size is never called damaged.
TEST(ViewerImageEditing, APictureTooLargeForItsReaderIsRefusedForItsSize) {
  TTempDir dir;
  const std::string side = Little16(16000);
  tarvon::test::WriteTextFile(dir / "huge.gif", "GIF89a" + side + side + std::string("\0\0\0,\0\0\0\0", 8) + side +
                                                    side + std::string("\0\2\0;", 4));
  tarvon::test::WriteTextFile(dir / "huge.bmp", "BM" + LittleEndian32(54) + LittleEndian32(0) + LittleEndian32(54) + LittleEndian32(40) +
                                                    LittleEndian32(16000) + LittleEndian32(16000) + Little16(1) + Little16(24) +
                                                    std::string(24, '\0'));
  tarvon::test::WriteTextFile(dir / "broken.png", "\x89PNG\r\n\x1a\nno picture here");
  const std::string show = "The picture is too large to show: 16000 x 16000 pixels would take 977 MB, and its "
                           "format cannot be read at a smaller size.";
  const std::string edit = "The picture is too large to edit: 16000 x 16000 pixels would take 977 MB, more than the " +
                           std::to_string(QImageReader::allocationLimit()) + " MB a picture may take.";
  struct TRow {
    std::string Name;
    QSize Within;
    bool TooLarge;
    std::string Error;
  };
  const std::vector<TRow> rows = {
      {"huge.gif", {4096, 4096}, true, show},
      {"huge.bmp", {4096, 4096}, true, show},
      {"huge.gif", {}, true, edit},
      {"broken.png", {4096, 4096}, false, "The file cannot be decoded as a picture; it is damaged or not an image."},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const TPictureRead read = ReadPictureFile(dir / row.Name, row.Within);
    EXPECT_TRUE(read.Image.isNull());
    EXPECT_EQ(read.TooLarge, row.TooLarge);
    EXPECT_EQ(read.Error, row.Error);
  }
}

TEST(ViewerImageEditing, SavingKeepsFormatAndModeAndNeverHalfWrites) {
  TTempDir dir;
  const QImage image = CoordinateImage(30, 20);
  struct TRow {
    std::string Name, Written;
    QByteArray Format;
  };
  const std::vector<TRow> rows = {{"plain", "plain.png", "png"},
                                  {"photo.jpg", "photo.jpg", "jpeg"},
                                  {"scan.TIFF", "scan.TIFF", "tiff"},
                                  {"old.bmp", "old.bmp", "bmp"}};
  for (const TRow& row : rows) {
    EXPECT_EQ(SaveImageFile(image, dir / row.Name), dir / row.Written);
    QImageReader reader(QString::fromStdString(dir / row.Written));
    EXPECT_EQ(reader.format(), row.Format) << row.Name;
    EXPECT_EQ(reader.read().size(), QSize(30, 20)) << row.Name;
  }
  // Replacing a file keeps the mode its owner gave it.
  ASSERT_EQ(::chmod((dir / "old.bmp").c_str(), 0640), 0);
  SaveImageFile(CoordinateImage(5, 5), dir / "old.bmp");
  EXPECT_EQ(tarvon::test::FileModeBits(dir / "old.bmp"), 0640u);
  EXPECT_EQ(QImage(QString::fromStdString(dir / "old.bmp")).size(), QSize(5, 5));
  // No writer for the format: an error, and the file that was there is untouched.
  tarvon::test::WriteTextFile(dir / "keep.gif", "original bytes");
  EXPECT_THROW(SaveImageFile(image, dir / "keep.gif"), tarvon::EError);
  EXPECT_EQ(tarvon::test::ReadTextFile(dir / "keep.gif"), "original bytes");
  // A folder that cannot be written: an error, nothing left behind.
  ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0500), 0);
  if (::geteuid() != 0) {
    EXPECT_THROW(SaveImageFile(image, dir / "locked/x.png"), tarvon::EError);
  }
}

// Both ways the viewer replaces a file (Save Image As and the AI rewrite):
// a write-protected file is refused and stays as it was; a link is written
// through to its target, which keeps its mode, and stays a link.
TEST(ViewerImageEditing, SavesRefuseWriteProtectedFilesAndWriteThroughLinks) {
  const QImage image = CoordinateImage(6, 4);
  using TSave = std::function<void(const std::string& path)>;
  const std::pair<const char*, TSave> saves[] = {
      {"image", [&](const std::string& path) { SaveImageFile(image, path); }},
      {"ai",
       [](const std::string& path) {
         ReplaceFileFromAIResponse(path, ModelTextFor("new text"),
                                   [](TAITextReview&) { return true; });
       }},
  };
  for (const auto& [kind, save] : saves) {
    TSharedFolder dir;
    const std::string name = std::string(kind) == "image" ? "picture.png" : "data.bin";
    tarvon::test::WriteTextFile(dir / ("locked-" + name), "original");
    ASSERT_EQ(::chmod((dir / ("locked-" + name)).c_str(), 0444), 0);
    ASSERT_EQ(::mkdir((dir / "target").c_str(), 0777), 0);
    tarvon::test::WriteTextFile(dir / ("target/" + name), "original");
    ASSERT_EQ(::chmod((dir / ("target/" + name)).c_str(), 0666), 0);
    ASSERT_EQ(::chmod((dir / "target").c_str(), 0777), 0);
    ASSERT_EQ(::symlink(("target/" + name).c_str(), (dir / ("link-" + name)).c_str()), 0);

    EXPECT_EQ(RunAsOrdinaryUser([&] {
                try {
                  save(dir / ("locked-" + name));
                  return false;
                } catch (const tarvon::EError& e) {
                  return std::string(e.what()).find("Permission denied") != std::string::npos;
                }
              }),
              0)
        << kind;
    EXPECT_EQ(tarvon::test::ReadTextFile(dir / ("locked-" + name)), "original") << kind;
    EXPECT_EQ(tarvon::test::FileModeBits(dir / ("locked-" + name)), 0444u) << kind;

    // A writable file in a folder that takes no new file: the folder is named.
    ASSERT_EQ(::mkdir((dir / "readonly").c_str(), 0777), 0);
    tarvon::test::WriteTextFile(dir / ("readonly/" + name), "original");
    ASSERT_EQ(::chmod((dir / ("readonly/" + name)).c_str(), 0666), 0);
    ASSERT_EQ(::chmod((dir / "readonly").c_str(), 0555), 0);
    const std::string expected = "Cannot write file " + (dir / ("readonly/" + name)) + ": its folder " +
                                 (dir / "readonly") + " is not writable (Permission denied)";
    EXPECT_EQ(RunAsOrdinaryUser([&] {
                try {
                  save(dir / ("readonly/" + name));
                } catch (const tarvon::EError& e) {
                  if (e.what() == expected) return true;
                  std::fprintf(stderr, "%s\n", e.what());
                }
                return false;
              }),
              0)
        << kind;
    EXPECT_EQ(tarvon::test::ReadTextFile(dir / ("readonly/" + name)), "original") << kind;
    ::chmod((dir / "readonly").c_str(), 0777);

    EXPECT_EQ(RunAsOrdinaryUser([&] {
                save(dir / ("link-" + name));
                return true;
              }),
              0)
        << kind;
    struct stat st {};
    ASSERT_EQ(::lstat((dir / ("link-" + name)).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << kind;
    EXPECT_NE(tarvon::test::ReadTextFile(dir / ("target/" + name)), "original") << kind;
    EXPECT_EQ(tarvon::test::FileModeBits(dir / ("target/" + name)), 0666u) << kind;
  }
}

// A save acts only on what the person chose: a name that was free when it
// was chosen is written only while it is free, a file the person agreed to
// replace only while it is still that file, and a link to a FIFO or a device
// is refused; what another program put there stays as it is.
TEST(ViewerImageEditing, ASaveReplacesOnlyWhatWasChosen) {
  const QImage image = CoordinateImage(6, 4);
  TTempDir dir;
  const std::string late = dir / "late.png";
  tarvon::test::WriteTextFile(late, "another program's");
  EXPECT_THROW(SaveImageFile(image, late, nullptr, true), tarvon::ETargetExists);
  EXPECT_EQ(tarvon::test::ReadTextFile(late), "another program's");

  const std::string agreed = dir / "agreed.png";
  tarvon::test::WriteTextFile(agreed, "as it was");
  const tarvon::TFileAsRead asChosen = tarvon::ReadFileAsRead(agreed, 0);
  tarvon::test::WriteTextFile(agreed, "changed since");
  EXPECT_THROW(SaveImageFile(image, agreed, &asChosen), tarvon::EFileChanged);
  EXPECT_EQ(tarvon::test::ReadTextFile(agreed), "changed since");

  // Root saving another user's file leaves it theirs, with its mode.
  ASSERT_EQ(::geteuid(), 0u) << "giving a file to another user needs root";
  const std::string theirs = dir / "theirs -[1-2].png";
  tarvon::test::WriteTextFile(theirs, "nobody's");
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0604), 0);
  const tarvon::TFileAsRead read = tarvon::ReadFileAsRead(theirs, 0);
  SaveImageFile(image, theirs, &read);
  struct stat saved {};
  ASSERT_EQ(::stat(theirs.c_str(), &saved), 0);
  EXPECT_EQ(saved.st_uid, 65534u);
  EXPECT_EQ(saved.st_gid, 65534u);
  EXPECT_EQ(saved.st_mode & 07777, 0604u);
  EXPECT_EQ(ImageFileSize(theirs), QSize(6, 4));

  for (const std::string kind : {"fifo", "device"}) {
    const std::string item = tarvon::test::MakeSpecialItem(dir / ("special-" + kind), kind);
    const std::string link = dir / ("link-" + kind + ".png");
    ASSERT_EQ(::symlink(item.c_str(), link.c_str()), 0);
    EXPECT_THROW(SaveImageFile(image, link), tarvon::EError) << kind;
    EXPECT_TRUE(tarvon::test::IsSpecialItem(item, kind)) << kind;
  }

  SaveImageFile(image, dir / "new.png", nullptr, true);
  EXPECT_EQ(ImageFileSize(dir / "new.png"), QSize(6, 4));
  // A new picture root saves into another user's folder is theirs, as the folder is.
  ASSERT_TRUE(tarvon::ForceDirectories(dir / "home"));
  ASSERT_EQ(::chown((dir / "home").c_str(), 65534, 65534), 0);
  SaveImageFile(image, dir / "home/new.png", nullptr, true);
  ASSERT_EQ(::stat((dir / "home/new.png").c_str(), &saved), 0);
  EXPECT_EQ(saved.st_uid, 65534u);
  EXPECT_EQ(saved.st_gid, 65534u);
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))  // no temporary left
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

// The edits under a memory limit, in a child process: an image that cannot
// be made is reported with a message (never written into), a crop copies
// only its box, and a result above the size bound is refused before any
// memory is taken for it.
TEST(ViewerImageEditing, EditsCheckEveryImageTheyMake) {
  auto underMemoryLimit = [](const std::function<bool(const QImage&)>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      QImageReader::setAllocationLimit(2048);  // the program's: the memory runs out first
      QImage photo(6000, 6000, QImage::Format_RGB32);  // 144 MB
      if (photo.isNull()) ::_exit(3);
      photo.fill(QColor(10, 20, 30));
      long pages = 0;
      if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
      }
      const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (64 << 20);
      const rlimit rl {limit, limit};
      if (pages == 0 || ::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(4);
      bool ok = false;
      try {
        ok = work(photo);
      } catch (...) {
      }
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  };
  EXPECT_EQ(underMemoryLimit([](const QImage& photo) {
              try {
                RotateBitmap(photo, M_PI / 4);  // 8486 x 8486, 216 MB
                return false;
              } catch (const tarvon::EError& e) {
                return std::string(e.what()) == "Not enough memory to rotate this image.";
              }
            }),
            0);
  EXPECT_EQ(underMemoryLimit([](const QImage& photo) {
              const QImage part = CropImage(photo, {100, 200, 400, 500});
              return part.size() == QSize(300, 300) && part.format() == QImage::Format_RGB888 &&
                     part.pixelColor(0, 0) == QColor(10, 20, 30);
            }),
            0);

  // An edit whose picture and result together take more than one picture
  // may is refused before it starts.
  const QImage photo(6000, 6000, QImage::Format_RGB32);
  const int limit = QImageReader::allocationLimit();
  QImageReader::setAllocationLimit(256);
  try {
    RotateBitmap(photo, M_PI / 4);
    ADD_FAILURE() << "turned beyond the limit";
  } catch (const tarvon::EError& e) {
    EXPECT_STREQ(e.what(), "This edit would take 344 MB, more than the 256 MB a picture may take.");
  }
  QImageReader::setAllocationLimit(limit);

  // A long strip turned by 45 degrees would be 28568 x 28568 pixels.
  const QImage strip(40000, 400, QImage::Format_RGB888);
  ASSERT_FALSE(strip.isNull());
  try {
    RotateBitmap(strip, M_PI / 4);
    ADD_FAILURE() << "the strip was turned";
  } catch (const tarvon::EError& e) {
    EXPECT_STREQ(e.what(), "This edit would make an image of 28568 x 28568 pixels, larger than the 400 megapixels an "
                           "edit may make.");
  }
}

TEST(ViewerKenBurns, StepsRectanglesAndFocalPoint) {
  struct TRow {
    TKenBurnsMode Mode;
    int W, H;
    TKenBurnsSteps Steps;
  };
  const std::vector<TRow> rows = {
      {TKenBurnsMode::kbMedium, 6000, 4000, {166, 111, 110}},
      {TKenBurnsMode::kbStrong, 200, 100, {12, 12, 116}},
      {TKenBurnsMode::kbSubtle, 5600, 112, {100, 6, 106}},
      {static_cast<TKenBurnsMode>(9), 100, 100, {8, 8, 110}},
  };
  for (const TRow& row : rows) {
    const TKenBurnsSteps steps = KenBurnsStepsFor(row.Mode, row.W, row.H);
    EXPECT_EQ(steps.StepX, row.Steps.StepX);
    EXPECT_EQ(steps.StepY, row.Steps.StepY);
    EXPECT_EQ(steps.EndZoom, row.Steps.EndZoom);
  }
  // The centre of a 200 x 100 image at 100 % fills a 400 x 200 panel exactly.
  EXPECT_EQ(BuildKenBurnsRect(200, 100, 400, 200, {100, 50}, 100), (TEditRect {0, 0, 400, 200}));
  // Zoomed in, the panel stays covered even when the focus is near an edge.
  EXPECT_EQ(BuildKenBurnsRect(200, 100, 400, 200, {0, 0}, 110), (TEditRect {0, 0, 440, 220}));
  EXPECT_EQ(BuildKenBurnsRect(200, 100, 400, 200, {200, 100}, 110), (TEditRect {-40, -20, 400, 200}));

  const TKenBurnsMotion motion = PlanKenBurnsMotion(TKenBurnsMode::kbMedium, {6000, 4000}, {600, 400}, {3000, 2000});
  EXPECT_EQ(motion.Start.Width(), 600);
  EXPECT_EQ(motion.End.Width(), 660);
  EXPECT_EQ(InterpolateKenBurnsRect(motion, 0), motion.Start);
  EXPECT_EQ(InterpolateKenBurnsRect(motion, 7), motion.End);
  EXPECT_EQ(InterpolateKenBurnsRect(motion, 0.5).Width(), 630);

  // A uniform grey picture: only the distance to the centre weighs, so the
  // point is the middle of the sampling grid (rows 3, 9, ... 195).
  QImage grey(300, 200, QImage::Format_RGB888);
  grey.fill(QColor(128, 128, 128));
  EXPECT_EQ(EstimateImageFocalPoint(grey), QPoint(150, 99));
  // A skin-toned patch with edges pulls the point towards it.
  QImage face = grey;
  for (int y = 20; y < 80; ++y)
    for (int x = 200; x < 280; ++x) face.setPixelColor(x, y, QColor(220, 170, 140));
  const QPoint focal = EstimateImageFocalPoint(face);
  EXPECT_GT(focal.x(), 155);
  EXPECT_LT(focal.y(), 95);
  EXPECT_EQ(EstimateImageFocalPoint(QImage()), QPoint(0, 0));
}

namespace {
std::string ModelTextFor(const std::string& bytes) {
  return "{\"encoding\": \"base64\", \"contentBase64\": \"" + tarvon::Base64Encode(bytes) + "\"}";
}
}  // namespace

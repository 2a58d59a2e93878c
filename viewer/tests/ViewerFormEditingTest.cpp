#include "ViewerAITextPreviewDialog.h"
#include "ViewerCropOverlay.h"
#include "ViewerForm.h"
#include "ViewerFormFixture.h"
#include "ViewerImageFile.h"
#include "ViewerImageView.h"
#include "ViewerTestSupport.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Base64.h"
#include "base/Strings.h"
#include "base/testsupport/FakeHttpsService.h"
#include "base/testsupport/QtEventLoop.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QComboBox>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QMessageBox>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <zlib.h>

using namespace tarvon::viewer;
using namespace tarvon::viewer::test;

namespace {

// Mouse events straight to the overlay, as a person's drag delivers them.
void Mouse(QWidget* widget, QEvent::Type type, QPoint point) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, QPointF(point), widget->mapToGlobal(QPointF(point)),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

void Drag(QWidget* widget, QPoint from, QPoint to) {
  Mouse(widget, QEvent::MouseButtonPress, from);
  Mouse(widget, QEvent::MouseMove, (from + to) / 2);
  Mouse(widget, QEvent::MouseMove, to);
  Mouse(widget, QEvent::MouseButtonRelease, to);
}

// Runs the event loop until the image view has painted its finished, smooth
// picture (a large one is scaled on a worker thread), bounded as
// WaitForImageWork bounds the work: in this process's processor time.
bool PumpUntilShown(TViewerForm& form) {
  const tarvon::test::TWaitLimit limit(std::chrono::seconds(60));
  do {
    form.ImageView()->update();
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (form.ImageView()->ShowsFinalCopy()) return true;
  } while (!limit.Reached());
  return false;
}

}  // namespace

// A damaged picture in a slideshow is named as damaged and the show moves on
// from it after the slide time, as from any other slide; a file the person
// chose to see as text is not a slide.
TEST_F(ViewerForm, ASlideshowMovesOnFromADamagedPicture) {
  WriteBytes(FDir / "broken.jpg", "\xFF\xD8\xFF\xE0 cut short, not a picture");
  auto form = Open({FDir / "a.png", FDir / "broken.jpg", FDir / "b.png"});
  ShowAt(*form);
  ASSERT_TRUE(form->SlideTimerActive());
  form->SlideTimerTick();
  ASSERT_EQ(form->CurrentIndex(), 1);
  EXPECT_EQ(form->Mode(), TViewerMode::vmEmpty);
  EXPECT_EQ(form->EmptyText().toStdString(),
            "Unable to preview \"broken.jpg\": The file cannot be decoded as a picture; it is damaged or not an image.");
  EXPECT_TRUE(form->SlideTimerActive());
  EXPECT_EQ(form->SlideshowButton()->text().toStdString(), "Pause slideshow");
  form->SlideTimerTick();
  EXPECT_EQ(form->CurrentIndex(), 2);
  EXPECT_EQ(form->Mode(), TViewerMode::vmImage);

  form->Advance(-1);
  form->ApplyManualMode(TViewerMode::vmText);
  EXPECT_FALSE(form->SlideTimerActive());
  form->SlideTimerTick();
  EXPECT_EQ(form->CurrentIndex(), 1);
}

TEST_F(ViewerForm, CropRotateUndoAndSaveThroughTheWindow) {
  auto form = Open({FDir / "a.png"});
  ShowAt(*form);
  TViewerCropOverlay* overlay = form->CropOverlay();
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_NE(Status(*form).find("Image ready  |  No alignment"), std::string::npos) << Status(*form);

  form->EditMenuAction("Photo &6x4 (3:2)")->trigger();
  ASSERT_TRUE(form->CropActive());
  EXPECT_EQ(form->CropRect(), (TEditRect {0, 2, 64, 45}));
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_TRUE(form->EditMenuAction("Photo &6x4 (3:2)")->isChecked());
  EXPECT_NE(Status(*form).find("Crop Photo 6x4 (3:2)"), std::string::npos) << Status(*form);

  // Drag the lower-right handle towards the middle: a smaller box, same ratio.
  QRect shown;
  ASSERT_TRUE(form->GetDisplayedImageRect(shown));
  // Grabbed just inside: the image's own right edge is not on the image.
  const QPoint corner = PanelPointFromImagePoint(shown, {64, 48}, {64, 45}) - QPoint(3, 3);
  Drag(overlay, corner, PanelPointFromImagePoint(shown, {64, 48}, {30, 30}));
  const TEditRect box = form->CropRect();
  EXPECT_EQ(box.Left, 0);
  EXPECT_EQ(box.Top, 2);
  EXPECT_LT(box.Width(), 64);
  EXPECT_NEAR(box.Width() * 2.0 / box.Height(), 3.0, 0.15);
  form->EditMenuAction("&Crop to Box")->trigger();
  WaitForImageWork(*form);
  EXPECT_FALSE(form->CropActive());
  ASSERT_EQ(form->LoadedImage().size(), QSize(box.Width(), box.Height()));
  EXPECT_TRUE(form->ImageDirty());
  EXPECT_NE(Status(*form).find("Edited"), std::string::npos);

  // Draw a slanting line and straighten it: the canvas grows.
  const QSize cropped = form->LoadedImage().size();
  form->EditMenuAction("&Align to line")->trigger();
  ASSERT_TRUE(form->RotateActive());
  ASSERT_TRUE(form->GetDisplayedImageRect(shown));
  Drag(overlay, PanelPointFromImagePoint(shown, cropped, {2, 15}), PanelPointFromImagePoint(shown, cropped, {28, 10}));
  EXPECT_NE(Status(*form).find("Align to horizontal"), std::string::npos) << Status(*form);
  form->EditMenuAction("Apply &Alignment")->trigger();
  WaitForImageWork(*form);
  EXPECT_FALSE(form->RotateActive());
  EXPECT_GT(form->LoadedImage().width(), cropped.width());

  // One step back, and no further.
  form->EditMenuAction("&Undo Edit")->trigger();
  EXPECT_EQ(form->LoadedImage().size(), cropped);
  EXPECT_FALSE(form->EditMenuAction("&Undo Edit")->isEnabled());
  form->EditMenuAction("&Undo Edit")->trigger();
  EXPECT_EQ(form->LoadedImage().size(), cropped);

  // Custom ratio: a bad answer is refused, a good one starts the tool.
  FPrompter.TextAnswers = {"4:", "16x9"};
  form->EditMenuAction("&Custom...")->trigger();
  ASSERT_FALSE(FPrompter.Messages.empty());
  EXPECT_EQ(FPrompter.Messages.back().Title, "Invalid ratio");
  EXPECT_FALSE(form->CropActive());
  form->EditMenuAction("&Custom...")->trigger();
  EXPECT_TRUE(form->CropActive());
  EXPECT_TRUE(form->EditMenuAction("&Custom...")->isChecked());
  EXPECT_NE(Status(*form).find("Crop Custom (16x9)"), std::string::npos) << Status(*form);
  form->EditMenuAction("&Hide Crop Box")->trigger();
  EXPECT_FALSE(overlay->isVisible());

  // Save under a name without extension: a PNG of the edited picture.
  std::string suggested;
  FPrompter.SaveName = [&](const std::string& s) {
    suggested = s;
    return FDir / "edited";
  };
  form->EditMenuAction("&Save Image As...")->trigger();
  WaitForImageWork(*form);
  EXPECT_EQ(suggested, FDir / "a_cropped.png");
  EXPECT_EQ(QImage(QString::fromStdString(FDir / "edited.png")).size(), cropped);
  EXPECT_FALSE(form->ImageDirty());
  EXPECT_NE(Status(*form).find("Image ready"), std::string::npos);

  // Another file drops the edits.
  form->SetFiles({FDir / "notes.txt"});
  EXPECT_FALSE(form->EditMenuAction("&Crop Ratio")->menu()->isEnabled());
}

// The Edit menu's keys reach the picture while the AI prompt has the focus,
// as long as their command can run; otherwise the prompt keeps them.
TEST_F(ViewerForm, EditKeysReachThePictureWhileThePromptHasTheFocus) {
  SaveOpenAISettings();
  auto form = Open({FDir / "a.png"});
  ShowAt(*form);
  form->activateWindow();
  QApplication::setActiveWindow(form.get());
  QPlainTextEdit* prompt = form->AIPromptMemo();
  ASSERT_TRUE(prompt->isVisible());
  prompt->setPlainText("keep me");
  prompt->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), prompt);

  // No alignment to apply: Ctrl+A selects the prompt's text.
  QTest::keyClick(prompt, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(prompt->textCursor().selectedText().toStdString(), "keep me");

  form->EditMenuAction("&Align to line")->trigger();
  QRect shown;
  ASSERT_TRUE(form->GetDisplayedImageRect(shown));
  Drag(form->CropOverlay(), PanelPointFromImagePoint(shown, {64, 48}, {2, 15}),
       PanelPointFromImagePoint(shown, {64, 48}, {28, 10}));
  ASSERT_EQ(QApplication::focusWidget(), prompt);
  QTest::keyClick(prompt, Qt::Key_A, Qt::ControlModifier);
  WaitForImageWork(*form);
  EXPECT_FALSE(form->RotateActive());
  EXPECT_GT(form->LoadedImage().width(), 64);
  QTest::keyClick(prompt, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(form->LoadedImage().size(), QSize(64, 48));
  EXPECT_EQ(prompt->toPlainText().toStdString(), "keep me");
  EXPECT_TRUE(FPrompter.Messages.empty());
}

// A name typed without extension becomes "<name>.png": when that is another
// picture, the window asks first and keeps it unless told to replace it.
TEST_F(ViewerForm, SavingUnderABareNameAsksBeforeReplacingItsPicture) {
  auto form = Open({FDir / "a.png", FDir / "b.png"});
  ShowAt(*form);
  form->EditMenuAction("&Square (1:1)")->trigger();
  form->EditMenuAction("&Crop to Box")->trigger();
  WaitForImageWork(*form);
  ASSERT_EQ(form->LoadedImage().size(), QSize(48, 48));
  const std::string other = ReadTextFile(FDir / "b.png");
  struct TRow {
    std::string Typed;
    std::vector<bool> Answers;
    bool Asked;
    std::string Written;  // "" : nothing written
  };
  const TRow rows[] = {
      {FDir / "b", {false}, true, ""},
      {FDir / "b", {true}, true, FDir / "b.png"},
      {FDir / "fresh", {}, false, FDir / "fresh.png"},
  };
  for (const TRow& row : rows) {
    WriteBytes(FDir / "b.png", other);
    FPrompter.Messages.clear();
    FPrompter.YesNoAnswers = row.Answers;
    FPrompter.SaveName = [&](const std::string&) { return row.Typed; };
    form->EditMenuAction("&Save Image As...")->trigger();
    WaitForImageWork(*form);
    if (row.Asked) {
      ASSERT_EQ(FPrompter.Messages.size(), 1u) << row.Typed;
      EXPECT_EQ(FPrompter.Messages[0].Kind, "question");
      EXPECT_EQ(FPrompter.Messages[0].Title, "Save cropped image");
      EXPECT_EQ(FPrompter.Messages[0].Text, "b.png already exists.\nDo you want to replace it?");
    } else {
      EXPECT_TRUE(FPrompter.Messages.empty()) << row.Typed;
    }
    if (row.Written.empty()) {
      EXPECT_EQ(ReadTextFile(FDir / "b.png"), other);
      EXPECT_TRUE(form->ImageDirty());
    } else {
      EXPECT_EQ(QImage(QString::fromStdString(row.Written)).size(), QSize(48, 48)) << row.Written;
    }
  }
}

// A straightening whose result would pass the size bound: the work runs in
// the background with the busy indicator, ends in a message, and leaves the
// picture and the line as they were.
TEST_F(ViewerForm, EditsRunInTheBackgroundAndAnOversizedResultIsRefused) {
  WriteFilledPicture("strip.png", QSize(30000, 300), QColor(90, 120, 150));
  auto form = Open({FDir / "strip.png"});
  ShowAt(*form);
  ASSERT_EQ(form->LoadedImage().size(), QSize(30000, 300));
  form->EditMenuAction("&Align to line")->trigger();
  QRect shown;
  ASSERT_TRUE(form->GetDisplayedImageRect(shown));
  const QPoint from = PanelPointFromImagePoint(shown, {30000, 300}, {10000, 30});
  Drag(form->CropOverlay(), from, from + QPoint(6, 6));
  form->EditMenuAction("Apply &Alignment")->trigger();
  EXPECT_TRUE(form->ImageWorkRunning());
  EXPECT_EQ(form->BusyText().toStdString(), "Straightening the image...");
  EXPECT_FALSE(form->EditMenuAction("Apply &Alignment")->isEnabled());
  WaitForImageWork(*form);
  EXPECT_TRUE(form->BusyText().isEmpty());
  ASSERT_FALSE(FPrompter.Messages.empty());
  EXPECT_EQ(FPrompter.Messages.back().Title, "Pagelume");
  EXPECT_NE(FPrompter.Messages.back().Text.find("megapixels an edit may make."), std::string::npos)
      << FPrompter.Messages.back().Text;
  EXPECT_EQ(form->LoadedImage().size(), QSize(30000, 300));
  EXPECT_TRUE(form->RotateActive());
  EXPECT_FALSE(form->ImageDirty());
  EXPECT_FALSE(form->EditMenuAction("&Undo Edit")->isEnabled());
  EXPECT_TRUE(form->EditMenuAction("Apply &Alignment")->isEnabled());
}

// A large picture is decoded on a worker thread: the window goes on (its
// timers run and the busy indicator names the file) until it is in.
TEST_F(ViewerForm, ALargePictureLoadsWhileTheWindowStaysAlive) {
  WriteFilledPicture("large.png", QSize(5000, 4200), QColor(30, 140, 90));
  auto form = Open({FDir / "notes.txt", FDir / "large.png"});
  ShowAt(*form);
  // The busy indicator is caught as it is shown, not by sampling: a quick
  // decoder could finish between two samples.
  struct TShowWatch : QObject {
    std::function<void()> Seen;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Show) Seen();
      return false;
    }
  } watch;
  std::string seen;
  watch.Seen = [&] {
    if (form->Waiting() && !form->BusyText().isEmpty()) seen = form->BusyText().toStdString();
  };
  qApp->installEventFilter(&watch);
  form->Advance(1);
  qApp->removeEventFilter(&watch);
  EXPECT_EQ(seen, "Loading large.png...");
  EXPECT_EQ(form->LoadedImage().size(), QSize(5000, 4200));
  EXPECT_EQ(form->Mode(), TViewerMode::vmImage);
  EXPECT_TRUE(form->BusyText().isEmpty());
}

namespace {

// The program's own limit for decoded pictures, not the library's default.
struct TProgramsAllocationLimit {
  int Before = QImageReader::allocationLimit();
  TProgramsAllocationLimit() { QImageReader::setAllocationLimit(2048); }
  ~TProgramsAllocationLimit() { QImageReader::setAllocationLimit(Before); }
};

// A PNG of size, rows of one shade each, written as it is compressed: a
// picture of tens of megapixels costs the test a row of memory.
void WriteStreamedPng(const std::string& path, QSize size) {
  std::string file = "\x89PNG\r\n\x1a\n";
  const auto big = [](std::uint32_t v) {
    return std::string {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  const auto chunk = [&](const char* type, const std::string& data) {
    const std::string body = type + data;
    file += big(static_cast<std::uint32_t>(data.size())) + body +
            big(static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  chunk("IHDR", big(size.width()) + big(size.height()) + std::string {8, 2, 0, 0, 0});
  z_stream z {};
  ASSERT_EQ(deflateInit(&z, Z_BEST_SPEED), Z_OK);
  std::string row(1 + 3 * static_cast<std::size_t>(size.width()), '\0'), compressed;
  char out[1 << 16];
  for (int y = 0; y <= size.height(); ++y) {
    const bool last = y == size.height();
    if (!last)
      for (int x = 0; x < size.width(); ++x) {
        row[1 + 3 * x] = static_cast<char>(40 + y % 160);
        row[2 + 3 * x] = static_cast<char>(90);
        row[3 + 3 * x] = static_cast<char>(200 - y % 100);
      }
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk("IDAT", compressed);
  chunk("IEND", "");
  WriteBytes(path, file);
}

}  // namespace

// A picture whose full decode would take hundreds of megabytes is shown from
// a copy decoded to the screen's size, which costs little memory; an edit
// (here the crop box) first decodes it whole, so the edit works on every
// pixel.
TEST_F(ViewerForm, AVeryLargePictureIsShownFromAScaledCopyAndEditedWhole) {
  const TProgramsAllocationLimit limit;
  const QSize size(9000, 8000);  // 288 MB decoded
  ASSERT_GT(4LL * size.width() * size.height(), kFullDecodeBytes);
  WriteStreamedPng(FDir / "huge.png", size);
  tarvon::test::ResetPeakResident();
  const long long before = tarvon::test::ResidentKiB("VmRSS:");
  auto form = Open({FDir / "huge.png"});
  ShowAt(*form);
  ASSERT_TRUE(PumpUntilShown(*form));
  const long long grown = tarvon::test::ResidentKiB("VmHWM:") - before;
  EXPECT_TRUE(form->LoadedImageReduced());
  const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
  const int side = 2 * std::max({screen.width(), screen.height(), 1024});
  EXPECT_EQ(form->LoadedImage().size(), size.scaled(side, side, Qt::KeepAspectRatio));
  EXPECT_LT(grown, 100 * 1024) << "KiB";
  EXPECT_EQ(Status(*form).find("1/1  huge.png  |"), 0u);

  // Rewritten by another program since it was shown: decoded whole, it
  // would be another picture than the one on screen, so it is shown again.
  WriteStreamedPng(FDir / "huge.png", size);
  form->EditMenuAction("&Square (1:1)")->trigger();
  ASSERT_EQ(FPrompter.Messages.size(), 1u);
  EXPECT_EQ(FPrompter.Messages[0].Text, "huge.png was changed by another program since Pagelume read it (another file "
                                        "has taken its place); it is shown again as it is now.");
  EXPECT_FALSE(form->CropActive());
  EXPECT_TRUE(form->LoadedImageReduced());
  FPrompter.Messages.clear();

  form->EditMenuAction("&Square (1:1)")->trigger();
  EXPECT_FALSE(form->LoadedImageReduced());
  EXPECT_EQ(form->LoadedImage().size(), size);
  EXPECT_TRUE(form->CropActive());
  EXPECT_EQ(form->CropRect().Width(), 8000);
  EXPECT_TRUE(FPrompter.Messages.empty());

  // The crop is made in the whole picture's memory (no second copy, none for
  // the view either); Undo goes back to the scaled copy, and the next edit
  // decodes the file whole again.
  tarvon::test::ResetPeakResident();
  const long long whole = tarvon::test::ResidentKiB("VmRSS:");
  form->EditMenuAction("&Crop to Box")->trigger();
  WaitForImageWork(*form);
  ASSERT_TRUE(PumpUntilShown(*form));
  EXPECT_EQ(form->LoadedImage().size(), QSize(8000, 8000));
  EXPECT_LT(tarvon::test::ResidentKiB("VmHWM:") - whole, 64 * 1024) << "KiB";
  form->UndoCrop();
  EXPECT_TRUE(form->LoadedImageReduced());
  EXPECT_EQ(form->LoadedImage().size(), size.scaled(side, side, Qt::KeepAspectRatio));
  form->EditMenuAction("&Square (1:1)")->trigger();
  EXPECT_EQ(form->LoadedImage().size(), size);
  EXPECT_TRUE(FPrompter.Messages.empty());
}

// The crop box of a picture shown from a scaled copy waits for the whole
// decode, while the window stays live: a Crop to Box pressed meanwhile is
// made once the box is ready, where it was dropped without a word.
TEST_F(ViewerForm, ACropPressedWhileTheBoxIsPreparedIsMadeOnceItIsReady) {
  const TProgramsAllocationLimit limit;
  const QSize size(9000, 7500);
  ASSERT_GT(4LL * size.width() * size.height(), kFullDecodeBytes);
  WriteStreamedPng(FDir / "huge.png", size);
  auto form = Open({FDir / "huge.png"});
  ShowAt(*form);
  ASSERT_TRUE(form->LoadedImageReduced());
  bool pressedWhilePreparing = false;
  QTimer::singleShot(0, form.get(), [&] {
    pressedWhilePreparing = form->Waiting() && !form->CropActive();
    form->EditMenuAction("&Crop to Box")->trigger();
  });
  form->EditMenuAction("&Square (1:1)")->trigger();
  WaitForImageWork(*form);
  EXPECT_TRUE(pressedWhilePreparing);
  EXPECT_EQ(form->LoadedImage().size(), QSize(7500, 7500));
  EXPECT_FALSE(form->CropActive());
  EXPECT_TRUE(FPrompter.Messages.empty());
}

// A large picture cropped: the crop runs on a worker thread, and the new
// picture is scaled for display there too, so the event loop keeps turning
// from the crop to the finished, smooth picture (the bound is generous: it
// tells a live window from one that scales tens of megapixels in a paint).
TEST_F(ViewerForm, ALargeCropIsShownWhileTheWindowStaysAlive) {
  const TProgramsAllocationLimit limit;
  WriteFilledPicture("large.jpg", QSize(8000, 6000), QColor(40, 90, 160));
  auto form = Open({FDir / "large.jpg"});
  ShowAt(*form);
  ASSERT_EQ(form->LoadedImage().size(), QSize(8000, 6000));
  ASSERT_TRUE(PumpUntilShown(*form));

  TEventLoopGapWatch watch;
  form->EditMenuAction("&Square (1:1)")->trigger();
  form->EditMenuAction("&Crop to Box")->trigger();
  WaitForImageWork(*form);
  ASSERT_EQ(form->LoadedImage().size(), QSize(6000, 6000));
  EXPECT_TRUE(PumpUntilShown(*form));
  form->resize(700, 600);
  EXPECT_TRUE(PumpUntilShown(*form));
  watch.Stop();
  EXPECT_LT(watch.LongestBusyGapMs(), 1000) << watch.Describe();
  EXPECT_TRUE(FPrompter.Messages.empty());
}

TEST_F(ViewerForm, SlideshowMotionFollowsItsSettingAndStopsForEditing) {
  auto form = Open({FDir / "a.png", FDir / "b.png"});
  ShowAt(*form);
  ASSERT_TRUE(form->SlideshowEnabled());
  ASSERT_TRUE(form->KenBurnsActive());
  EXPECT_TRUE(form->KenBurnsTimerActive());
  const TKenBurnsMotion& plan = form->KenBurnsPlan();
  EXPECT_NEAR(plan.End.Width() / static_cast<double>(plan.Start.Width()), 1.10, 0.01);  // medium: 100 -> 110 %
  // The first slide is planned for the laid-out view: it starts as the fitted picture.
  const QSize view = form->ImageView()->size();
  EXPECT_NEAR(plan.Start.Width(), std::min(view.width(), view.height() * 64 / 48), 2) << view.width();
  EXPECT_FALSE(form->ImageView()->MotionFrame().isEmpty());

  form->EditMenuAction("&Square (1:1)")->trigger();
  EXPECT_FALSE(form->KenBurnsActive());
  EXPECT_TRUE(form->ImageView()->MotionFrame().isEmpty());
  form->EditMenuAction("&Hide Crop Box")->trigger();
  form->Advance(1);
  EXPECT_TRUE(form->KenBurnsActive());

  // Turned off in the settings: plain pictures.
  TViewerAISettings settings;
  settings.KenBurnsMode = TKenBurnsMode::kbOff;
  SaveViewerAISettings(settings);
  auto still = Open({FDir / "a.png", FDir / "b.png"});
  ShowAt(*still);
  EXPECT_TRUE(still->SlideTimerActive());
  EXPECT_FALSE(still->KenBurnsActive());
  EXPECT_TRUE(still->ImageView()->MotionFrame().isEmpty());
}

// Save Image As onto the picture that is shown, after another program has
// rewritten that file: the person is asked first, and No leaves the other
// program's picture; a file nobody touched is replaced without a question.
TEST_F(ViewerForm, SavingOverTheShownPictureAfterAnotherProgramChangedItAsksFirst) {
  struct TRow {
    bool ChangedMeanwhile;
    std::vector<bool> Answers;
    bool Replaced;
  };
  for (const TRow& row : {TRow {false, {}, true}, TRow {true, {false}, false}, TRow {true, {true}, true}}) {
    SCOPED_TRACE(row.Answers.empty() ? "untouched" : row.Answers[0] ? "yes" : "no");
    SavePicture(FDir / "a.png", Qt::white);
    auto form = Open({FDir / "a.png"});
    ShowAt(*form);
    form->EditMenuAction("&Square (1:1)")->trigger();
    form->EditMenuAction("&Crop to Box")->trigger();
    WaitForImageWork(*form);
    ASSERT_EQ(form->LoadedImage().size(), QSize(48, 48));
    if (row.ChangedMeanwhile) SavePicture(FDir / "a.png", Qt::black);
    const std::string other = ReadTextFile(FDir / "a.png");
    FPrompter.Messages.clear();
    FPrompter.YesNoAnswers = row.Answers;
    FPrompter.SaveName = [&](const std::string&) { return FDir / "a.png"; };
    form->SaveCurrentImageAs();
    WaitForImageWork(*form);
    EXPECT_EQ(FPrompter.Messages.size(), row.Answers.size());
    if (!row.Answers.empty()) {
      EXPECT_EQ(FPrompter.Messages[0].Text,
                "a.png was changed by another program since Pagelume read it (another file has taken its place).\n"
                "Do you want to replace it with the edited image anyway?");
    }
    std::string error;
    EXPECT_EQ(ReadImageFile(FDir / "a.png", error).size(), row.Replaced ? QSize(48, 48) : QSize(64, 48));
    if (!row.Replaced) {
      EXPECT_EQ(ReadTextFile(FDir / "a.png"), other);
    }
  }
}

TEST(ViewerDialogs, TheSaveDialogSaysWhatIsSaved) {
  TestApplication();
  TTempDir dir;
  QString title;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (QWidget* dialog = QApplication::activeModalWidget()) {
      title = dialog->windowTitle();
      dialog->close();
    }
  });
  poll.start(20);
  TDialogPrompter prompter;
  EXPECT_EQ(prompter.AskSaveImageFileName(nullptr, dir / "a_cropped.png"), "");
  EXPECT_EQ(title.toStdString(), "Save cropped image");
}

// The real dialog adds the chosen type's extension to a bare name before its
// own overwrite question, so "b_two" beside b_two.png is asked about.
TEST(ViewerDialogs, TheSaveDialogAsksUnderTheFinalName) {
  TestApplication();
  TTempDir dir;
  WriteBytes(dir / "b_two.png", "another picture");
  struct TRow {
    const char* Filter;
    const char* Typed;
    std::string Question;  // asked and answered No, then the dialog is cancelled
    std::string Result;
  };
  const TRow rows[] = {
      {"PNG image (*.png)", "b_two", "b_two.png already exists.", ""},
      {"JPEG image (*.jpg *.jpeg)", "b_two", "", dir / "b_two.jpg"},
      {"PNG image (*.png)", "fresh", "", dir / "fresh.png"},
      {"TIFF image (*.tif *.tiff)", "named.png", "", dir / "named.png"},
  };
  for (const TRow& row : rows) {
    bool typed = false;
    std::string question;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        question = box->text().toStdString();
        box->button(QMessageBox::No)->click();
      } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        if (!typed) {
          typed = true;
          // The type is chosen as a person does, in its list, before the name is typed.
          auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
          for (int i = 0; i < 5 && types->currentText() != QString::fromUtf8(row.Filter); ++i)
            QTest::keyClick(types, Qt::Key_Down);
          EXPECT_EQ(dialog->selectedNameFilter().toStdString(), row.Filter);
          dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QString::fromUtf8(row.Typed));
          QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        } else if (!question.empty()) {
          dialog->reject();
        }
      }
    });
    poll.start(20);
    TDialogPrompter prompter;
    EXPECT_EQ(prompter.AskSaveImageFileName(nullptr, dir / "a_cropped.png"), row.Result) << row.Typed;
    EXPECT_EQ(question.substr(0, row.Question.size()), row.Question) << row.Typed;
    EXPECT_EQ(question.empty(), row.Question.empty()) << question;
  }
  EXPECT_EQ(ReadTextFile(dir / "b_two.png"), "another picture");
}

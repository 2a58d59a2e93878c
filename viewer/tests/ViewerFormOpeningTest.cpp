#include "ViewerForm.h"
#include "ViewerFormFixture.h"
#include "ViewerPlaylist.h"
#include "ViewerTestSupport.h"
#include "base/FileIo.h"
#include "base/testsupport/MemoryDir.h"
#include "base/testsupport/QtEventLoop.h"

#include <QPushButton>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace tarvon::viewer;
using namespace tarvon::viewer::test;

namespace {

void SwapForFifo(const std::string& path) {
  ASSERT_EQ(::unlink(path.c_str()), 0) << path;
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

std::string ChainName(int index) { return "chain" + std::to_string(index) + ".m3u"; }

// Watches the window thread's event loop from now until what the test did
// has been followed by one more turn.
class TGapWatch {
public:
  const TEventLoopGapWatch& AfterNextTurn() {
    const int before = FTurns;
    EXPECT_TRUE(PumpUntil([&] { return FTurns > before; }));
    FWatch.Stop();
    return FWatch;
  }

private:
  int FTurns = 0;
  TEventLoopGapWatch FWatch {[this] { ++FTurns; }};
};

}  // namespace

// Listed pictures and videos that another program swapped for FIFOs: the
// window opens them without waiting, says why it cannot show them, and the
// slideshow moves on to the next picture.
TEST_F(ViewerForm, ListedFilesSwappedForFifosAreRefusedAndTheShowGoesOn) {
  SavePicture(FDir / "x1.jpg", Qt::white, "JPEG");
  SavePicture(FDir / "x2.png", Qt::black);
  SavePicture(FDir / "x3.png", Qt::white);
  WriteBytes(FDir / "clip.mp4", "not yet a film");
  auto form = Open({FDir / "x1.jpg", FDir / "x2.png", FDir / "clip.mp4", FDir / "x3.png"});
  ShowAt(*form);
  ASSERT_TRUE(form->SlideTimerActive());
  SwapForFifo(FDir / "x2.png");
  SwapForFifo(FDir / "clip.mp4");
  TFifoRescue picture(FDir / "x2.png", true), video(FDir / "clip.mp4", true);

  TGapWatch watch;
  QTest::mouseClick(form->NextButton(), Qt::LeftButton);
  EXPECT_EQ(form->CurrentIndex(), 1);
  EXPECT_EQ(form->EmptyText().toStdString(),
            "Unable to preview \"x2.png\": Cannot open file " + FDir / "x2.png" + ": not a regular file");
  EXPECT_TRUE(form->SlideTimerActive());
  form->SlideTimerTick();
  EXPECT_EQ(form->CurrentIndex(), 2);
  EXPECT_EQ(form->EmptyText().toStdString(),
            "Unable to open video: Cannot open file " + FDir / "clip.mp4" + ": not a regular file");
  form->SlideTimerTick();
  EXPECT_EQ(form->CurrentIndex(), 3);
  EXPECT_EQ(form->Mode(), TViewerMode::vmImage);
  const TEventLoopGapWatch& gaps = watch.AfterNextTurn();
  EXPECT_LT(gaps.LongestBusyGapMs(), 3000) << gaps.Describe();
  // A window that waited in the open of a FIFO spends no processor time
  // there: it stood still in wall-clock time until the rescue, made before
  // the watch, opened the other end.
  EXPECT_LT(gaps.LongestWallGapMs(), kFifoRescueDelayMs - 1000) << gaps.Describe();
}

// A chain of generated playlists, each naming the next: the expansion stops
// at its depth bound (the playlist there is listed as a file) instead of
// overflowing the stack, and a wide list of such playlists is read while the
// window's event loop turns.
TEST_F(ViewerForm, LongChainsOfPlaylistsStopAtTheDepthBoundWhileTheWindowRuns) {
  constexpr int kChain = 60000;
  // Each playlist of the chain must be a file of its own (a link or a hard
  // link to one already read is not read again), and 60,000 of them made and
  // removed on a busy disk took minutes: they live in memory.
  const tarvon::test::TMemoryDir chains;
  ASSERT_EQ(chains.Problem(), "");
  std::string wide;
  for (int i = 0; i < kChain; ++i) {
    // Written plainly: the atomic writer's flush, 60,000 times, would take
    // minutes on a disk.
    ASSERT_TRUE(tarvon::WriteNewFile(chains / ChainName(i), (i + 1 < kChain ? ChainName(i + 1) : "a.png") + "\n"));
    wide += ChainName(i) + "\n";
  }
  WriteBytes(chains / "wide.m3u", wide);
  SavePicture(chains / "a.png", Qt::white);
  auto form = Open({FDir / "notes.txt"});
  ShowAt(*form);

  TGapWatch watch;
  form->SetFiles({chains / ChainName(0)});
  EXPECT_EQ(form->Files(), std::vector<std::string> {chains / ChainName(kMaxPlaylistDepth)});
  form->SetFiles({chains / "wide.m3u"});
  ASSERT_FALSE(form->Files().empty());
  EXPECT_EQ(form->Files().back(), chains / "a.png");
  const TEventLoopGapWatch& gaps = watch.AfterNextTurn();
  EXPECT_LT(gaps.LongestBusyGapMs(), 1000) << gaps.Describe();
}

#pragma once
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "base/FileIo.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/testsupport/QtTestApplication.h"
#include "base/testsupport/TestSupport.h"

#include <QBuffer>
#include <QColor>
#include <QPainter>
#include <QPdfWriter>
#include <gtest/gtest.h>
#include <vector>

namespace tarvon::viewer::test {

// Points the data and configuration folders into a test folder for the life
// of the object, so no test touches the person's own settings or key file.
// The two differ on purpose: the viewer must keep to the data folder.
class TScopedUserFolders : public tarvon::test::TScopedEnvironment {
public:
  explicit TScopedUserFolders(const std::string& root)
      : TScopedEnvironment({{"XDG_CONFIG_HOME", root + "/config"}, {"LOCALAPPDATA", root + "/appdata"}}) {}
};

inline void WriteBytes(const std::string& path, const std::string& bytes) { tarvon::test::WriteTextFile(path, bytes); }

// The file a tool writes at the last of its arguments, made in a folder of
// its own: ImageMagick's pictures and documents, ffmpeg's videos. The name
// may start with ImageMagick's format ("BMP3:r.bmp", "PPM:p").
inline std::string MadeBy(const std::string& tool, std::vector<std::string> arguments, const std::string& name) {
  tarvon::test::TTempDir dir;
  const std::string program = tarvon::FindExecutableOnPath(tool);
  EXPECT_FALSE(program.empty()) << tool << " is not installed";
  const std::string format = name.substr(0, name.find(':') + 1), file = dir / name.substr(format.size());
  arguments.push_back(format + file);
  const tarvon::TProcessResult made = tarvon::RunProcess(program, arguments);
  EXPECT_EQ(made.ExitCode, 0) << made.StdErr;
  return tarvon::test::ReadTextFile(file);
}

// Whether ffmpeg decodes the video at file to its end without a word: a cut
// that it takes so is one only a proof of the whole finds.
inline bool FfmpegDecodesSilently(const std::string& file) {
  const tarvon::TProcessResult run = tarvon::RunProcess(tarvon::FindExecutableOnPath("ffmpeg"),
                                                        {"-nostdin", "-v", "error", "-i", file, "-f", "null", "-"});
  return run.ExitCode == 0 && tarvon::Trim(run.StdErr).empty();
}

// How long a TFifoRescue lets a viewer wait in the open of a FIFO: far longer
// than what a test that measures the viewer's waits allows its work, on a
// machine whose every core is busy with other work too.
constexpr int kFifoRescueDelayMs = 60000;

// Should the viewer wait in the open of the FIFO at path, this opens the
// FIFO's other end (for writing when the viewer reads, for reading when it
// writes), as often as someone waits in it, once a generous time has passed:
// a viewer that waits then gets on, and the test fails on what it measured
// instead of hanging the test run. A viewer that never waits never meets it.
class TFifoRescue {
public:
  TFifoRescue(std::string path, bool viewerReads)
      : FThread([this, path = std::move(path), viewerReads] { Run(path, viewerReads); }) {}
  ~TFifoRescue() {
    {
      std::lock_guard lock(FMutex);
      FDone = true;
    }
    FWake.notify_all();
    FThread.join();
  }

private:
  void Run(const std::string& path, bool viewerReads) {
    std::unique_lock lock(FMutex);
    if (FWake.wait_for(lock, std::chrono::milliseconds(kFifoRescueDelayMs), [this] { return FDone; })) return;
    while (!FWake.wait_for(lock, std::chrono::milliseconds(10), [this] { return FDone; })) {
      const int fd = ::open(path.c_str(), (viewerReads ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FDone = false;
  std::thread FThread;
};

// A real PDF of one page, as Qt's PDF writer makes it (binary, compressed).
inline std::string PdfBytes(const QString& words) {
  TestApplication();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    painter.drawText(100, 100, words);
    painter.fillRect(200, 200, 400, 300, QColor(200, 40, 40));
  }
  return bytes.toStdString();
}

}  // namespace tarvon::viewer::test

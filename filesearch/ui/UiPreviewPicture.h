#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <QImage>

// The picture of the result preview, read and decoded on a thread of its own
// at no more than the size the pane can show: a large photo never holds the
// window, and one too large to decode in memory is named as such.
namespace tarvon::fs {

// The longest side a preview picture is decoded at.
inline constexpr int PREVIEW_PICTURE_MAX_SIDE = 2048;

struct TPreviewPicture {
  QImage Image;       // null when it could not be shown
  std::string Error;  // why, in words that follow "Cannot preview this image: "
};

// Reads the file (a regular file of at most FILE_PREVIEW_MAX_IMAGE_BYTES,
// named by its bytes) and decodes it fitted into maxSide by maxSide. A
// picture whose whole decoding would need more memory than the image
// readers allow, in a format that cannot be decoded at a smaller size, is
// refused by its header alone. Never throws; any thread.
TPreviewPicture DecodePreviewPicture(const std::string& path, int maxSide = PREVIEW_PICTURE_MAX_SIDE);

// One DecodePreviewPicture on a thread of its own. finished runs on that
// thread once Picture is set (the caller posts it to its own thread); the
// destructor waits for the thread.
class TPreviewPictureThread {
public:
  TPreviewPictureThread(std::string path, int revision, std::function<void()> finished);
  ~TPreviewPictureThread();
  TPreviewPictureThread(const TPreviewPictureThread&) = delete;
  TPreviewPictureThread& operator=(const TPreviewPictureThread&) = delete;
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  const std::string Path;
  const int Revision;
  // Read only once Finished() is true.
  TPreviewPicture Picture;

private:
  std::atomic<bool> FFinished{false};
  std::thread FThread;
};

}  // namespace tarvon::fs

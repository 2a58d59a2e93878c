/*
 * Builds the preview of one path in stages, each of which can end it early: file facts from stat,
 * then the folder, special file and image cases, and last a bounded read of the head as text.
 * Images are only flagged, and their bytes are left to the caller to load. Failures while reading
 * are thrown by the helper and turned into preview text by the loader.
 */
#include "FsFilePreview.h"

#include "base/FileIo.h"
#include "base/Strings.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::fs {

namespace {
// The match is exact and includes the dot, so the caller must pass a lower-case extension such as
// ".png".
bool IsImageExtension(const std::string& extension) {
  for (const char* image : {".png", ".jpg", ".jpeg", ".bmp", ".gif"})
    if (extension == image) return true;
  return false;
}

std::string LocalTimeText(time_t seconds) {
  tm local{};
  ::localtime_r(&seconds, &local);
  char text[64];
  std::strftime(text, sizeof text, "%x %X", &local);
  return text;
}

// Returns at most limit bytes, fewer when the file ends sooner, and throws when the file can't be
// opened or read.
std::string ReadHead(const std::string& path, std::size_t limit) {
  // O_NONBLOCK lets the open return at once even if the path has come to name a FIFO since the
  // caller's stat; the fstat below then rejects it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw std::runtime_error(std::strerror(errno));
  // Closes the descriptor on every way out, the throws included.
  struct TCloser {
    int fd;
    ~TCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw std::runtime_error("not a regular file");
  std::string bytes(limit, '\0');
  std::size_t filled = 0;
  // One read may deliver less than asked for, so the loop goes on until the limit or the end of
  // the file, and repeats a call that a signal interrupted.
  while (filled < limit) {
    const ssize_t n = ::read(fd, bytes.data() + filled, limit - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::strerror(errno));
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}
}  // namespace

TFSFilePreview TFSFilePreview::Load(const std::string& path) {
  TFSFilePreview preview;
  preview.Text = "Preview unavailable.";
  preview.Info = "Path: " + path;
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    preview.Text = "This file is no longer available.";
    return preview;
  }
  preview.Info += "\nModified: " + LocalTimeText(st.st_mtime);
  if (S_ISDIR(st.st_mode)) {
    preview.Info += "\nType: Folder";
    preview.Text = "Folder";
    return preview;
  }
  const std::string extension = ToLowerAscii(ExtractFileExt(path));
  preview.Info += "\nType: " + extension + "\nSize: " + std::to_string(st.st_size) + " bytes";
  if (!S_ISREG(st.st_mode)) {
    // A FIFO, socket or device is never opened: reading one could block for ever.
    preview.Text = "No preview available for this file type.";
    return preview;
  }
  // An image over the size limit isn't flagged and goes on to the text check, where a control byte
  // in its head gives the "No preview available" text.
  preview.IsImage = !extension.empty() && IsImageExtension(extension) && st.st_size <= FILE_PREVIEW_MAX_IMAGE_BYTES;
  if (preview.IsImage) return preview;
  try {
    std::string bytes =
        ReadHead(path, std::min<std::size_t>(static_cast<std::size_t>(st.st_size), FILE_PREVIEW_MAX_TEXT_BYTES));
    // Tab, line feed and carriage return are the only control bytes a text may hold; one zero byte
    // is enough to refuse the file.
    for (unsigned char c : bytes)
      if (c < 32 && c != 9 && c != 10 && c != 13) {
        preview.Text = "No preview available for this file type.";
        return preview;
      }
    if (StartsWith(bytes, "\xEF\xBB\xBF")) bytes.erase(0, 3);
    preview.Text = SanitizeUtf8(TruncateUtf8(bytes, FILE_PREVIEW_MAX_TEXT_BYTES));
    // The mark depends on the size from stat: 262144 bytes are shown without it, 262145 with it.
    if (static_cast<std::size_t>(st.st_size) > FILE_PREVIEW_MAX_TEXT_BYTES) preview.Text += "\n[Preview truncated]";
  } catch (const std::exception& e) {
    preview.IsImage = false;
    preview.Text = std::string("Cannot preview this file: ") + e.what();
  }
  return preview;
}

}  // namespace tarvon::fs

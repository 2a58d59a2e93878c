#pragma once
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"

#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarvon::vrtest {

// A program working in a folder, as a shell, an editor or Git does: its
// working folder is that folder, and it writes there by relative names
// every few milliseconds: Git objects (".git/objects/<nn>/w<n>", below
// prefix), and a draft ("draft-<n>.txt") where the test asks for one. It
// tells the test each file it has written whole, and stops when told to or
// when a write fails (its folder is gone).
class TWriter {
public:
  TWriter(const std::string& folder, const std::string& prefix) {
    if (::pipe2(FTold, O_CLOEXEC) != 0 || ::pipe2(FStop, O_CLOEXEC) != 0 || ::pipe2(FDraft, O_CLOEXEC | O_NONBLOCK) != 0)
      throw EError("pipe: " + Reason());
    FChild = test::StartChild([&] {
      ::close(FTold[0]);
      ::close(FStop[1]);
      ::close(FDraft[1]);
      if (::chdir(folder.c_str()) != 0) return 1;
      for (int n = 0;; ++n) {
        pollfd stop{FStop[0], POLLIN, 0};
        if (::poll(&stop, 1, 0) > 0) return 0;
        char wanted = 0;
        std::string name;
        if (::read(FDraft[0], &wanted, 1) == 1) {
          name = "draft-" + std::to_string(n) + ".txt";
        } else {
          const std::string objects = prefix + "objects/" + std::string(1, "0123456789abcdef"[n % 16]) + "e";
          ::mkdir((prefix + "objects").c_str(), 0755);
          ::mkdir(objects.c_str(), 0755);
          name = objects + "/w" + std::to_string(n);
        }
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return 0;
        const std::string content = "written as " + name;
        const bool whole = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        ::close(fd);
        if (!whole) return 0;
        const std::string line = name + "\n";
        if (::write(FTold[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
        ::usleep(2000);  // its pace; the test waits for what it tells, never for time
      }
    });
    ::close(FTold[1]);
    ::close(FStop[0]);
    ::close(FDraft[0]);
  }
  ~TWriter() {
    if (FChild > 0) test::KillProgram(FChild);
    ::close(FTold[0]);
    ::close(FStop[1]);
    ::close(FDraft[1]);
  }
  TWriter(const TWriter&) = delete;
  TWriter& operator=(const TWriter&) = delete;

  // Has it write a draft now, and then count more files; returns once it
  // has written them all (false when it stopped first).
  bool WriteDraftAndMore(std::size_t count) {
    const char one = 1;
    if (::write(FDraft[1], &one, 1) != 1) return false;
    // What it tells before the draft it wrote before it was asked.
    do
      if (!ReadOne()) return false;
    while (!StartsWith(ExtractFileName(FWritten.back()), "draft-"));
    const std::size_t wanted = FWritten.size() + count;
    while (FWritten.size() < wanted)
      if (!ReadOne()) return false;
    return true;
  }
  // Ends it at once (kill -9), wherever it is: it writes nothing more. Stop
  // then gives what it wrote.
  void Halt() {
    if (FChild > 0) ::kill(FChild, SIGKILL);
  }
  // Every file it has told of so far, by its name relative to its working folder.
  const std::vector<std::string>& Written() const { return FWritten; }
  // Stops it; every file it wrote, by its name relative to its working folder.
  std::vector<std::string> Stop() {
    ::close(std::exchange(FStop[1], -1));
    while (ReadOne()) {
    }
    test::WaitProgram(std::exchange(FChild, -1));
    return FWritten;
  }

private:
  bool ReadOne() {
    std::string line;
    char c = 0;
    while (::read(FTold[0], &c, 1) == 1) {
      if (c == '\n') {
        FWritten.push_back(line);
        return true;
      }
      line += c;
    }
    return false;
  }
  int FTold[2] = {-1, -1};
  int FStop[2] = {-1, -1};
  int FDraft[2] = {-1, -1};
  pid_t FChild = -1;
  std::vector<std::string> FWritten;
};


}  // namespace tarvon::vrtest

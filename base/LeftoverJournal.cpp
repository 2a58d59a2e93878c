/*
 * Keeps a per-thread journal of temporary names as an append-only log of "+" and "-" lines. A
 * scope sets the thread's current journal file, recording and striking append to that file, and
 * reading replays the lines in order to get the names still open. Recording must come before a
 * name is made and striking after it is gone, so that a kill at any point leaves at worst a listed
 * name that no longer exists.
 */
#include "LeftoverJournal.h"

#include "Errors.h"
#include "FileIo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tarvon {

namespace {

// Empty while no scope lives on this thread, which turns recording and striking into no-ops.
thread_local std::string GJournal;

bool Appended(const std::string& file, char mark, const std::vector<std::string>& names) {
  std::string lines;
  for (const std::string& name : names)
    if (name.find_first_of("\r\n") == std::string::npos) lines += mark + name + "\n";
  if (lines.empty()) return true;
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::size_t written = 0;
  // A write may take only part of the bytes or be interrupted by a signal, so the rest is sent
  // until all is written or an error ends it.
  while (written < lines.size()) {
    const ssize_t n = ::write(fd, lines.data() + written, lines.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return written == lines.size();
}

}  // namespace

// The outer scope's file is remembered and put back at the end, so scopes on one thread may nest
// but must end in reverse order.
TLeftoverJournalScope::TLeftoverJournalScope(std::string file) : FFile(std::move(file)), FOuter(GJournal) {
  GJournal = FFile;
}

TLeftoverJournalScope::~TLeftoverJournalScope() {
  GJournal = FOuter;
  if (ReadLeftoverJournal(FFile).empty()) ::unlink(FFile.c_str());
}

void RecordLeftovers(const std::vector<std::string>& names) {
  if (GJournal.empty() || names.empty()) return;
  ForceDirectories(ExtractFileDir(GJournal));
  if (!Appended(GJournal, '+', names))
    throw EError("Cannot write the task's journal " + GJournal + ": " + std::strerror(errno));
}

void StrikeLeftovers(const std::vector<std::string>& names) {
  // A failed strike is ignored: the name merely stays listed although it is gone.
  if (!GJournal.empty()) Appended(GJournal, '-', names);
}

std::vector<std::string> ReadLeftoverJournal(const std::string& file) {
  std::vector<std::string> listed;
  std::string text;
  try {
    if (!FileExists(file)) return listed;
    text = ReadFileBytes(file);
  } catch (const std::exception&) {
    return listed;
  }
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line a kill cut short was never acted on
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // A mark without a name, or an empty line, lists nothing.
    if (line.size() < 2) continue;
    const std::string name = line.substr(1);
    // A strike drops every earlier record of its name, but not a later one: "+a", "+b", "-a", "+a"
    // gives b, a.
    if (line[0] == '+') listed.push_back(name);
    else if (line[0] == '-') listed.erase(std::remove(listed.begin(), listed.end(), name), listed.end());
  }
  return listed;
}

void RewriteLeftoverJournal(const std::string& file, const std::vector<std::string>& names) {
  if (names.empty()) {
    ::unlink(file.c_str());
    return;
  }
  try {
    std::string lines;
    for (const std::string& name : names) lines += "+" + name + "\n";
    // Replaced as a whole, so a kill or a failed write leaves the old list rather than half of the
    // new one.
    WriteFileAtomic(file, lines, 0600);
  } catch (const std::exception&) {
  }
}

}  // namespace tarvon

#pragma once
#include <string>
#include <vector>

// The picture readers report damage they read past only as log warnings:
// the JPEG reader, given a file cut short, fills the rest grey, says
// "Corrupt JPEG data: premature end of data segment" to the log and returns
// success. A check that must know whether a picture decoded whole listens
// for those warnings while it decodes.
namespace tarvon::viewer {

// Collects the warnings and errors Qt logs on the calling thread for as long
// as it lives; they do not reach the log meanwhile. Messages of other threads
// pass on to the handler installed before, as they would without it. One
// may be made inside another on the same thread: the inner one collects.
class TReaderWarnings {
public:
  TReaderWarnings();
  ~TReaderWarnings();
  TReaderWarnings(const TReaderWarnings&) = delete;
  TReaderWarnings& operator=(const TReaderWarnings&) = delete;

  // What was logged so far, oldest first.
  const std::vector<std::string>& Taken() const { return FTaken; }

private:
  std::vector<std::string> FTaken;
  std::vector<std::string>* FOuter = nullptr;
};

}  // namespace tarvon::viewer

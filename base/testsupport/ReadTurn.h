#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace tarvon::test {

// Another program's turn in the middle of a run: the first read of a file's
// bytes, or the first opening of a folder (a walk about to list it), by any
// thread of any process, waits until during has run, and only then goes on;
// later ones go on at once. The wait is the kernel's, through fanotify's
// permission events (which need root), so it falls exactly between a copy's
// first look at its target and the moment its copy takes the name, or
// between the folders a walk has done and the one it comes to. A reader
// killed (SIGKILL) during its turn ends there. When the turn cannot be had,
// Problem() says why: the test fails with it rather than passing without the
// case.
class TFirstReadTurn {
public:
  TFirstReadTurn(const std::string& item, std::function<void()> during);
  ~TFirstReadTurn();
  TFirstReadTurn(const TFirstReadTurn&) = delete;
  TFirstReadTurn& operator=(const TFirstReadTurn&) = delete;
  const std::string& Problem() const { return FProblem; }
  // Whether the first read (or opening) came, and during ran.
  bool Came() const { return FCame; }

private:
  void Serve();

  int FGroup = -1;
  int FStop = -1;
  std::uint64_t FEvent = 0;
  std::function<void()> FDuring;
  std::atomic<bool> FCame{false};
  std::string FProblem;
  std::thread FThread;
};

}  // namespace tarvon::test

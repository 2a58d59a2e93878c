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
// between the folders a walk has done and the one it comes to. With after,
// the turn is the first read (or opening) after that many others, which go
// on at once: a folder a run lists several times is held at the listing
// asked for. (A turn made during another turn's wait may see that very
// opening, so a later turn is made with its count beforehand.) A reader
// killed (SIGKILL) during its turn ends there. When the turn cannot be had,
// Problem() says why: the test fails with it rather than passing without the
// case.
class TFirstReadTurn {
public:
  TFirstReadTurn(const std::string& item, std::function<void()> during, int after = 0);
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
  int FLetPass = 0;  // reads (or openings) still to go on before the turn
  std::function<void()> FDuring;
  std::atomic<bool> FCame{false};
  std::string FProblem;
  std::thread FThread;
};

}  // namespace tarvon::test

#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace tarvon::test {

// Another program's turn in the middle of a copy: the first read of a file's
// bytes (by any thread of any process) waits until during has run, and only
// then goes on; later reads go on at once. The wait is the kernel's, through
// fanotify's permission events (which need root), so it falls exactly
// between a copy's first look at its target and the moment its copy takes
// the name. When it cannot be had, Problem() says why: the test fails with
// it rather than passing without the case.
class TFirstReadTurn {
public:
  TFirstReadTurn(const std::string& file, std::function<void()> during);
  ~TFirstReadTurn();
  TFirstReadTurn(const TFirstReadTurn&) = delete;
  TFirstReadTurn& operator=(const TFirstReadTurn&) = delete;
  const std::string& Problem() const { return FProblem; }
  // Whether the first read came, and during ran.
  bool Came() const { return FCame; }

private:
  void Serve();

  int FGroup = -1;
  int FStop = -1;
  std::function<void()> FDuring;
  std::atomic<bool> FCame{false};
  std::string FProblem;
  std::thread FThread;
};

}  // namespace tarvon::test

/*
 * Sets up termination handling before the command runs, then passes the arguments without argv[0].
 */
#include "HostApplication.h"
#include "base/WorkerTermination.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  tarvon::FinishCommandWhenAskedToEnd();
  return tarvon::fs::RunHostApplication(std::vector<std::string>(argv + 1, argv + argc));
}

#include "HostApplication.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  return tarvon::fs::RunHostApplication(std::vector<std::string>(argv + 1, argv + argc));
}

#pragma once
#include <cstdlib>
#include <string>

namespace tarvon::vrtest {

// Sets an environment variable (unsets it for nullptr) for the life of the
// object, then puts the earlier value back: in-process tests point
// LOCALAPPDATA (and with it the key file) at their own folders.
class TScopedEnvironment {
public:
  TScopedEnvironment(const char* name, const char* value) : FName(name) {
    const char* saved = std::getenv(name);
    FHad = saved != nullptr;
    if (FHad) FSaved = saved;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~TScopedEnvironment() {
    if (FHad)
      ::setenv(FName.c_str(), FSaved.c_str(), 1);
    else
      ::unsetenv(FName.c_str());
  }
  TScopedEnvironment(const TScopedEnvironment&) = delete;
  TScopedEnvironment& operator=(const TScopedEnvironment&) = delete;

private:
  std::string FName;
  bool FHad = false;
  std::string FSaved;
};

}  // namespace tarvon::vrtest

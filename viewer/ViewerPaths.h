#pragma once
#include <string>

namespace tarvon::viewer {

// The viewer's own folder: LocalAppDataDir() + "Pagelume" ("config" below
// the current folder when no data folder can be determined). Creates nothing.
std::string StorageDirectory();
// StorageDirectory() + "pagelume-ai.json".
std::string StorageFileName();
// StorageDirectory() + "pagelume-errors.log".
std::string ErrorLogFileName();

}  // namespace tarvon::viewer

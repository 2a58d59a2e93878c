#pragma once

// What differs between the two builds of the file-search code. FS_DATABASE_ROOTS
// is set by the build: 1 for the Ordane build (database roots), 0 for Sorvane.
#ifndef FS_DATABASE_ROOTS
#error "FS_DATABASE_ROOTS must be defined by the build"
#endif

namespace tarvon::fs {

inline constexpr bool kFsDatabaseRoots = FS_DATABASE_ROOTS != 0;
inline constexpr int FS_SCHEMA_VERSION = kFsDatabaseRoots ? 7 : 6;
inline constexpr const char* kFsWorkerName = kFsDatabaseRoots ? "OrdaneWorker" : "SorvaneWorker";
inline constexpr const char* kFsDeskName = kFsDatabaseRoots ? "OrdaneDesk" : "SorvaneDesk";
inline constexpr const char* kFsRuntimeBusyMessage =
    kFsDatabaseRoots ? "The Ordane runtime is still processing background updates. Please try again in a moment."
                     : "The File Search runtime is still processing background updates. Please try again in a moment.";
// The data folder under the application-data folder, and the database file in it.
inline constexpr const char* kFsDataFolder = kFsDatabaseRoots ? "Tarvon3/Ordane" : "Tarvon3/FileSearch";
inline constexpr const char* kFsDatabaseFileName = kFsDatabaseRoots ? "ordane.db" : "filesearch.db";

}  // namespace tarvon::fs

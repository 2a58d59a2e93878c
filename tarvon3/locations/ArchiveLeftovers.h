#pragma once
#include <ctime>
#include <string>

// What a killed writer of an archive leaves behind, and the sweep that
// removes it on the next start: kept apart from the writers because the
// sweep must tell our own leftovers from a person's files of the same shape
// of name, and only the markers written here can tell them apart.
// Every function may be called from any thread.
namespace tarvon::t3 {

// The name a new archive is written under before it takes zipFileName's:
// "<zipFileName without extension>.tmpzip".
std::string ArchiveTemporaryPath(const std::string& zipFileName);

// The name a staged extraction beside a target begins with.
inline constexpr const char* kArchiveStagePrefix = ".tarvon-zip-stage-";
// Writes the marker that makes a staging folder one of ours for the sweep
// (RemoveInterruptedArchiveStages): a file of its own in the folder, owned by
// this user. Throws EError when it cannot be written.
void MarkArchiveStage(const std::string& folder);
// The marker's own name inside a staging folder; an item of that name is
// never marked over.
inline constexpr const char* kArchiveStageMarkerName = ".tarvon-zip-stage-owner";

// Removes what a killed update of the archive (AddPathToArchive) left beside
// it: the library writes the new archive as "<archive name>.XXXXXX" (six
// letters or digits) in the archive's folder before renaming it over the
// archive. An update first writes its marker beside the archive
// (MarkArchiveUpdate) and removes it when done; only while a marker of ours
// is left do files of exactly that shape go, those made since the marker and
// before changedBefore (a person's older file of that name stays). The
// archive a link names is the one looked at. Never throws.
void RemoveInterruptedArchiveUpdates(const std::string& zipFileName, const timespec& changedBefore);
// The marker of an update of the archive under way ("." + its name +
// ".tarvon-update" beside it); its path.
std::string MarkArchiveUpdate(const std::string& zipFileName);

// Removes the staged extractions (kArchiveStagePrefix + six random
// characters, folders holding MarkArchiveStage's marker) that killed copies
// out of an archive left in folder, those whose status changed before
// changedBefore. A folder of that name without the marker is someone's own
// and stays. Never throws.
void RemoveInterruptedArchiveStages(const std::string& folder, const timespec& changedBefore);

}  // namespace tarvon::t3

#pragma once
#include <string>

#include "tarvon3/workspace/WorkspaceModel.h"
#include "platform/Mounts.h"

class QWidget;

// The drive choice: the mounted file systems ("/" first) with their kind, and
// the database root. Main thread only.
namespace tarvon::t3 {

// "Local Disk", "Network Drive", "Removable", "CD / DVD", "RAM Disk".
std::string DriveTypeLabel(platform::TMountKind kind);
// A line of the list: path, two blanks, the label ("Network Drive
// (Disconnected)" for a network mount that is not mounted now).
std::string DriveLineText(const platform::TMountPoint& mount);
// The paths to offer: with localOnly no network mounts; otherwise
// "db:/root" last.
TStringArray BuildAvailableDrivePaths(bool localOnly, const platform::TMountPointArray& mounts);

// "Choose Drive": every drive and the database root. True with the chosen path.
bool PromptForDrive(std::string& drivePath, QWidget* parent = nullptr);
// "Choose Local Drive": local drives only; false without a window when there is none.
bool PromptForLocalDrive(std::string& drivePath, QWidget* parent = nullptr);

}  // namespace tarvon::t3

#pragma once
#include "base/EditMerge.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

// A window's one door for writing its settings to the workspace file. Other
// Tarvon3 windows on the same workspace save settings whenever their person
// changes one, so a window never writes its record whole: a save applies
// what this window changed since it last read or wrote the file (its base)
// onto what the file holds at that moment, member by member, and records of
// the keyed lists (locations, connections, accounts, sign-ins, editors)
// field by field. The result, which then holds the other windows' changes
// too, becomes the new base. Every writer of the settings (the settings
// dialog, a pane's persist, a trusted host key, the close) goes through the
// window's one store; there is no other way to write them.
//
// Main thread only; one store per window.
namespace tarvon::t3 {

class TAppSettingsStore {
public:
  enum class TTools { Stored, DetectMissing };

  // The stored settings; they become the base. With DetectMissing, tool
  // paths the file does not name usably are detected (DetectMissingToolPaths)
  // before the base is taken: a detected path is no change of this window,
  // so it never replaces a path another window saved (see Save). Throws as
  // TTarvonWorkspaceStorage::LoadAppSettings; the base then stays as it was.
  TTarvonAppSettings Load(int* unreadableSecrets = nullptr, TTools tools = TTools::Stored);

  // What a save does with a setting this window changed that another window
  // changed meanwhile to another value: KeepTheirs stores the rest and keeps
  // theirs; Refuse stores nothing and throws EEditConflict naming them. A
  // conflict named in conflicts->Accepted takes this window's value.
  enum class TConflicts { KeepTheirs, Refuse };

  // Writes what current changed against the base onto the stored settings
  // (nothing is written when that changes nothing) and gives the record the
  // file holds afterwards, which becomes the base. The conflicts met are
  // added to conflicts->Found (see TConflicts). A tool path of current
  // also goes into a file that names no usable tool of that kind. Stored
  // settings that cannot be read are replaced by current whole. Secrets are
  // written protected. Throws EError when the file cannot be written (a
  // folder that is not writable, a file that is no JSON); the base then
  // stays, so a later Save tries the same changes again.
  TTarvonAppSettings Save(const TTarvonAppSettings& current, TEditConflicts* conflicts = nullptr,
                          TConflicts rule = TConflicts::KeepTheirs);

  // Reads the stored settings again, as Load does (tool paths the file does
  // not name detected), and gives them with what current changed against
  // the base put on them: what another window saved shows, and this
  // window's changes not saved yet stay. The stored settings become the
  // base; nothing is written. Throws as Load; then the base stays.
  TTarvonAppSettings Refresh(const TTarvonAppSettings& current, int* unreadableSecrets = nullptr);

private:
  TTarvonAppSettings FBase = DefaultAppSettings();
};

}  // namespace tarvon::t3

#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VrUiSnapshotFlow.h"
#include "versioning/sharedcore/VrHostContract.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QWidget;

namespace tarvon::vr {

// The hints in which VorrelDesk's and Tarvon3's editors differ; the other
// controls read the same in both.
struct TVrUiTrackedSetCaptions {
  const char* RespectGitIgnore;
  const char* AutoVersion;
  const char* MirrorRoot;
  const char* S3Endpoint;
  const char* S3Bucket;
  const char* Debounce;
  // A listed set's row.
  std::string (*RowText)(const TVrTrackedSet& set);
};

// The tracked-set editor of VorrelDesk's window and Tarvon3's dialog: the list
// of active sets, the fields of one set with the credential profile it may use
// instead of its own keys, and the worker commands on them. Each window lays
// the controls out among its own and reports results and errors in its own
// words; the editor runs the commands and maps a set onto the controls and
// back, so that both windows send the same request for the same entries and
// act on the same set. A command returns the worker's response unchanged and
// throws only what the worker client throws. The controls belong to the
// parent given to the constructor; the editor must not outlive it. Main
// thread only.
class TVrUiTrackedSetEditor {
public:
  // setList is the window's list of the sets, made by the window so that it
  // takes its place in the window's tab order; the editor fills and reads it.
  TVrUiTrackedSetEditor(QWidget* parent, const TVrUiTrackedSetCaptions& captions,
                        const TVrWorkerClientOptions& workerOptions, QListWidget* setList);
  ~TVrUiTrackedSetEditor();

  // The worker, reached on first use.
  const TVrUiSnapshotFlow& Flow() const;

  // Lists the active sets. On success the rows are replaced and the first one
  // highlighted without loading it: the controls keep the set they show.
  TVrTrackedSetListResponse LoadSets();
  const std::vector<TVrTrackedSet>& ListedSets() const { return FListedSets; }
  // The highlighted row's set, or null.
  const TVrTrackedSet* HighlightedSet() const;
  // The row of the set with that id, or -1.
  int FindListedSet(std::int64_t id) const;
  // True while the editor itself moves the highlight; a window's row handler
  // leaves those moves alone.
  bool Binding() const { return FBinding; }
  // Loads the highlighted set into the controls; none highlighted: shows a new
  // set with newMembers and returns nothing. A refused load leaves the
  // controls as they were.
  std::optional<TVrTrackedSetResponse> ShowHighlighted(const std::vector<std::string>& newMembers = {});
  // Takes the highlight off and shows a new set with newMembers.
  void ShowNew(const std::vector<std::string>& newMembers);

  // Name to remote backend, in the order both windows show them.
  std::vector<QWidget*> SetControls() const;
  // Mirror root to debounce, in the order both windows show them.
  std::vector<QWidget*> MirrorControls() const;

  // Shows set; null shows a new set with the record's defaults and newMembers.
  // Typed keys are cleared: a stored key is only ever replaced, never shown.
  void Bind(const TVrTrackedSet* set, const std::vector<std::string>& newMembers = {});
  // The set the controls stand for (none for a new one): the one a save updates.
  const std::optional<TVrTrackedSet>& Shown() const { return FShown; }
  // After a save the controls stand for the saved set, so a second save
  // updates it instead of creating another.
  void StandFor(const TVrTrackedSet& saved) { FShown = saved; }
  // The shown set with what the controls hold: a chosen profile replaces the
  // set's own keys; a key field left empty keeps the stored key; blank member
  // lines are dropped; a debounce that is not a number becomes 10, and one
  // that is a number outside 32 bits or not whole throws EError (nothing sent).
  TVrTrackedSetSaveRequest BuildSaveRequest() const;
  // Saves BuildSaveRequest(); once saved, the controls stand for the saved set.
  TVrTrackedSetResponse Save();
  // Deactivate and version act on the shown set, as Save does; nothing for a
  // new one. A version takes the fields the window asks for it.
  std::optional<TVrTrackedSetResponse> DeactivateShown();
  std::optional<TVrVersionCreateResponse> VersionShown(const QLineEdit* branch, const QLineEdit* version,
                                                       const QLineEdit* label, const QPlainTextEdit* description);

  // Lists profiles after "(Inline credentials)"; the chosen profile stays
  // chosen while it is listed, so that saving the set after a reload keeps
  // its link.
  void SetCredentialProfiles(const std::vector<TVrCredentialProfile>& profiles);
  // Null for inline credentials.
  const TVrCredentialProfile* CurrentCredentialProfile() const;
  bool AccessKeyTyped() const;
  bool SecretKeyTyped() const;
  void ClearTypedKeys();
  // The active profiles; on success they are listed (see SetCredentialProfiles).
  TVrCredentialProfileListResponse LoadCredentialProfiles();
  // Saves a new S3-compatible profile with the typed keys.
  TVrCredentialProfileResponse SaveNewCredentialProfile(const std::string& name) const;
  // The chosen profile as stored; there must be one.
  TVrCredentialProfileResponse LoadChosenCredentialProfile() const;
  // Saves stored with the typed keys in place of its own (a key left empty
  // keeps the stored one); once saved, the typed keys are cleared.
  TVrCredentialProfileResponse SaveRotatedCredentialProfile(const TVrCredentialProfile& stored);
  // Deactivates the chosen profile; nothing for inline credentials.
  std::optional<TVrCredentialProfileResponse> DeactivateChosenCredentialProfile() const;

  QLineEdit* FNameEdit = nullptr;
  QLineEdit* FDescriptionEdit = nullptr;
  QComboBox* FModeCombo = nullptr;
  QLineEdit* FBranchEdit = nullptr;
  QCheckBox* FRespectGitIgnoreCheck = nullptr;
  QCheckBox* FAutoCheck = nullptr;
  QComboBox* FStorageCombo = nullptr;
  QComboBox* FBackendCombo = nullptr;
  QComboBox* FProfileCombo = nullptr;
  QLineEdit* FMirrorRootEdit = nullptr;
  QLineEdit* FS3EndpointEdit = nullptr;
  QLineEdit* FS3BucketEdit = nullptr;
  QLineEdit* FS3RegionEdit = nullptr;
  QLineEdit* FS3AccessKeyEdit = nullptr;
  QLineEdit* FS3SecretKeyEdit = nullptr;
  QLineEdit* FS3KeyPrefixEdit = nullptr;
  QLineEdit* FDebounceEdit = nullptr;
  QPlainTextEdit* FMembersMemo = nullptr;

private:
  void SelectCredentialProfile(std::int64_t id);
  TVrCredentialProfileSaveRequest NewCredentialProfileRequest(const std::string& name) const;
  TVrCredentialProfileSaveRequest RotatedCredentialProfileRequest(const TVrCredentialProfile& stored) const;

  TVrWorkerClientOptions FWorkerOptions;
  mutable std::unique_ptr<TVrUiSnapshotFlow> FFlow;
  std::string (*FRowText)(const TVrTrackedSet& set);
  QListWidget* FSetListBox;
  std::vector<TVrTrackedSet> FListedSets;
  bool FBinding = false;
  std::vector<TVrCredentialProfile> FCredentialProfiles;
  std::optional<TVrTrackedSet> FShown;
};

}  // namespace tarvon::vr

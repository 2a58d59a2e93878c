#pragma once
#include <optional>
#include <string>
#include <vector>

#include "versioning/sharedcore/VrHostContract.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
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
};

// The fields of one tracked set as VorrelDesk's window and Tarvon3's dialog
// edit it, with the credential profile it may use instead of its own keys.
// Each window lays the controls out among its own, runs the worker and
// reports errors itself; the editor maps a set onto the controls and back, so
// that both windows send the same request for the same entries. The controls
// belong to the parent given to the constructor; the editor must not outlive
// it. Main thread only.
class TVrUiTrackedSetEditor {
public:
  TVrUiTrackedSetEditor(QWidget* parent, const TVrUiTrackedSetCaptions& captions);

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
  // lines are dropped; a debounce that is not a number becomes 10.
  TVrTrackedSetSaveRequest BuildSaveRequest() const;

  // Lists profiles after "(Inline credentials)"; the chosen profile stays
  // chosen while it is listed, so that saving the set after a reload keeps
  // its link.
  void SetCredentialProfiles(const std::vector<TVrCredentialProfile>& profiles);
  // Null for inline credentials.
  const TVrCredentialProfile* CurrentCredentialProfile() const;
  bool AccessKeyTyped() const;
  bool SecretKeyTyped() const;
  void ClearTypedKeys();
  // A new S3-compatible profile with the typed keys.
  TVrCredentialProfileSaveRequest NewCredentialProfileRequest(const std::string& name) const;
  // stored with the typed keys in place of its own; a key left empty keeps the stored one.
  TVrCredentialProfileSaveRequest RotatedCredentialProfileRequest(const TVrCredentialProfile& stored) const;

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

  std::vector<TVrCredentialProfile> FCredentialProfiles;
  std::optional<TVrTrackedSet> FShown;
};

// The request that versions a stored set with the fields a window asks for it.
TVrTrackedSetVersionRequest TrackedSetVersionRequest(std::int64_t trackedSetId, const QLineEdit* branch,
                                                     const QLineEdit* version, const QLineEdit* label,
                                                     const QPlainTextEdit* description);

}  // namespace tarvon::vr

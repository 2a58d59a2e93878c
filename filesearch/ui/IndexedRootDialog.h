#pragma once
#include <QDialog>
#include <string>

#include "filesearch/sharedcore/FsBuild.h"
#include "filesearch/sharedcore/FsIndexingTypes.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace tarvon::fs {

// The modal dialog for adding or editing one indexed root. It checks nothing:
// the worker validates roots when they are saved. The database build also
// edits database roots (connection, engine, tunnel).
class TIndexedRootDialog : public QDialog {
  Q_OBJECT
public:
  explicit TIndexedRootDialog(QWidget* owner);

  // Fills the controls from the root and shows the dialog; on "OK" writes
  // every field back into the root and returns true, otherwise leaves the
  // root untouched.
  bool Execute(TFSIndexedRoot& root);
  // The two halves of Execute, for tests that drive the controls themselves.
  void FillControls(const TFSIndexedRoot& root);
  void WriteBack(TFSIndexedRoot& root) const;

  QLineEdit* PathEdit() const { return FPathEdit; }
  QCheckBox* RecursiveCheckBox() const { return FRecursiveCheckBox; }
  QCheckBox* HiddenCheckBox() const { return FHiddenCheckBox; }

private:
  void UpdateModeVisibility();
  void HandleBrowse();

  // The path FillControls put in the box, byte for byte.
  std::string FShownPath;
  QComboBox* FModeCombo = nullptr;
  QLineEdit* FPathEdit = nullptr;
  QPushButton* FBrowseButton = nullptr;
  QCheckBox* FRecursiveCheckBox = nullptr;
  QCheckBox* FHiddenCheckBox = nullptr;
  QCheckBox* FSystemCheckBox = nullptr;
  QCheckBox* FRespectGitIgnoreCheckBox = nullptr;
#if FS_DATABASE_ROOTS
public:
  QComboBox* ModeCombo() const { return FModeCombo; }
  QLineEdit* DbPortEdit() const { return FDbPortEdit; }
  QLineEdit* SshPortEdit() const { return FSshPortEdit; }

private:
  QLineEdit* FConnectionNameEdit = nullptr;
  QComboBox* FDbEngineCombo = nullptr;
  QLineEdit* FDatabasePathEdit = nullptr;
  QLineEdit* FDbHostEdit = nullptr;
  QLineEdit* FDbPortEdit = nullptr;
  QLineEdit* FDatabaseNameEdit = nullptr;
  QLineEdit* FDbUserEdit = nullptr;
  QLineEdit* FDbPasswordEdit = nullptr;
  QCheckBox* FSshEnabledCheckBox = nullptr;
  QLineEdit* FSshHostEdit = nullptr;
  QLineEdit* FSshPortEdit = nullptr;
  QLineEdit* FSshUserEdit = nullptr;
  QLineEdit* FSshLocalPortEdit = nullptr;
  QLineEdit* FSshKeyFileEdit = nullptr;
#endif
};

}  // namespace tarvon::fs

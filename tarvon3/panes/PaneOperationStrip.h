#pragma once
#include <QFrame>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// The strip a pane shows while one of its long file operations runs: what
// it does, how far it got, and a Cancel button. It reads the operation's
// progress ten times a second and hides itself when the runner is idle.
namespace tarvon::t3 {

class TPaneOperationRunner;

class TPaneOperationStrip : public QFrame {
public:
  TPaneOperationStrip(TPaneOperationRunner* runner, QWidget* parent);
  // Shows the strip for the operation the runner has just started.
  void Follow();
  // The text now shown (tests read it).
  QString Text() const;
  QPushButton* CancelButton() const { return FCancel; }

private:
  void Update();

  TPaneOperationRunner* FRunner;
  QLabel* FLabel = nullptr;
  QProgressBar* FBar = nullptr;
  QPushButton* FCancel = nullptr;
  QTimer* FTimer = nullptr;
};

}  // namespace tarvon::t3

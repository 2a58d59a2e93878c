/*
 * Turns the runner's current operation into a line of text, a progress bar and a Cancel button.
 * Follow starts a timer whose ticks call Update, which reads the progress and shows the strip.
 * Once the runner has no operation, the next tick stops the timer and hides the strip, so nobody
 * has to announce the end.
 */
#include "tarvon3/panes/PaneOperationStrip.h"

#include "tarvon3/TarvonUiStyle.h"
#include "tarvon3/panes/PaneOperationRunner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace tarvon::t3 {

TPaneOperationStrip::TPaneOperationStrip(TPaneOperationRunner* runner, QWidget* parent)
    : QFrame(parent), FRunner(runner) {
  setFixedHeight(30);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(UI_SPACE_1 * 2, 2, UI_SPACE_1, 2);
  row->setSpacing(UI_SPACE_1);
  FLabel = new QLabel(this);
  StyleMutedLabel(FLabel);
  // The label's width hint is ignored, so a long path is cut off instead of widening the pane.
  FLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  FBar = new QProgressBar(this);
  FBar->setFixedWidth(120);
  FBar->setTextVisible(false);
  FCancel = new QPushButton("Cancel", this);
  StyleButton(FCancel, false);
  row->addWidget(FLabel, 1);
  row->addWidget(FBar);
  row->addWidget(FCancel);
  // Cancelling is only a request, so the strip stays until the operation has really ended. Follow
  // enables the button again.
  connect(FCancel, &QPushButton::clicked, this, [this] {
    FRunner->Cancel();
    FCancel->setEnabled(false);
    FLabel->setText(FLabel->text() + " - cancelling");
  });
  FTimer = new QTimer(this);
  FTimer->setInterval(100);
  connect(FTimer, &QTimer::timeout, this, [this] { Update(); });
  hide();
}

void TPaneOperationStrip::Follow() {
  FCancel->setEnabled(true);
  Update();
  FTimer->start();
}

QString TPaneOperationStrip::Text() const { return FLabel->text(); }

void TPaneOperationStrip::Update() {
  const TPaneOperation* operation = FRunner->Current();
  if (!operation) {
    FTimer->stop();
    hide();
    return;
  }
  // Leaves the cancelling text in place, which the next tick would otherwise overwrite.
  if (operation->CancelRequested()) return;
  const TPaneOperationProgress progress = operation->Progress();
  const QLocale locale = QLocale::c();
  QString text = QString::fromStdString(operation->Caption()) + ": ";
  if (progress.Total > 0) {
    // The fraction is dropped: 512 of 2048 bytes gives 25, and 999 of 1000 gives 99, so 100
    // appears only when all is done.
    const int percent = static_cast<int>(progress.Done * 100 / progress.Total);
    FBar->setRange(0, 100);
    FBar->setValue(percent);
    text += QString::number(percent) + "% of " + locale.formattedDataSize(static_cast<qint64>(progress.Total));
  } else {
    FBar->setRange(0, 0);  // how much is left is not known
    text += locale.toString(static_cast<qulonglong>(progress.Done)) + " done";
  }
  if (!progress.CurrentPath.empty()) text += " - " + QString::fromStdString(progress.CurrentPath);
  FLabel->setText(text);
  show();
}

}  // namespace tarvon::t3

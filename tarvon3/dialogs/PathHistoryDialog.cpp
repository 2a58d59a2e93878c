/*
 * Shows a pane's path history as a modal list and hands back the index of the chosen line. The
 * starting line is worked out from the two index hints by a separate function that touches no
 * widgets. Open is enabled only while a row is current, and it and a double-click both accept; the
 * index is written only after that.
 */
#include "PathHistoryDialog.h"

#include "tarvon3/TarvonUiStyle.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvon::t3 {

// A hint outside 0..count-1 is skipped, not clamped: with count 5, current 2 and preferred 7 the
// result is 2, with both hints at -1 it is 4, and with count 0 it is -1.
int InitialPathHistoryLine(int count, int currentIndex, int preferredIndex) {
  int line = preferredIndex >= 0 && preferredIndex < count ? preferredIndex
             : currentIndex >= 0 && currentIndex < count   ? currentIndex
             : count > 0                                   ? count - 1
                                                           : -1;
  return line;
}

bool ExecutePathHistoryDialog(QWidget* owner, const TStringArray& history, int currentIndex, int preferredIndex,
                              int& selectedIndex) {
  // Set before anything is shown, so a cancelled dialog cannot leave the caller's old value in
  // place.
  selectedIndex = -1;
  QDialog dialog(owner);
  dialog.setWindowTitle("Directory History");
  dialog.resize(760, 420);
  auto* layout = new QVBoxLayout(&dialog);
  auto* title = new QLabel("Directory History", &dialog);
  QFont font = title->font();
  font.setBold(true);
  font.setPointSize(font.pointSize() + 3);
  title->setFont(font);
  auto* info = new QLabel("Choose a previously visited folder or archive for this pane.", &dialog);
  info->setWordWrap(true);
  StyleMutedLabel(info);
  auto* list = new QListWidget(&dialog);
  for (std::size_t i = 0; i < history.size(); ++i)
    list->addItem(QString::fromStdString(history[i]) +
                  (static_cast<int>(i) == currentIndex ? QStringLiteral("  [Current]") : QString()));
  layout->addWidget(title);
  layout->addWidget(info);
  layout->addWidget(list, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* open = new QPushButton("Open", &dialog);
  auto* cancel = new QPushButton("Cancel", &dialog);
  open->setFixedWidth(90);
  cancel->setFixedWidth(90);
  open->setDefault(true);
  buttons->addWidget(open);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  const int line = InitialPathHistoryLine(static_cast<int>(history.size()), currentIndex, preferredIndex);
  if (line >= 0) list->setCurrentRow(line);
  // Set by hand because the row was chosen before currentRowChanged is connected, and an empty
  // history causes no row change at all.
  open->setEnabled(list->currentRow() >= 0);
  QObject::connect(list, &QListWidget::currentRowChanged, open, [open](int row) { open->setEnabled(row >= 0); });
  QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
  QObject::connect(open, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  list->setFocus();
  if (dialog.exec() != QDialog::Accepted || list->currentRow() < 0) return false;
  selectedIndex = list->currentRow();
  return true;
}

}  // namespace tarvon::t3

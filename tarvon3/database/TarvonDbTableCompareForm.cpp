/*
 * Builds the comparison window and fills it with a finished report. The comparison runs first,
 * through RunCancellableDatabaseWork, and its result goes into the title, status label and memo
 * only after that call returns. A new window is shown only once it has content.
 */
#include "TarvonDbTableCompareForm.h"

#include "TarvonDbPaneUi.h"
#include "TarvonDbSession.h"
#include "TarvonDbTableCompare.h"
#include "base/Strings.h"
#include "tarvon3/TarvonUiStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <memory>

namespace tarvon::t3 {

TDatabaseTableCompareForm::TDatabaseTableCompareForm(QWidget* owner) : QWidget(owner, Qt::Window) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Database Table Comparison");
  ApplyFormChrome(this, 1120, 720);
  QHBoxLayout* bandLayout = AddFormToolBand(this, 34);
  FStatusLabel = new QLabel(bandLayout->parentWidget());
  FStatusLabel->setFixedWidth(1080);
  StyleBodyLabel(FStatusLabel);
  bandLayout->addWidget(FStatusLabel);
  bandLayout->addStretch();
  FMemo = new QPlainTextEdit(this);
  FMemo->setReadOnly(true);
  // The report underlines each title with one dash per character, which lines up only without
  // wrapping and in a fixed-width font.
  FMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  StyleMemo(FMemo);
  FMemo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // The cast is unchecked: the layout set up by the calls above must be a QVBoxLayout.
  static_cast<QVBoxLayout*>(layout())->addWidget(FMemo, 1);
}

bool TDatabaseTableCompareForm::LoadAndCompare(const std::string& sourcePath, const std::string& targetPath) {
  // Beside the window, which stays live; Cancel ends the comparison's
  // statements on their servers.
  TDatabaseTableComparison comparison;
  try {
    RunCancellableDatabaseWork(isVisible() ? this : QApplication::activeWindow(), "Comparing tables...",
                               [&] { comparison = CompareDatabaseTables(sourcePath, targetPath); });
  } catch (const EDbCancelled&) {
    // Nothing has been changed yet, so a window already open keeps its earlier report.
    return false;
  }
  setWindowTitle(QString::fromStdString(comparison.Caption));
  FStatusLabel->setText(QString::fromStdString(comparison.StatusText));
  FMemo->setPlainText(QString::fromStdString(Join(comparison.ReportLines, "\n")));
  return true;
}

TDatabaseTableCompareForm* OpenDatabaseTableComparison(const std::string& sourcePath, const std::string& targetPath) {
  auto form = std::make_unique<TDatabaseTableCompareForm>();
  // On a cancel or an exception the unique_ptr destroys the form, which was never shown.
  if (!form->LoadAndCompare(sourcePath, targetPath)) return nullptr;
  form->show();
  // From here WA_DeleteOnClose owns the form, so callers must not delete it or use the pointer
  // after it closes.
  return form.release();
}

}  // namespace tarvon::t3

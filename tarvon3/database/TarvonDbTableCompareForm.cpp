#include "TarvonDbTableCompareForm.h"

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
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* band = new QWidget(this);
  StyleToolbarPanel(band);
  band->setFixedHeight(34);
  auto* bandLayout = new QHBoxLayout(band);
  bandLayout->setContentsMargins(8, 4, 8, 4);
  FStatusLabel = new QLabel(band);
  FStatusLabel->setFixedWidth(1080);
  StyleBodyLabel(FStatusLabel);
  bandLayout->addWidget(FStatusLabel);
  bandLayout->addStretch();
  FMemo = new QPlainTextEdit(this);
  FMemo->setReadOnly(true);
  FMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  StyleMemo(FMemo);
  FMemo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  layout->addWidget(band);
  layout->addWidget(FMemo, 1);
}

void TDatabaseTableCompareForm::LoadAndCompare(const std::string& sourcePath, const std::string& targetPath) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TDatabaseTableComparison comparison;
  try {
    comparison = CompareDatabaseTables(sourcePath, targetPath);
  } catch (...) {
    QApplication::restoreOverrideCursor();
    throw;
  }
  QApplication::restoreOverrideCursor();
  setWindowTitle(QString::fromStdString(comparison.Caption));
  FStatusLabel->setText(QString::fromStdString(comparison.StatusText));
  FMemo->setPlainText(QString::fromStdString(Join(comparison.ReportLines, "\n")));
}

TDatabaseTableCompareForm* OpenDatabaseTableComparison(const std::string& sourcePath, const std::string& targetPath) {
  auto form = std::make_unique<TDatabaseTableCompareForm>();
  form->LoadAndCompare(sourcePath, targetPath);
  form->show();
  return form.release();
}

}  // namespace tarvon::t3

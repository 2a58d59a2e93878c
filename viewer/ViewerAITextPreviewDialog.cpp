#include "ViewerAITextPreviewDialog.h"

#include "ViewerUiStyle.h"
#include "base/FileIo.h"
#include "base/Strings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace tarvon::viewer {

namespace {

QPlainTextEdit* MakeMemo(QWidget* parent, const std::string& text) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setReadOnly(true);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setFont(MonospaceFont(10));
  memo->setPlainText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  return memo;
}

}  // namespace

int CountLines(const std::string& text) {
  if (text.empty()) return 0;
  return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

int SharedPrefixLength(const std::string& a, const std::string& b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return static_cast<int>(n);
}

int SharedSuffixLength(const std::string& a, const std::string& b, int prefix) {
  const std::size_t limitA = a.size() - static_cast<std::size_t>(prefix);
  const std::size_t limitB = b.size() - static_cast<std::size_t>(prefix);
  std::size_t i = 0;
  while (i < limitA && i < limitB && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
  return static_cast<int>(i);
}

std::string BuildDiffSummary(const std::string& oldText, const std::string& newText) {
  const int prefix = SharedPrefixLength(oldText, newText);
  const int suffix = SharedSuffixLength(oldText, newText, prefix);
  char buffer[512];
  std::snprintf(buffer, sizeof buffer,
                "Original: %zu characters across %d lines. Proposed: %zu characters across %d lines. Shared prefix: "
                "%d characters. Shared suffix: %d characters. Confirm to overwrite the current file.",
                oldText.size(), CountLines(oldText), newText.size(), CountLines(newText), prefix, suffix);
  return buffer;
}

std::string BuildSimpleDiff(const std::string& oldText, const std::string& newText) {
  const std::vector<std::string> oldLines = SplitLines(oldText), newLines = SplitLines(newText);
  std::string out;
  for (std::size_t i = 0; i < std::max(oldLines.size(), newLines.size()); ++i) {
    const bool hasOld = i < oldLines.size(), hasNew = i < newLines.size();
    if (hasOld && hasNew && oldLines[i] == newLines[i]) continue;
    if (hasOld) out += "- " + oldLines[i] + "\r\n";
    if (hasNew) out += "+ " + newLines[i] + "\r\n";
  }
  return out.empty() ? "[No textual differences detected]" : out;
}

TAITextPreviewDialog::TAITextPreviewDialog(QWidget* owner, const std::string& path, const std::string& oldText,
                                           const std::string& newText)
    : QDialog(owner) {
  setWindowTitle(QStringLiteral("Review AI Replacement"));
  resize(1100, 760);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* heading = new QLabel(QStringLiteral("Review replacement for ") + QString::fromStdString(ExtractFileName(path)),
                             this);
  heading->setFont(UiFont(10, true));
  heading->setFixedHeight(28);
  heading->setContentsMargins(12, 10, 0, 0);
  layout->addWidget(heading);
  FSummaryLabel = new QLabel(QString::fromStdString(BuildDiffSummary(oldText, newText)), this);
  FSummaryLabel->setWordWrap(true);
  FSummaryLabel->setFixedHeight(48);
  FSummaryLabel->setContentsMargins(12, 6, 12, 0);
  layout->addWidget(FSummaryLabel);
  FPageControl = new QTabWidget(this);
  FOriginalMemo = MakeMemo(FPageControl, oldText);
  FProposedMemo = MakeMemo(FPageControl, newText);
  FDiffMemo = MakeMemo(FPageControl, BuildSimpleDiff(oldText, newText));
  FPageControl->addTab(FOriginalMemo, QStringLiteral("Original"));
  FPageControl->addTab(FProposedMemo, QStringLiteral("Proposed"));
  FPageControl->addTab(FDiffMemo, QStringLiteral("Diff"));
  layout->addWidget(FPageControl, 1);
  auto* bar = new QWidget(this);
  bar->setFixedHeight(48);
  auto* buttons = new QHBoxLayout(bar);
  buttons->setContentsMargins(0, 0, 8, 0);
  buttons->setSpacing(8);
  buttons->addStretch(1);
  auto* replace = new QPushButton(QStringLiteral("Replace File"), bar);
  replace->setFixedWidth(110);
  replace->setObjectName(QStringLiteral("replaceButton"));
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), bar);
  cancel->setFixedWidth(96);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  buttons->addWidget(replace);
  buttons->addWidget(cancel);
  layout->addWidget(bar);
  connect(replace, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  cancel->setDefault(false);
}

QString TAITextPreviewDialog::SummaryText() const { return FSummaryLabel->text(); }
QString TAITextPreviewDialog::DiffText() const { return FDiffMemo->toPlainText(); }

bool ExecuteAITextPreviewDialog(QWidget* owner, const std::string& path, const std::string& oldText,
                                const std::string& newText) {
  TAITextPreviewDialog dialog(owner, path, oldText, newText);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace tarvon::viewer

/*
 * Shows a finished review of a proposed replacement text in three read-only tabs and reports
 * whether the user agreed to it. Texts, summary and documents come from the TAITextReview; the
 * dialog adds views and layout and writes no file itself. The review keeps ownership of the
 * documents, so the dialog has to run on the thread they were handed to.
 */
#include "ViewerAITextPreviewDialog.h"

#include "ViewerQtText.h"
#include "ViewerUiStyle.h"
#include "base/FileIo.h"
#include "base/FittedText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextDocument>
#include <QVBoxLayout>

namespace tarvon::viewer {

namespace {

// The document was filled on a worker thread; here it only gets its layout,
// which lays out no more than the lines in view.
QPlainTextEdit* MakeMemo(QWidget* parent, QTextDocument* document) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setReadOnly(true);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setFont(AIReviewMemoFont());
  // Must come before setDocument: QPlainTextEdit refuses a document whose layout is not a
  // QPlainTextDocumentLayout.
  document->setDocumentLayout(new QPlainTextDocumentLayout(document));
  memo->setDocument(document);
  return memo;
}

}  // namespace

QFont AIReviewMemoFont() { return MonospaceFont(10); }

TAITextPreviewDialog::TAITextPreviewDialog(QWidget* owner, TAITextReview& review) : QDialog(owner) {
  setWindowTitle(QStringLiteral("Review AI Replacement"));
  resize(SizeWithinScreen(owner ? owner : this, QSize(1100, 760)));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FHeading = new TElidedLabel(this);
  FHeading->SetFullText(QStringLiteral("Review replacement for ") + PathToQString(ExtractFileName(review.Path)));
  FHeading->setFont(UiFont(10, true));
  FHeading->setFixedHeight(28);
  FHeading->setContentsMargins(12, 10, 12, 0);
  layout->addWidget(FHeading);
  // The summary's counts were taken from the full texts, so they can exceed what the tabs show
  // when ReviewViewText has cut a text.
  FSummaryLabel = new QLabel(QString::fromStdString(review.Summary), this);
  FSummaryLabel->setWordWrap(true);
  FSummaryLabel->setFixedHeight(48);
  FSummaryLabel->setContentsMargins(12, 6, 12, 0);
  layout->addWidget(FSummaryLabel);
  FPageControl = new QTabWidget(this);
  FOriginalMemo = MakeMemo(FPageControl, review.Original.get());
  FProposedMemo = MakeMemo(FPageControl, review.Proposed.get());
  FDiffMemo = MakeMemo(FPageControl, review.Diff.get());
  FPageControl->addTab(FOriginalMemo, QStringLiteral("Original"));
  FPageControl->addTab(FProposedMemo, QStringLiteral("Proposed"));
  FPageControl->addTab(FDiffMemo, QStringLiteral("Diff"));
  // Only the tabs stretch. Heading, summary and button bar take 28 + 48 + 48 = 124 pixels, so a
  // dialog 760 high leaves 636 for them.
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
  // Escape and closing the window end in rejection too, so exec reports Accepted for the Replace
  // File button only.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  cancel->setDefault(false);
}

QString TAITextPreviewDialog::HeadingText() const { return FHeading->FullText(); }
QString TAITextPreviewDialog::SummaryText() const { return FSummaryLabel->text(); }
// Read back from the view, so a long difference comes in its cut form, with plain line feeds
// instead of the CR LF of BuildSimpleDiff.
QString TAITextPreviewDialog::DiffText() const { return FDiffMemo->toPlainText(); }

bool ExecuteAITextPreviewDialog(QWidget* owner, TAITextReview& review) {
  TAITextPreviewDialog dialog(owner, review);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace tarvon::viewer

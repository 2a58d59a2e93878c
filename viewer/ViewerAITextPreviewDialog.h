#pragma once
#include <string>

#include <QDialog>
#include <QFont>

#include "ViewerAITextReview.h"

class QLabel;
class QPlainTextEdit;
class QTabWidget;

namespace tarvon {
class TElidedLabel;
}

namespace tarvon::viewer {

// The font of the review's memos; the review's documents are built in it.
QFont AIReviewMemoFont();

// The modal "Review AI Replacement" dialog: the old and the proposed text
// side by side with a summary and a line difference; "Replace File"
// accepts. It shows a review built beforehand (BuildAITextReview, on a
// worker thread for a large text), which must outlive the dialog; the file's
// name is elided to the dialog's width.
class TAITextPreviewDialog : public QDialog {
  Q_OBJECT
public:
  TAITextPreviewDialog(QWidget* owner, TAITextReview& review);
  QString HeadingText() const;  // whole, as its tool tip shows it
  QString SummaryText() const;
  QString DiffText() const;

private:
  QLabel* FSummaryLabel = nullptr;
  QTabWidget* FPageControl = nullptr;
  QPlainTextEdit* FOriginalMemo = nullptr;
  QPlainTextEdit* FProposedMemo = nullptr;
  QPlainTextEdit* FDiffMemo = nullptr;
  TElidedLabel* FHeading = nullptr;
};

// Shows the dialog modally; true only when "Replace File" closed it.
bool ExecuteAITextPreviewDialog(QWidget* owner, TAITextReview& review);

}  // namespace tarvon::viewer

#pragma once
#include <string>

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QTabWidget;

namespace tarvon::viewer {

// Counts are in bytes. 0 lines for an empty text, else 1 + the line feeds.
int CountLines(const std::string& text);
int SharedPrefixLength(const std::string& a, const std::string& b);
// Never overlaps the shared prefix of length prefix.
int SharedSuffixLength(const std::string& a, const std::string& b, int prefix);
// "Original: N characters across N lines. Proposed: ... Confirm to overwrite the current file."
std::string BuildDiffSummary(const std::string& oldText, const std::string& newText);
// Line by line at equal positions ("- " old, "+ " new, CR LF after each);
// "[No textual differences detected]" when no line differs.
std::string BuildSimpleDiff(const std::string& oldText, const std::string& newText);

// The modal "Review AI Replacement" dialog: the old and the proposed text side
// by side with a summary and a line difference; "Replace File" accepts.
class TAITextPreviewDialog : public QDialog {
  Q_OBJECT
public:
  TAITextPreviewDialog(QWidget* owner, const std::string& path, const std::string& oldText,
                       const std::string& newText);
  QString SummaryText() const;
  QString DiffText() const;

private:
  QLabel* FSummaryLabel = nullptr;
  QTabWidget* FPageControl = nullptr;
  QPlainTextEdit* FOriginalMemo = nullptr;
  QPlainTextEdit* FProposedMemo = nullptr;
  QPlainTextEdit* FDiffMemo = nullptr;
};

// Shows the dialog modally; true only when "Replace File" closed it.
bool ExecuteAITextPreviewDialog(QWidget* owner, const std::string& path, const std::string& oldText,
                                const std::string& newText);

}  // namespace tarvon::viewer

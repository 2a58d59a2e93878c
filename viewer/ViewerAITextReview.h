#pragma once
#include <memory>
#include <string>

#include <QFont>

class QTextDocument;
class QThread;

// What the review of an AI replacement shows: the old and the proposed text,
// a summary, and the three texts of its tabs (old, proposed, line
// difference) as documents ready for plain text views. A proposal may run to
// tens of megabytes; splitting it into lines, comparing them and building the
// documents then takes seconds, so a review is built on a worker thread and
// the window only shows it.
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

// What one tab shows of a text: at most 4 MB, 100,000 lines and 10,000
// bytes a line, each cut at a whole character; a cut line ends in "…", and
// a cut text in a last line "[review truncated at 4096 KB from N KB]" (or
// "... at 100000 lines from N lines]"). A view lays every line out, so one
// that shows megabytes of short lines holds the window for seconds.
std::string ReviewViewText(const std::string& text);

struct TAITextReview {
  TAITextReview();
  ~TAITextReview();
  std::string Path, OldText, NewText, Summary;
  // The tabs' texts (ReviewViewText) in the font of the views that show
  // them, every block's layout object made, but without a document layout
  // (a plain text view sets its own, and clears no more than those objects).
  std::unique_ptr<QTextDocument> Original, Proposed, Diff;
};

// Builds the review on the calling thread, any thread. The documents are
// handed to displayThread, the thread of the views that show them; the
// review is then used there, and destroyed there or by
// DestroyAITextReviewAside.
std::unique_ptr<TAITextReview> BuildAITextReview(const std::string& path, std::string oldText, std::string newText,
                                                 const QFont& font, QThread* displayThread);

// From the display thread, once no view shows the review any more: destroys
// it on a thread of its own, as freeing documents of 100,000 blocks and
// tens of megabytes of text takes the window thread a noticeable while.
// Returns at once; null is allowed.
void DestroyAITextReviewAside(std::unique_ptr<TAITextReview> review);

}  // namespace tarvon::viewer

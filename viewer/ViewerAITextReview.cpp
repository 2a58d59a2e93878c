#include "ViewerAITextReview.h"

#include "base/Strings.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace tarvon::viewer {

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
  // The shared parts are found byte by byte and counted, like the lengths, in
  // characters: only those whole in both texts.
  const int prefix = SharedPrefixLength(oldText, newText);
  const int suffix = SharedSuffixLength(oldText, newText, prefix);
  const std::size_t sharedPrefix = std::min(CountUtf8Characters(oldText, 0, static_cast<std::size_t>(prefix)),
                                            CountUtf8Characters(newText, 0, static_cast<std::size_t>(prefix)));
  const std::size_t sharedSuffix =
      std::min(CountUtf8Characters(oldText, oldText.size() - static_cast<std::size_t>(suffix)),
               CountUtf8Characters(newText, newText.size() - static_cast<std::size_t>(suffix)));
  char buffer[512];
  std::snprintf(buffer, sizeof buffer,
                "Original: %zu characters across %d lines. Proposed: %zu characters across %d lines. Shared prefix: "
                "%zu characters. Shared suffix: %zu characters. Confirm to overwrite the current file.",
                CountUtf8Characters(oldText), CountLines(oldText), CountUtf8Characters(newText), CountLines(newText),
                sharedPrefix, sharedSuffix);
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

namespace {
constexpr std::size_t kReviewMaxBytes = 4u << 20;
constexpr std::size_t kReviewMaxLines = 100000;
constexpr std::size_t kReviewMaxLineBytes = 10000;
}  // namespace

std::string ReviewViewText(const std::string& text) {
  std::string out;
  std::size_t lines = 0, at = 0;
  while (at < text.size()) {
    if (lines == kReviewMaxLines) {
      const auto all = std::count(text.begin(), text.end(), '\n') + (text.back() == '\n' ? 0 : 1);
      return out + "[review truncated at " + std::to_string(kReviewMaxLines) + " lines from " + std::to_string(all) +
             " lines]";
    }
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string_view line(text.data() + at, end - at);
    if (out.size() + line.size() > kReviewMaxBytes)
      return out + (out.empty() || out.back() == '\n' ? "" : "\n") + "[review truncated at " +
             std::to_string(kReviewMaxBytes / 1024) + " KB from " + std::to_string(text.size() / 1024) + " KB]";
    if (line.size() > kReviewMaxLineBytes) {
      out += TruncateUtf8(line, kReviewMaxLineBytes);
      out += "\xE2\x80\xA6";
      if (line.back() == '\n') out += '\n';
    } else {
      out += line;
    }
    ++lines;
    at = end;
  }
  return out;
}

TAITextReview::TAITextReview() = default;
TAITextReview::~TAITextReview() = default;

namespace {

// The view's font is the document's from the start: a view given a document
// in another font lays the whole text out again on its own thread.
// A plain text view, once given the document and whenever its width changes,
// walks every block and asks it for its layout object, which the block makes
// on first asking: for 100,000 lines, allocations that held the window for
// a second or more. They are made here, so that the view's walk only clears
// what exists. The document gets no document layout here: the view sets its
// own, and a document's first layout keeps the blocks' layout objects (a
// later one would free them all).
std::unique_ptr<QTextDocument> MakeDocument(const std::string& text, const QFont& font, QThread* displayThread) {
  auto document = std::make_unique<QTextDocument>();
  document->setDefaultFont(font);
  document->setUndoRedoEnabled(false);
  document->setPlainText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) block.layout();
  document->moveToThread(displayThread);
  return document;
}

}  // namespace

std::unique_ptr<TAITextReview> BuildAITextReview(const std::string& path, std::string oldText, std::string newText,
                                                 const QFont& font, QThread* displayThread) {
  auto review = std::make_unique<TAITextReview>();
  review->Path = path;
  review->OldText = std::move(oldText);
  review->NewText = std::move(newText);
  review->Summary = BuildDiffSummary(review->OldText, review->NewText);
  review->Original = MakeDocument(ReviewViewText(review->OldText), font, displayThread);
  review->Proposed = MakeDocument(ReviewViewText(review->NewText), font, displayThread);
  review->Diff = MakeDocument(ReviewViewText(BuildSimpleDiff(review->OldText, review->NewText)), font, displayThread);
  return review;
}

void DestroyAITextReviewAside(std::unique_ptr<TAITextReview> review) {
  if (!review) return;
  TAITextReview* held = review.get();
  QThread* thread = QThread::create([review = std::move(review)]() mutable { review.reset(); });
  // A document is destroyed on the thread it belongs to.
  for (QTextDocument* document : {held->Original.get(), held->Proposed.get(), held->Diff.get()})
    if (document) document->moveToThread(thread);
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}

}  // namespace tarvon::viewer

#pragma once
#include <QWidget>
#include <string>

class QLabel;
class QPlainTextEdit;

// The read-only window that shows how two tables compare.
namespace tarvon::t3 {

class TDatabaseTableCompareForm : public QWidget {
  Q_OBJECT
public:
  explicit TDatabaseTableCompareForm(QWidget* owner = nullptr);
  // Takes both snapshots beside the window, under a note whose Cancel ends
  // them, and shows the report; false when the person cancelled. Throws EError.
  bool LoadAndCompare(const std::string& sourcePath, const std::string& targetPath);
  QLabel* StatusLabel() const { return FStatusLabel; }
  QPlainTextEdit* Memo() const { return FMemo; }

private:
  QLabel* FStatusLabel = nullptr;
  QPlainTextEdit* FMemo = nullptr;
};

// Opens a comparison window; when a snapshot fails no window stays and the
// error goes on; when the person cancels, no window stays and the result is
// null. The window deletes itself when closed.
TDatabaseTableCompareForm* OpenDatabaseTableComparison(const std::string& sourcePath, const std::string& targetPath);

}  // namespace tarvon::t3

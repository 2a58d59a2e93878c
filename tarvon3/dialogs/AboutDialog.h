#pragma once
#include <cstdint>
#include <string>

#include <QDialog>

class QPushButton;
class QPlainTextEdit;

// The "About Tarvon" dialog: the program's name, version and companions on
// one tab, a plain-text summary of the computer on the other.
namespace tarvon::t3 {

inline constexpr const char* TarvonVersionText = "1.26";
inline constexpr const char* TarvonSupportEmail = "support@tarvon.app";

// Sizes with binary units ("1.00 KB", "200 GB", "5120 TB").
std::string FormatBytes(std::uint64_t bytes);
// Lines about the system, folders and environment, each ending with a line break.
std::string SystemInformationText();

class TAboutDialogForm : public QDialog {
public:
  explicit TAboutDialogForm(QWidget* parent = nullptr);
  QPushButton* OkButton() const { return FOkButton; }
  QPlainTextEdit* SystemInformationMemo() const { return FSystemMemo; }

private:
  QPushButton* FOkButton = nullptr;
  QPlainTextEdit* FSystemMemo = nullptr;
};

// Shows the dialog modally. Main thread.
void ExecuteAboutDialog(QWidget* parent = nullptr);

}  // namespace tarvon::t3

/*
 * Asks the user for a provider and a prompt and returns both to the caller; it sends nothing
 * itself. ExecuteAIPromptDialog runs the form modally and copies its values out only after OK. The
 * provider list and FProviders are filled from the same vector, so a row number in one is an index
 * into the other.
 */
#include "TarvonAIPromptDialog.h"

#include "base/FileIo.h"
#include "base/FittedText.h"
#include "base/Strings.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace tarvon::t3 {

TAIPromptDialogForm::TAIPromptDialogForm(const std::vector<TAIProvider>& providers,
                                         const std::string& selectedFilePath, bool includeSelectedFile)
    : QDialog(nullptr), FProviders(providers) {
  setWindowTitle(QStringLiteral("Ask AI"));
  setFixedSize(720, 420);
  auto* providerCaption = new QLabel(QStringLiteral("Provider"), this);
  providerCaption->setGeometry(12, 12, 120, 18);
  FProviderList = new QComboBox(this);
  FProviderList->setGeometry(12, 34, 220, 26);
  // Rows are added in vector order without sorting; SelectedProvider depends on that to map a row
  // back to its provider.
  for (TAIProvider provider : providers) FProviderList->addItem(QString::fromStdString(AIProviderDisplayName(provider)));
  if (!providers.empty()) FProviderList->setCurrentIndex(0);
  // A long file name is elided in the middle, whole in the tool tip.
  FInfoLabel = new TElidedLabel(this);
  FInfoLabel->setGeometry(12, 68, 696, 34);
  // The same condition ReadSelectedFile uses to decide whether a file is sent, so the label and
  // the request must change together.
  const std::string info = includeSelectedFile && !Trim(selectedFilePath).empty()
                               ? "The selected file will be sent too: " + ExtractFileName(selectedFilePath)
                               : "This prompt will be sent without file context.";
  FInfoLabel->SetFullText(QString::fromStdString(info));
  auto* promptCaption = new QLabel(QStringLiteral("Prompt"), this);
  promptCaption->setGeometry(12, 112, 120, 18);
  FPromptMemo = new QPlainTextEdit(this);
  FPromptMemo->setGeometry(12, 136, 696, 228);
  // Tab types a tab into the prompt instead of moving to the buttons.
  FPromptMemo->setTabChangesFocus(false);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setGeometry(12, 372, 700, 48);
  for (QAbstractButton* button : buttons->buttons()) button->setFixedWidth(90);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  FPromptMemo->setFocus();
}

TAIProvider TAIPromptDialogForm::SelectedProvider() const {
  // Is -1 when the list is empty, hence the range check before indexing.
  const int index = FProviderList->currentIndex();
  return index >= 0 && index < static_cast<int>(FProviders.size()) ? FProviders[static_cast<std::size_t>(index)]
                                                                     : TAIProvider::apOpenAI;
}

// Returns the whole text, even while the label shows it shortened.
QString TAIPromptDialogForm::InfoText() const { return FInfoLabel->FullText(); }

bool ExecuteAIPromptDialog(const std::vector<TAIProvider>& providers, const std::string& selectedFilePath,
                           bool includeSelectedFile, TAIProvider& provider, std::string& prompt) {
  TAIPromptDialogForm dialog(providers, selectedFilePath, includeSelectedFile);
  if (dialog.exec() != QDialog::Accepted) return false;
  const std::string text = Trim(dialog.PromptMemo()->toPlainText().toStdString());
  // OK with a blank prompt counts as a cancel; provider and prompt keep the caller's values.
  if (text.empty()) return false;
  provider = dialog.SelectedProvider();
  prompt = text;
  return true;
}

}  // namespace tarvon::t3

#pragma once
#include <string>
#include <vector>

#include <QDialog>

#include "TarvonAIIntegration.h"

class QComboBox;
class QLabel;

namespace tarvon {
class TElidedLabel;
}
class QPlainTextEdit;

namespace tarvon::t3 {

// The modal "Ask AI" dialog: the provider to ask, what is sent with the
// prompt, and the prompt.
class TAIPromptDialogForm : public QDialog {
  Q_OBJECT
public:
  TAIPromptDialogForm(const std::vector<TAIProvider>& providers, const std::string& selectedFilePath,
                      bool includeSelectedFile);
  // The chosen row's provider; apOpenAI when no row is chosen.
  TAIProvider SelectedProvider() const;
  QComboBox* ProviderList() const { return FProviderList; }
  QPlainTextEdit* PromptMemo() const { return FPromptMemo; }
  QString InfoText() const;

private:
  std::vector<TAIProvider> FProviders;
  QComboBox* FProviderList = nullptr;
  TElidedLabel* FInfoLabel = nullptr;
  QPlainTextEdit* FPromptMemo = nullptr;
};

// Shows the dialog; true when OK was pressed with a prompt that is not blank
// (provider and the trimmed prompt are then set).
bool ExecuteAIPromptDialog(const std::vector<TAIProvider>& providers, const std::string& selectedFilePath,
                           bool includeSelectedFile, TAIProvider& provider, std::string& prompt);

}  // namespace tarvon::t3

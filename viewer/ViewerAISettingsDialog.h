#pragma once
#include <QDialog>

#include "ViewerAISettings.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tarvon::viewer {

// The modal "Viewer AI Settings" dialog: preferred provider, both keys and
// models, and the slideshow's Ken Burns strength.
class TViewerAISettingsDialogForm : public QDialog {
  Q_OBJECT
public:
  TViewerAISettingsDialogForm(QWidget* owner, const TViewerAISettings& settings);

  void LoadSettings(const TViewerAISettings& settings);
  // The dialog's values: keys and models trimmed, an empty model replaced by
  // its default, the provider OpenAI unless Gemini is chosen.
  TViewerAISettings SaveSettings() const;
  // Refreshes the status text from the current values.
  void UpdateStatus();

  QString StatusText() const;
  QLineEdit* OpenAIKeyField() const { return FOpenAIKey; }
  QLineEdit* OpenAIModelField() const { return FOpenAIModel; }
  QLineEdit* GeminiKeyField() const { return FGeminiKey; }
  QLineEdit* GeminiModelField() const { return FGeminiModel; }
  QRadioButton* OpenAIButton() const { return FOpenAIButton; }
  QRadioButton* GeminiButton() const { return FGeminiButton; }
  QComboBox* KenBurnsList() const { return FKenBurns; }

private:
  void BuildUI();

  QButtonGroup* FProviderGroup = nullptr;
  QRadioButton* FOpenAIButton = nullptr;
  QRadioButton* FGeminiButton = nullptr;
  QLineEdit* FOpenAIKey = nullptr;
  QLineEdit* FOpenAIModel = nullptr;
  QLineEdit* FGeminiKey = nullptr;
  QLineEdit* FGeminiModel = nullptr;
  QComboBox* FKenBurns = nullptr;
  QLabel* FStatus = nullptr;
};

// Shows the dialog over settings. True when confirmed: settings then hold the
// dialog's values. False leaves them unchanged.
bool ExecuteViewerAISettingsDialog(QWidget* owner, TViewerAISettings& settings);

}  // namespace tarvon::viewer

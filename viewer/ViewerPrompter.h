#pragma once
#include <string>
#include <vector>

#include "ViewerAISettings.h"
#include "ViewerAITextReview.h"

class QWidget;

namespace tarvon::viewer {

// Everything the viewer window asks of a person goes through this interface,
// so the window's logic runs in tests with a scripted answerer. Every call is
// made on the user-interface thread and returns when the person has answered.
class IViewerPrompter {
public:
  virtual ~IViewerPrompter() = default;
  // A modal box with an error icon and one OK button.
  virtual void ShowError(QWidget* parent, const std::string& title, const std::string& text) = 0;
  // A modal box with an information icon and one OK button.
  virtual void ShowInformation(QWidget* parent, const std::string& title, const std::string& text) = 0;
  // A modal question with Yes and No (No is the default). True for Yes.
  virtual bool AskYesNo(QWidget* parent, const std::string& title, const std::string& text) = 0;
  // A one-line input box pre-filled with value. True when confirmed (value
  // then holds the answer); false when cancelled (value unchanged).
  virtual bool AskText(QWidget* parent, const std::string& title, const std::string& prompt, std::string& value) = 0;
  // The Open dialog ("Open files for Pagelume", several existing files). The
  // chosen full paths, empty when cancelled.
  virtual std::vector<std::string> AskOpenFiles(QWidget* parent) = 0;
  // The AI settings dialog. True when confirmed: settings then hold the
  // dialog's values; false leaves them unchanged.
  virtual bool EditAISettings(QWidget* parent, TViewerAISettings& settings) = 0;
  // The modal shortcut help.
  virtual void ShowShortcutHelp(QWidget* parent) = 0;
  // The save dialog for an edited image, starting at suggestedPath. The
  // chosen full path, empty when cancelled. A name typed without extension
  // gets the extension of the chosen file type (".png" for PNG, ".jpg" for
  // JPEG, ...), and the dialog has asked before replacing that final name.
  virtual std::string AskSaveImageFileName(QWidget* parent, const std::string& suggestedPath) = 0;
  // The review of an AI replacement of a text file, built beforehand. True
  // lets it be written.
  virtual bool ConfirmTextReplacement(QWidget* parent, TAITextReview& review) = 0;
  // The save dialog for an AI answer that could not be written where it was
  // meant to go ("Save the AI answer", any file type), starting at
  // suggestedPath. The chosen full path, empty when cancelled; the dialog has
  // asked before replacing a file that exists.
  virtual std::string AskSaveAnswerFileName(QWidget* parent, const std::string& suggestedPath) = 0;
};

// The real dialogs.
class TDialogPrompter : public IViewerPrompter {
public:
  void ShowError(QWidget* parent, const std::string& title, const std::string& text) override;
  void ShowInformation(QWidget* parent, const std::string& title, const std::string& text) override;
  bool AskYesNo(QWidget* parent, const std::string& title, const std::string& text) override;
  bool AskText(QWidget* parent, const std::string& title, const std::string& prompt, std::string& value) override;
  std::vector<std::string> AskOpenFiles(QWidget* parent) override;
  bool EditAISettings(QWidget* parent, TViewerAISettings& settings) override;
  void ShowShortcutHelp(QWidget* parent) override;
  std::string AskSaveImageFileName(QWidget* parent, const std::string& suggestedPath) override;
  bool ConfirmTextReplacement(QWidget* parent, TAITextReview& review) override;
  std::string AskSaveAnswerFileName(QWidget* parent, const std::string& suggestedPath) override;
};

}  // namespace tarvon::viewer

// The window's AI panel: the provider choice, the prompt, the rewrite of the
// current file on a worker thread with its review, and the AI settings.
#include "ViewerForm.h"

#include "ViewerAIRewrite.h"
#include "ViewerAITextPreviewDialog.h"
#include "ViewerExceptionBridge.h"
#include "ViewerPrompter.h"
#include "ViewerQtText.h"
#include "ViewerReplacementKind.h"
#include "ViewerUiStyle.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/LocalNames.h"
#include "base/Strings.h"
#include "base/WindowCloseHold.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include <atomic>

namespace tarvon::viewer {

void TViewerForm::BuildAIPanel() {
  FAIPanel = new QWidget(this);
  FAIPanel->setFixedHeight(132);
  FAIPanel->setAutoFillBackground(true);
  QPalette palette = FAIPanel->palette();
  palette.setColor(QPalette::Window, QColor(250, 251, 253));
  FAIPanel->setPalette(palette);
  auto* outer = new QHBoxLayout(FAIPanel);
  outer->setContentsMargins(0, 0, 10, 0);
  outer->setSpacing(0);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(10, 0, 10, 8);
  column->setSpacing(4);
  FAIProviderLabel = new QLabel(FAIPanel);
  FAIProviderLabel->setFixedHeight(20);
  FAIProviderLabel->setFont(UiFont(9, true));
  FAIProviderLabel->setStyleSheet(QStringLiteral("QLabel { color: rgb(51,65,85); }"));
  column->addWidget(FAIProviderLabel);
  FAIProviderList = new QComboBox(FAIPanel);
  FAIProviderList->setFixedHeight(28);
  FAIProviderList->setFont(UiFont(9));
  column->addWidget(FAIProviderList);
  FAIPromptMemo = new QPlainTextEdit(FAIPanel);
  FAIPromptMemo->setFont(UiFont(10));
  FAIPromptMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  FAIPromptMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FAIPromptMemo->setStyleSheet(QStringLiteral("QPlainTextEdit { background: white; }"));
  column->addWidget(FAIPromptMemo, 1);
  FAIHintLabel = new QLabel(FAIPanel);
  FAIHintLabel->setFixedHeight(22);
  FAIHintLabel->setFont(UiFont(8));
  FAIHintLabel->setStyleSheet(QStringLiteral("QLabel { color: rgb(100,116,139); }"));
  column->addWidget(FAIHintLabel);
  outer->addLayout(column, 1);
  FAIRewriteButton = new QPushButton(QStringLiteral("Rewrite file"), FAIPanel);
  FAIRewriteButton->setFixedWidth(132);
  FAIRewriteButton->setFont(UiFont(9, true));
  outer->addWidget(FAIRewriteButton);
  FAIPanel->hide();
  connect(FAIRewriteButton, &QPushButton::clicked, this, [this] {
    RunViewerHandler([this] {
      if (FAIRequestBusy) return CancelAIRequest();
      try {
        SubmitAIPrompt();
      } catch (const std::exception& e) {
        FPrompter.ShowError(this, "AI rewrite failed", e.what());
      }
    });
  });
  connect(FAIPromptMemo, &QPlainTextEdit::textChanged, this, [this] { RunViewerHandler([this] { UpdateAIPromptState(); }); });
  connect(FAIProviderList, &QComboBox::activated, this, [this](int index) {
    RunViewerHandler([this, index] {
      FSelectedAIProvider = index == 1 ? TAIProviderKind::aipGemini : TAIProviderKind::aipOpenAI;
      UpdateAIPromptState();
    });
  });
}

void TViewerForm::UpdateAIPromptState() {
  if (!FAIPanel) return;
  const bool both = !Trim(FAISettings.OpenAIApiKey).empty() && !Trim(FAISettings.GeminiApiKey).empty();
  if (!both || (FSelectedAIProvider != TAIProviderKind::aipOpenAI && FSelectedAIProvider != TAIProviderKind::aipGemini))
    FSelectedAIProvider = ResolveAIProvider(FAISettings);
  const TAIProviderKind active = ActiveAIProvider();
  FAIPanel->setVisible(HasAnyAIProvider(FAISettings) && !FHeadlessMode);
  FAIProviderList->setVisible(both);
  const QSignalBlocker blocker(FAIProviderList);
  if (both) {
    if (FAIProviderList->count() == 0) FAIProviderList->addItems({QStringLiteral("OpenAI"), QStringLiteral("Gemini")});
    FAIProviderList->setCurrentIndex(FSelectedAIProvider == TAIProviderKind::aipGemini ? 1 : 0);
    FAIProviderLabel->setText(QStringLiteral("AI provider"));
  } else {
    FAIProviderList->clear();
    FAIProviderLabel->setText(ToQString("AI provider: " + AIProviderDisplayName(active)));
  }
  const bool memoEnabled = active != TAIProviderKind::aipNone && !FAIRequestBusy && !CurrentFile().empty();
  FAIPromptMemo->setEnabled(memoEnabled);
  // While a request runs the button stops it.
  FAIRewriteButton->setText(FAIRequestBusy ? QStringLiteral("Cancel") : QStringLiteral("Rewrite file"));
  FAIRewriteButton->setEnabled(FAIRequestBusy ? !FAICancel->load()
                                              : memoEnabled && !Trim(FAIPromptMemo->toPlainText().toStdString()).empty());
  if (active == TAIProviderKind::aipNone)
    FAIHintLabel->setText(
        QStringLiteral("Configure an OpenAI or Gemini API key in Tools > AI Settings to enable file rewrites."));
  else if (FAIRequestBusy && FAIChecking)
    FAIHintLabel->setText(ToQString("Checking the answer from " + AIProviderDisplayName(active) + "..."));
  else if (FAIRequestBusy)
    FAIHintLabel->setText(ToQString("Sending the current file and your prompt to " + AIProviderDisplayName(active) +
                                    "..."));
  else
    FAIHintLabel->setText(QStringLiteral(
        "Describe the replacement you want. The AI must return a full file that replaces the current one."));
}

QString TViewerForm::AIProviderLabelText() const { return FAIProviderLabel ? FAIProviderLabel->text() : QString(); }

QString TViewerForm::AIHintText() const { return FAIHintLabel ? FAIHintLabel->text() : QString(); }

void TViewerForm::SubmitAIPrompt() {
  const std::string path = CurrentFile();
  const std::string prompt = Trim(FAIPromptMemo->toPlainText().toStdString());
  if (FAIRequestBusy || path.empty() || prompt.empty()) return;
  if (CanEditImage() && (FCropDirty || FImageWorkRunning))
    throw EError("Save the current edited image first before asking AI to replace the file on disk.");
  const TAIProviderKind provider = ActiveAIProvider();
  if (provider == TAIProviderKind::aipNone) throw EError("Configure an OpenAI or Gemini API key first.");
  // A file that cannot be replaced is refused before it is sent anywhere.
  CheckUserFileReplaceable(path);
  struct TOutcome {
    TAIReplacement Replacement;
    std::string Error;
  };
  auto outcome = std::make_shared<TOutcome>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  FAICancel = cancel;
  FAIRequestBusy = true;
  FAIRequestFile = path;
  UpdateUIState();
  // The request runs on a thread of its own: the window stays alive and its
  // Cancel button stops a service that does not answer.
  RunInBackground(
      "Waiting for " + AIProviderDisplayName(provider) + "...",
      [outcome, cancel, settings = FAISettings, provider, model = ActiveAIModel(), path, prompt,
       font = AIReviewMemoFont(), window = thread(), form = QPointer<TViewerForm>(this)] {
        try {
          // The answer is read and decoded here, and the review of a text
          // file built: a large or malformed answer must not hold the window.
          // The file as sent is what the answer may replace, and only that.
          TFileAsRead sent = ReadFileToSend(path);
          const auto cancelled = [cancel] { return cancel->load(); };
          std::string answer =
              DecodeReplacementFromModelText(RequestAIRewrite(settings, provider, model, sent, prompt, cancelled));
          // Proving the answer whole may take minutes (a video is decoded to
          // its end): the window says what it waits for, and Cancel stops it.
          QMetaObject::invokeMethod(
              qApp,
              [form] {
                if (!form || !form->FAIRequestBusy) return;
                form->FBusyLabel->setText(QStringLiteral("Checking the answer…"));
                form->FAIChecking = true;
                form->UpdateAIPromptState();
              },
              Qt::QueuedConnection);
          outcome->Replacement = PrepareAIReplacement(std::move(sent), std::move(answer), font, window, cancelled);
        } catch (const std::exception& e) {
          outcome->Error = e.what();
        }
      },
      [this, outcome, cancel, path, provider] {
        FAIRequestBusy = false;
        FAIChecking = false;
        RunViewerHandler([&] {
          UpdateUIState();
          if (cancel->load()) {
            statusBar()->showMessage(QStringLiteral("AI rewrite cancelled."), 5000);
            return;
          }
          if (!outcome->Error.empty()) {
            FPrompter.ShowError(this, "AI rewrite failed", outcome->Error);
            return;
          }
          try {
            const bool replaced = ApplyAIReplacement(outcome->Replacement, [this](TAITextReview& review) {
              return FPrompter.ConfirmTextReplacement(this, review);
            });
            if (!replaced)
              NoteForNextStart("The AI answer for " + path +
                               " was not written: the system closed Pagelume while it waited for your review.");
            FAIPromptMemo->clear();
            if (replaced && CurrentFile() == path) DisplayCurrent();
          } catch (const EAnswerOfOtherKind& e) {
            OfferAIAnswerBeside(outcome->Replacement, e.Why);
          } catch (const EFileChanged& e) {
            // The answer was made from the file as sent; the review, when
            // there was one, came after.
            OfferAIAnswerBeside(outcome->Replacement,
                                e.Why + " since it was sent to " + AIProviderDisplayName(provider));
          } catch (const std::exception& e) {
            // The answer is in hand and nowhere else: a file that could not
            // be written (a full disk) must not take it with it.
            OfferAIAnswerElsewhere(outcome->Replacement, e.what());
          }
        });
        // The outcome is freed with the request's thread object, on this
        // thread, where the review's documents would hold the window.
        DestroyAITextReviewAside(std::move(outcome->Replacement.Review));
      });
}

void TViewerForm::OfferAIAnswerBeside(const TAIReplacement& replacement, const std::string& reason) {
  // The prompt stays: the person may ask again for the file as it is now.
  if (!FPrompter.AskYesNo(this, "AI rewrite",
                          ExtractFileName(replacement.Sent.Path) + " was not replaced: " + reason +
                              ".\n\nSave the answer as a new file beside it?"))
    return;
  std::string saved;
  try {
    saved = SaveAIAnswerBeside(replacement);
  } catch (const EError& e) {
    return OfferAIAnswerElsewhere(replacement, e.what());
  }
  FPrompter.ShowInformation(this, "AI rewrite", "The answer was saved as " + ExtractFileName(saved) + ".");
}

void TViewerForm::OfferAIAnswerElsewhere(const TAIReplacement& replacement, std::string why) {
  const std::string name = ExtractFileName(replacement.Sent.Path);
  for (;;) {
    if (!FPrompter.AskYesNo(this, "AI rewrite",
                            why + "\n\nThe answer for " + name +
                                " was not saved anywhere. Save it in another place?"))
      return;
    const std::string stem = name.substr(0, name.size() - ExtractFileExt(name).size());
    const std::string extension =
        replacement.OtherKind.empty() ? ExtractFileExt(name) : AnswerExtension(replacement.Sent.Path, replacement.Bytes);
    const std::string chosen = FPrompter.AskSaveAnswerFileName(
        this, JoinPath(ExtractFileDir(replacement.Sent.Path), FitLocalName(stem + " (AI)" + extension)));
    if (chosen.empty()) return;
    try {
      const std::string saved = SaveAIAnswerAs(replacement, chosen);
      FPrompter.ShowInformation(this, "AI rewrite", "The answer was saved as " + saved + ".");
      return;
    } catch (const EError& e) {
      why = e.what();
    }
  }
}

void TViewerForm::CancelAIRequest() {
  if (!FAIRequestBusy) return;
  FAICancel->store(true);
  UpdateUIState();
}

void TViewerForm::LoadAISettings() {
  std::vector<std::string> problems;
  FAISettings = LoadViewerAISettings(&problems);
  for (const std::string& problem : problems) LogViewerError("startup", "EError", problem);
  FSelectedAIProvider = ResolveAIProvider(FAISettings);
}

void TViewerForm::SaveAISettings() { SaveViewerAISettings(FAISettings); }

void TViewerForm::EditAISettings() {
  TViewerAISettings settings = FAISettings;
  if (!FPrompter.EditAISettings(this, settings)) return;
  // Another window may have saved since this one read the file: only what
  // was changed here goes in, and this window takes the file's other values.
  FAISettings = SaveViewerAISettingsChanges(FAISettings, settings);
  UpdateUIState();
}

TAIProviderKind TViewerForm::ActiveAIProvider() const {
  const bool both = !Trim(FAISettings.OpenAIApiKey).empty() && !Trim(FAISettings.GeminiApiKey).empty();
  if (both && (FSelectedAIProvider == TAIProviderKind::aipOpenAI || FSelectedAIProvider == TAIProviderKind::aipGemini))
    return FSelectedAIProvider;
  return ResolveAIProvider(FAISettings);
}

std::string TViewerForm::ActiveAIModel() const {
  const TAIProviderKind provider = ActiveAIProvider();
  std::string model;
  if (provider == TAIProviderKind::aipOpenAI) model = Trim(FAISettings.OpenAIModel);
  if (provider == TAIProviderKind::aipGemini) model = Trim(FAISettings.GeminiModel);
  return model.empty() ? DefaultAIModel(provider) : model;
}

}  // namespace tarvon::viewer

/*
 * Builds the AI settings window at fixed pixel positions and turns a settings value into widget
 * contents and back. The constructor creates the widgets before loading values, since loading and
 * the status line use those pointers directly. After that, an edit rereads the widgets through
 * SaveSettings and renews the status sentence, which thus describes the values OK would hand back.
 * No settings file is touched here; the caller gets the values through its reference.
 */
#include "ViewerAISettingsDialog.h"

#include "ViewerExceptionBridge.h"
#include "ViewerUiStyle.h"
#include "base/Strings.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace tarvon::viewer {

namespace {

QLabel* AddLabel(QWidget* parent, const QString& text, int left, int top) {
  auto* label = new QLabel(text, parent);
  label->move(left, top);
  // The size is taken once, from the font in force now, so the dialog's font has to be set before
  // labels are added; a larger one set later could cut the text.
  label->adjustSize();
  return label;
}

QLineEdit* AddField(QWidget* parent, int left, int top, bool masked) {
  auto* field = new QLineEdit(parent);
  field->setGeometry(left, top, 320, 24);
  if (masked) field->setEchoMode(QLineEdit::Password);
  return field;
}

}  // namespace

TViewerAISettingsDialogForm::TViewerAISettingsDialogForm(QWidget* owner, const TViewerAISettings& settings)
    : QDialog(owner) {
  BuildUI();
  LoadSettings(settings);
}

void TViewerAISettingsDialogForm::BuildUI() {
  setWindowTitle(QStringLiteral("Viewer AI Settings"));
  // Linux sans-serif faces run wider than the layout's original face; one
  // point less keeps the three-line description inside its band.
  setFont(UiFont(9));
  setFixedSize(720, 360);

  auto* heading = new QLabel(QStringLiteral("AI file rewrite settings"), this);
  heading->setFont(UiFont(10, true));
  heading->setGeometry(12, 12, 680, 24);

  auto* description = new QLabel(
      QStringLiteral("Configure one or both AI providers. When a key is available the viewer shows an AI prompt area "
                     "that can send the current file plus your instruction and ask for a full replacement file. You "
                     "can also tune the slideshow Ken Burns motion here."),
      this);
  description->setWordWrap(true);
  description->setGeometry(12, 38, 690, 44);

  auto* group = new QGroupBox(QStringLiteral("Preferred provider"), this);
  group->setGeometry(12, 84, 320, 74);
  FOpenAIButton = new QRadioButton(QStringLiteral("OpenAI"), group);
  FOpenAIButton->move(12, 24);
  FGeminiButton = new QRadioButton(QStringLiteral("Gemini"), group);
  FGeminiButton->move(12, 46);
  FProviderGroup = new QButtonGroup(this);
  FProviderGroup->addButton(FOpenAIButton, 0);
  FProviderGroup->addButton(FGeminiButton, 1);

  AddLabel(this, QStringLiteral("OpenAI API key"), 12, 172);
  FOpenAIKey = AddField(this, 12, 194, true);
  AddLabel(this, QStringLiteral("OpenAI model"), 12, 224);
  FOpenAIModel = AddField(this, 12, 246, false);
  AddLabel(this, QStringLiteral("Gemini API key"), 382, 172);
  FGeminiKey = AddField(this, 382, 194, true);
  AddLabel(this, QStringLiteral("Gemini model"), 382, 224);
  FGeminiModel = AddField(this, 382, 246, false);

  AddLabel(this, QStringLiteral("Slideshow Ken Burns"), 12, 282);
  FKenBurns = new QComboBox(this);
  // Row numbers carry meaning: LoadSettings uses the mode's numeric value as the row, and
  // SaveSettings maps rows 0, 1 and 3 back by number. Adding or moving an entry means changing all
  // three places.
  FKenBurns->addItems({QStringLiteral("Off"), QStringLiteral("Subtle"), QStringLiteral("Medium"), QStringLiteral("Strong")});
  FKenBurns->setGeometry(12, 304, 220, 24);

  FStatus = new QLabel(this);
  FStatus->setWordWrap(true);
  FStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FStatus->setGeometry(252, 286, 450, 42);

  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setDefault(true);
  // The bar starts at 312, so both buttons stand at 322. OK spans 622 to 712, 8 short of the right
  // edge, and Cancel 526 to 616, a gap of 6. The literals repeat the fixed size set above.
  const int barTop = 360 - 48;
  ok->setGeometry(720 - 8 - 90, barTop + 10, 90, 28);
  cancel->setGeometry(720 - 8 - 90 - 6 - 90, barTop + 10, 90, 28);
  // Qt does not support exceptions that leave a slot, so the body goes through RunViewerHandler.
  connect(ok, &QPushButton::clicked, this, [this] { RunViewerHandler([this] { accept(); }); });
  connect(cancel, &QPushButton::clicked, this, [this] { RunViewerHandler([this] { reject(); }); });

  auto refresh = [this] { RunViewerHandler([this] { UpdateStatus(); }); };
  // idClicked answers to a click, not to setChecked, so LoadSettings has to refresh the status
  // itself.
  connect(FProviderGroup, &QButtonGroup::idClicked, this, refresh);
  for (QLineEdit* field : {FOpenAIKey, FOpenAIModel, FGeminiKey, FGeminiModel})
    connect(field, &QLineEdit::textChanged, this, refresh);
  connect(FKenBurns, &QComboBox::currentIndexChanged, this, refresh);
}

// A preference of aipNone has no button of its own and selects OpenAI, so confirming the dialog
// unchanged turns it into aipOpenAI.
void TViewerAISettingsDialogForm::LoadSettings(const TViewerAISettings& settings) {
  (settings.PreferredProvider == TAIProviderKind::aipGemini ? FGeminiButton : FOpenAIButton)->setChecked(true);
  FOpenAIKey->setText(QString::fromStdString(settings.OpenAIApiKey));
  FOpenAIModel->setText(QString::fromStdString(settings.OpenAIModel));
  FGeminiKey->setText(QString::fromStdString(settings.GeminiApiKey));
  FGeminiModel->setText(QString::fromStdString(settings.GeminiModel));
  int index = static_cast<int>(settings.KenBurnsMode);
  // A mode outside 0 to 3 has no row; a value of 7, for example, is shown as Medium.
  FKenBurns->setCurrentIndex(index >= 0 && index <= 3 ? index : static_cast<int>(TKenBurnsMode::kbMedium));
  // The calls above may have refreshed the status with only some fields filled, and a text equal
  // to the old one sends no signal. This last call matches the sentence to the complete set.
  UpdateStatus();
}

TViewerAISettings TViewerAISettingsDialogForm::SaveSettings() const {
  // The two base addresses have no widget, so they leave here with default values, not the loaded
  // ones. A caller that keeps the result has to put its own back.
  TViewerAISettings settings = DefaultViewerAISettings();
  settings.PreferredProvider = FGeminiButton->isChecked() ? TAIProviderKind::aipGemini : TAIProviderKind::aipOpenAI;
  settings.OpenAIApiKey = Trim(FOpenAIKey->text().toStdString());
  settings.GeminiApiKey = Trim(FGeminiKey->text().toStdString());
  std::string openAIModel = Trim(FOpenAIModel->text().toStdString());
  std::string geminiModel = Trim(FGeminiModel->text().toStdString());
  settings.OpenAIModel = openAIModel.empty() ? DefaultAIModel(TAIProviderKind::aipOpenAI) : openAIModel;
  settings.GeminiModel = geminiModel.empty() ? DefaultAIModel(TAIProviderKind::aipGemini) : geminiModel;
  switch (FKenBurns->currentIndex()) {
    case 0: settings.KenBurnsMode = TKenBurnsMode::kbOff; break;
    case 1: settings.KenBurnsMode = TKenBurnsMode::kbSubtle; break;
    case 3: settings.KenBurnsMode = TKenBurnsMode::kbStrong; break;
    // Row 2 lands here, and so does -1, which the list reports when nothing is selected.
    default: settings.KenBurnsMode = TKenBurnsMode::kbMedium;
  }
  return settings;
}

void TViewerAISettingsDialogForm::UpdateStatus() {
  TViewerAISettings settings = SaveSettings();
  std::string text;
  // The sentence follows the provider that resolves, not the button alone: with Gemini chosen and
  // only an OpenAI key entered, ResolveAIProvider gives aipOpenAI.
  if (!HasAnyAIProvider(settings))
    text = "No provider key is configured yet. The AI prompt panel will stay hidden. Ken Burns mode is set to ";
  else if (ResolveAIProvider(settings) == TAIProviderKind::aipOpenAI)
    text = "The viewer will use OpenAI first and fall back to Gemini if needed. Ken Burns mode is set to ";
  else
    text = "The viewer will use Gemini first and fall back to OpenAI if needed. Ken Burns mode is set to ";
  text += KenBurnsModeDisplayName(settings.KenBurnsMode) + ".";
  FStatus->setText(QString::fromStdString(text));
}

QString TViewerAISettingsDialogForm::StatusText() const { return FStatus->text(); }

bool ExecuteViewerAISettingsDialog(QWidget* owner, TViewerAISettings& settings) {
  TViewerAISettingsDialogForm dialog(owner, settings);
  if (dialog.exec() != QDialog::Accepted) return false;
  // Copied first, because the next assignment overwrites both addresses.
  const TViewerAISettings before = settings;
  settings = dialog.SaveSettings();
  // The service addresses are not on the dialog; they stay as they were.
  settings.OpenAIBaseUrl = before.OpenAIBaseUrl;
  settings.GeminiBaseUrl = before.GeminiBaseUrl;
  return true;
}

}  // namespace tarvon::viewer

/*
 * Builds a fixed-size modal window with two tabs and fills the second one with a plain-text report
 * drawn from the platform layer, the environment and Qt. SystemInformationText composes the
 * report, passing memory sizes through FormatBytes, and the form's constructor puts the text into
 * a read-only memo. This happens once per window, so the figures are a snapshot and do not change
 * while it is open. ExecuteAboutDialog creates a new form for each call, which is why reopening
 * shows current values.
 */
#include "AboutDialog.h"

#include "tarvon3/TarvonUiStyle.h"
#include "tarvon3/workspace/TarvonAppSettings.h"
#include "base/AppDirs.h"
#include "base/Strings.h"
#include "platform/SystemInformation.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <pwd.h>
#include <unistd.h>

namespace tarvon::t3 {

std::string FormatBytes(std::uint64_t bytes) {
  // Memory sizes never come near the signed limit; the one size formatter serves.
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The clamp has to come before the cast: a count above 9223372036854775807 would turn negative
  // in the signed type. The largest unsigned value, 18446744073709551615, is therefore formatted
  // as 9223372036854775807 bytes.
  return FormatFileSizeForDisplay(static_cast<std::int64_t>(std::min(bytes, limit)), TFileSizeDisplayMode::fsdmCompact);
}

// Collects every value at the moment of the call and appends it to one string; nothing is cached
// between calls.
std::string SystemInformationText() {
  auto env = [](const char* name) {
    const char* value = std::getenv(name);
    // getenv returns null for an unset variable, and building a std::string from null is
    // undefined. Unset and empty variables therefore both come back as "".
    return std::string(value ? value : "");
  };
  const std::string computer = platform::ComputerName();
  std::string text;
  // The lambda holds a reference to text, so text must be declared first and outlive it. A call
  // with "" yields a blank separator line.
  auto line = [&text](const std::string& value) { text += value + "\n"; };
  line("System Information");
  line("");
  line(computer.empty() ? "Computer name: unavailable" : "Computer name: " + computer);
  line("Operating system: " + platform::OperatingSystemText());
  // The pointer size tells how this program was built, not what the machine can run: 8 bytes gives
  // "64-bit", anything else "32-bit".
  line(std::string("Application: ") + (sizeof(void*) == 8 ? "64-bit" : "32-bit"));
  std::string user = env("USER");
  // USER may be missing from the environment, so the account database is asked for the real user
  // id instead. The entry lives in storage owned by the C library, hence the immediate copy of the
  // name. If there is no entry either, the line is just "User: ".
  if (user.empty())
    if (const passwd* entry = ::getpwuid(::getuid())) user = entry->pw_name;
  line("User: " + user);
  line("");
  line("CPU");
  line("  Version and speed: " + platform::CpuDescriptionText());
  line("  Architecture: " + platform::MachineArchitecture());
  line("  Logical processors: " + std::to_string(platform::LogicalProcessorCount()));
  line("");
  line("Memory");
  line("  Total physical: " + FormatBytes(platform::TotalPhysicalMemory()));
  line("  Available physical: " + FormatBytes(platform::AvailablePhysicalMemory()));
  line("");
  line("Other resources");
  line("  TEMP path: " + QDir::tempPath().toStdString());
  line("  Application folder: " + ExecutableDir());
  line("  Screen count: " + std::to_string(QGuiApplication::screens().size()));
  // Only the presence of PATH is reported, not its contents. A value that is empty after trimming
  // counts as not set.
  line(std::string("  Environment PATH set: ") + (Trim(env("PATH")).empty() ? "False" : "True"));
  return text;
}

TAboutDialogForm::TAboutDialogForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle("About Tarvon");
  ApplyFormChrome(this, 580, 430);
  setFixedSize(580, 430);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QWidget(this);
  header->setFixedHeight(76);
  StyleHeaderPanel(header, UI_COLOR_ACTION);
  auto* title = new QLabel("Tarvon", header);
  title->setGeometry(12, 16, 300, 24);
  QFont titleFont = title->font();
  titleFont.setBold(true);
  titleFont.setPointSize(15);
  title->setFont(titleFont);
  auto* subtitle = new QLabel("File management, search, and tooling in one workspace", header);
  subtitle->setGeometry(12, 44, 360, 18);
  for (QLabel* label : {title, subtitle}) label->setStyleSheet("color: white;");
  layout->addWidget(header);

  auto* pages = new QTabWidget(this);
  StylePageControl(pages);
  auto* pagesHolder = new QWidget(this);
  auto* pagesLayout = new QVBoxLayout(pagesHolder);
  pagesLayout->setContentsMargins(UI_SPACE_2, UI_SPACE_2, UI_SPACE_2, UI_SPACE_2);
  pagesLayout->addWidget(pages);
  // The stretch factor gives the tabs all the height the two fixed bars leave: 430 - 76 - 56 = 298
  // pixels.
  layout->addWidget(pagesHolder, 1);

  // Created without a parent because addTab hands the page to the tab widget, which then owns and
  // deletes it. The same goes for systemPage below.
  auto* aboutPanel = new QWidget();
  StyleSurfacePanel(aboutPanel);
  auto* aboutText = new QLabel(QString("Tarvon Version %1\n(including Pagelume, Vorrel, Sorvane)\n\nemail: %2")
                                   .arg(TarvonVersionText, TarvonSupportEmail),
                               aboutPanel);
  aboutText->setGeometry(12, 12, 520, 150);
  aboutText->setWordWrap(true);
  aboutText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  aboutText->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont aboutFont = aboutText->font();
  aboutFont.setPixelSize(15);
  aboutText->setFont(aboutFont);
  StyleBodyLabel(aboutText);
  pages->addTab(aboutPanel, "About");

  auto* systemPage = new QWidget();
  StyleTabSheet(systemPage);
  auto* systemLayout = new QVBoxLayout(systemPage);
  systemLayout->setContentsMargins(UI_SPACE_2, UI_SPACE_2, UI_SPACE_2, UI_SPACE_2);
  FSystemMemo = new QPlainTextEdit(systemPage);
  FSystemMemo->setReadOnly(true);
  // Without wrapping, each report line stays on one row, and a long folder path scrolls sideways.
  FSystemMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Keeps the memo out of the Tab key order while a click still focuses it, so its text can be
  // selected and copied.
  FSystemMemo->setFocusPolicy(Qt::ClickFocus);
  StyleMemo(FSystemMemo);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSize(10);
  FSystemMemo->setFont(mono);
  FSystemMemo->setPlainText(QString::fromStdString(SystemInformationText()));
  systemLayout->addWidget(FSystemMemo);
  pages->addTab(systemPage, "System Information");

  auto* bottom = new QWidget(this);
  bottom->setFixedHeight(56);
  StyleToolbarPanel(bottom);
  auto* bottomLayout = new QHBoxLayout(bottom);
  bottomLayout->setContentsMargins(UI_SPACE_1, UI_SPACE_1, UI_SPACE_1, UI_SPACE_1);
  bottomLayout->addStretch(1);
  FOkButton = new QPushButton("OK", bottom);
  FOkButton->setFixedWidth(90);
  FOkButton->setDefault(true);
  StyleButton(FOkButton, true);
  connect(FOkButton, &QPushButton::clicked, this, &QDialog::accept);
  bottomLayout->addWidget(FOkButton);
  layout->addWidget(bottom);
}

// The result of exec is dropped because OK, Escape and the close button all mean the same here.
// The form is on the stack, so its child widgets are deleted on return.
void ExecuteAboutDialog(QWidget* parent) {
  TAboutDialogForm dialog(parent);
  dialog.exec();
}

}  // namespace tarvon::t3

/*
 * Shows a modal sign-in window prefilled with what the caller already knows and copies the inputs
 * back only when the user accepts. A non-blank user name in the prefill ticks the remember box and
 * puts the initial focus on the password; otherwise the focus starts on the user name. Nothing is
 * stored here: the remember tick is only reported. PromptForDownloadCredential reads the public
 * input fields after the modal loop ends, while the form still exists.
 */
#include "DownloadCredentialDialog.h"
#include "tarvon3/QtText.h"

#include "tarvon3/TarvonUiStyle.h"
#include "base/Strings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvon::t3 {

namespace {
}  // namespace

TDownloadCredentialDialog::TDownloadCredentialDialog(const std::string& domain, const std::string& url,
                                                     const std::string& userName, const std::string& password,
                                                     QWidget* parent)
    : QDialog(parent) {
  setWindowTitle("Download Sign In");
  ApplyFormChrome(this, 520, 250);
  setFixedSize(520, 250);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* header = new QWidget(this);
  header->setFixedHeight(74);
  StyleSurfacePanel(header);
  auto* title = new QLabel("Sign in to download", header);
  title->setGeometry(12, 9, 420, 24);
  StyleTitleLabel(title);
  auto* info = new QLabel(Q("The server at \"" + domain + "\" requested credentials for:\r\n" + url), header);
  info->setGeometry(12, 34, 480, 34);
  info->setWordWrap(true);
  StyleMutedLabel(info);
  layout->addWidget(header);

  auto* content = new QWidget(this);
  StyleSurfacePanel(content);
  auto* userLabel = new QLabel("Username", content);
  userLabel->setGeometry(12, 12, 120, 20);
  StyleBodyLabel(userLabel);
  FUserNameEdit = new QLineEdit(Q(userName), content);
  FUserNameEdit->setGeometry(12, 34, 470, 26);
  StyleInput(FUserNameEdit, "User name");
  auto* passwordLabel = new QLabel("Password", content);
  passwordLabel->setGeometry(12, 72, 120, 20);
  StyleBodyLabel(passwordLabel);
  FPasswordEdit = new QLineEdit(Q(password), content);
  FPasswordEdit->setGeometry(12, 94, 470, 26);
  // Masks only the display. text() still returns the real characters, which the prompt function
  // relies on.
  FPasswordEdit->setEchoMode(QLineEdit::Password);
  StyleInput(FPasswordEdit, "Password");
  FRememberCheckBox = new QCheckBox("Remember for this domain", content);
  FRememberCheckBox->setGeometry(12, 132, 260, 22);
  // A known user name suggests an earlier sign-in, so the box starts ticked; with no name, the
  // user has to opt in.
  FRememberCheckBox->setChecked(!Trim(userName).empty());
  layout->addWidget(content, 1);

  auto* bar = new QWidget(this);
  bar->setFixedHeight(50);
  StyleToolbarPanel(bar);
  auto* buttons = new QHBoxLayout(bar);
  buttons->setContentsMargins(UI_SPACE_2, UI_SPACE_1, UI_SPACE_2, UI_SPACE_1);
  buttons->addStretch(1);
  auto* download = new QPushButton("Download", bar);
  auto* cancel = new QPushButton("Cancel", bar);
  for (QPushButton* button : {download, cancel}) {
    button->setFixedWidth(90);
    StyleButton(button, button == download);
    buttons->addWidget(button);
  }
  // Pressing Enter in either input triggers Download.
  download->setDefault(true);
  // Accepting does not depend on the inputs, so callers must be ready for an empty user name or
  // password.
  connect(download, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(bar);
  (Trim(userName).empty() ? FUserNameEdit : FPasswordEdit)->setFocus();
}

bool PromptForDownloadCredential(QWidget* owner, const std::string& domain, const std::string& url,
                                 std::string& userName, std::string& password, bool& remember) {
  // Reset before the dialog runs so that a cancel cannot leave an old true behind. userName and
  // password are the prefill as well as the result, so they must stay as they are until the user
  // accepts.
  remember = false;
  TDownloadCredentialDialog dialog(domain, url, userName, password, owner);
  if (dialog.exec() != QDialog::Accepted) return false;
  // Blanks around a user name are usually pasted by accident, while in a password they may be
  // significant. So " ana " becomes "ana", but "pw " keeps its blank.
  userName = Trim(dialog.FUserNameEdit->text().toStdString());
  password = dialog.FPasswordEdit->text().toStdString();
  remember = dialog.FRememberCheckBox->isChecked();
  return true;
}

}  // namespace tarvon::t3

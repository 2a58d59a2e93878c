#pragma once
#include <string>

#include <QDialog>

class QCheckBox;
class QLineEdit;

// The "Download Sign In" dialog a URL download shows when its server asks for
// credentials. Main thread only.
namespace tarvon::t3 {

class TDownloadCredentialDialog : public QDialog {
  Q_OBJECT
public:
  TDownloadCredentialDialog(const std::string& domain, const std::string& url, const std::string& userName,
                            const std::string& password, QWidget* parent = nullptr);
  QLineEdit* FUserNameEdit = nullptr;
  QLineEdit* FPasswordEdit = nullptr;
  QCheckBox* FRememberCheckBox = nullptr;
};

// True on "Download": userName trimmed, password exactly as typed, remember as
// ticked. On cancel false, remember false and the two texts unchanged.
bool PromptForDownloadCredential(QWidget* owner, const std::string& domain, const std::string& url,
                                 std::string& userName, std::string& password, bool& remember);

}  // namespace tarvon::t3

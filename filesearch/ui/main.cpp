#include "FileSearchMainForm.h"
#include "UiDeskMessages.h"
#include "base/WheelFocus.h"

#include <QApplication>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  tarvon::InstallWheelFocusFilter(application);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  try {
    tarvon::fs::TFileSearchMainForm form(arguments);
    form.show();
    return application.exec();
  } catch (const std::exception& e) {
    tarvon::fs::ShowDeskMessage(nullptr, tarvon::fs::TDeskMessageKind::Error, tarvon::fs::kFsDeskName, e.what());
    return 1;
  }
}

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/ExceptionGuard.h"
#include "base/WheelFocus.h"
#include "versioning/ui/VersionMainForm.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("VorrelDesk");
  QApplication::setStyle("Fusion");
  tarvon::InstallWheelFocusFilter(app);
  auto form = std::make_unique<tarvon::vr::TVersionMainForm>();
  std::vector<std::string> arguments;
  // Arguments are bytes: QApplication::arguments() would decode the launch
  // file's path.
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  // A launch file that cannot be read is reported; the window then opens as built.
  tarvon::RunGuarded(
      [&] { form->LoadTarvonLaunchRequest(tarvon::vr::FindTarvonRequestFileName(arguments)); },
      [](const std::string& message) { QMessageBox::critical(nullptr, "VorrelDesk", QString::fromStdString(message)); });
  form->show();
  const int code = QApplication::exec();
  // Background worker runs are not waited for; their results have nowhere to go.
  std::fflush(nullptr);
  std::_Exit(code);
}

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/ExceptionGuard.h"
#include "base/WheelFocus.h"
#include "base/WindowCloseHold.h"
#include "platform/TerminationSignals.h"
#include "versioning/sharedcore/VrAppPaths.h"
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
  // A logout or a shutdown closes the window as the person would: a version
  // or a restore under way ends first, and what nobody can be told is kept
  // for the next start.
  tarvon::platform::CloseOnTermination([&] {
    tarvon::BeginSystemClose(tarvon::vr::TVrAppPaths::ResolveDefaultDataDirectory());
    form->close();
  });
  form->show();
  const int code = QApplication::exec();
  // Versions and restores were waited for by the close; the loads and looks
  // still running beside it are not: their results have nowhere to go.
  std::fflush(nullptr);
  std::_Exit(code);
}

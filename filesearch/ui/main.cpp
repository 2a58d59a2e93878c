#include "FileSearchMainForm.h"
#include "UiDeskMessages.h"
#include "base/WheelFocus.h"
#include "base/WindowCloseHold.h"
#include "filesearch/sharedcore/FsAppPaths.h"
#include "platform/TerminationSignals.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  tarvon::InstallWheelFocusFilter(application);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  try {
    tarvon::fs::TFileSearchMainForm form(arguments);
    // A logout or a shutdown closes the window as the person would: a
    // metadata save under way ends first, and what nobody can be told is
    // kept for the next start.
    tarvon::platform::CloseOnTermination([&] {
      tarvon::BeginSystemClose(tarvon::fs::TFSAppPaths::ResolveDefaultDataDirectory());
      form.close();
    });
    form.show();
    const int code = application.exec();
    // The window is closed and its work was asked to stop. Work held up in a
    // system call that does not return (a folder on a network mount that
    // went away) must not keep the process alive: it ends without waiting.
    if (!form.FinishBackgroundWork(std::chrono::seconds(3))) {
      std::fflush(nullptr);
      std::_Exit(code);
    }
    return code;
  } catch (const std::exception& e) {
    tarvon::fs::ShowDeskMessage(nullptr, tarvon::fs::TDeskMessageKind::Error, tarvon::fs::kFsDeskName, e.what());
    return 1;
  }
}

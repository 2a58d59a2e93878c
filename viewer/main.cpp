#include "ViewerExceptionBridge.h"
#include "ViewerForm.h"
#include "ViewerPaths.h"
#include "ViewerPrompter.h"
#include "base/WheelFocus.h"
#include "base/WindowCloseHold.h"
#include "platform/TerminationSignals.h"

#include <QApplication>
#include <QImageReader>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  using namespace tarvon::viewer;
  // Every argument is a file or a playlist; Qt sees none of them, so a file
  // called "-style" is a file like any other.
  std::vector<std::string> arguments(argv + 1, argv + argc);
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);
  QApplication::setApplicationName(QStringLiteral("Pagelume"));
  tarvon::InstallWheelFocusFilter(app);
  // Photographs of 100 megapixels and more are ordinary today.
  QImageReader::setAllocationLimit(2048);

  TDialogPrompter prompter;
  TViewerExceptionBridge bridge(prompter);
  int code = 0;
  try {
    TViewerForm form(std::move(arguments), prompter);
    ViewerForm = &form;
    // A logout or a shutdown closes the window as the person would: a save
    // under way ends first, and what nobody can be told is kept for the next start.
    tarvon::platform::CloseOnTermination([&] {
      tarvon::BeginSystemClose(StorageDirectory());
      form.close();
    });
    form.show();
    code = app.exec();
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, QStringLiteral("Pagelume"),
                          QString::fromStdString(ExceptionClassName(e) + ": " + e.what()));
    code = 1;
  }
  // The window is gone and has saved what it keeps (its close waits for a
  // save under way). A picture still being scaled or decoded beside it is of
  // no use now and must not meet Qt's statics as they are destroyed: the
  // process ends without waiting for it.
  std::fflush(nullptr);
  std::_Exit(code);
}

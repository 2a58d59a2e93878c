#include "MainForm.h"
#include "tarvon3/remote/TarvonDownloadSupport.h"
#include "tarvon3/remote/TarvonGoogleDrive.h"
#include "tarvon3/remote/TarvonS3Locations.h"
#include "tarvon3/remote/TarvonFtpLocations.h"
#include "base/WheelFocus.h"
#include "base/WindowCloseHold.h"
#include "tarvon3/database/TarvonDbLocationScheme.h"
#include "platform/TerminationSignals.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tarvon3");
  QApplication::setApplicationDisplayName("Tarvon");
  QApplication::setStyle("Fusion");
  tarvon::InstallWheelFocusFilter(app);
  // The window's own close ends the program, after its saves.
  QApplication::setQuitOnLastWindowClosed(false);
  tarvon::t3::RegisterDatabaseLocationScheme();
  tarvon::t3::RegisterLocationScheme(tarvon::t3::TLocationSchemeKind::lskGoogleDrive,
                                     tarvon::t3::MakeGoogleDriveLocationScheme());
  tarvon::t3::RegisterLocationScheme(tarvon::t3::TLocationSchemeKind::lskS3, tarvon::t3::MakeS3LocationScheme());
  tarvon::t3::RegisterLocationScheme(tarvon::t3::TLocationSchemeKind::lskTransfer,
                                     tarvon::t3::MakeTransferLocationScheme());
  tarvon::t3::RegisterUrlDownloader(tarvon::t3::MakeUrlDownloader());
  auto form = std::make_unique<tarvon::t3::TMainForm>(QApplication::arguments().mid(1));
  // A logout or a service stop closes the window as the person would, with
  // its saves; what nobody can be told then waits for the next start.
  tarvon::platform::CloseOnTermination([&] {
    tarvon::BeginSystemClose(tarvon::t3::TTarvonWorkspaceStorage::StorageDirectory());
    form->close();
  });
  QApplication::exec();
  form->FormDestroy();
  // Everything worth keeping is on disk; background workers are not waited for.
  std::fflush(nullptr);
  std::_Exit(0);
}

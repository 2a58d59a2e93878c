// Stands in for Tarvon3 in the return tests. Started with
// "--filesearch-return <file>" it notes the file and ends; started with
// "--listen" it registers itself as the running Tarvon3, takes one message on
// its channel, notes the message's data, answers (1, or 0 with "--decline")
// and ends. Notes go to files in $LOCALAPPDATA.
#include "filesearch/ui/TarvonFileSearchReturnUnit.h"

#include "base/AppDirs.h"
#include "base/FileIo.h"
#include "base/testsupport/Waits.h"
#include "platform/CopyDataChannel.h"

#include <QCoreApplication>
#include <QTimer>

using namespace tarvon;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::string notes = LocalAppDataDir();
  const QStringList args = app.arguments();
  if (args.size() == 3 && args[1] == fs::TARVON_FILESEARCH_RETURN_SWITCH) {
    WriteFileAtomic(JoinPath(notes, "fake-tarvon3-started.txt"), args[2].toStdString());
    return 0;
  }
  const bool decline = args.contains("--decline");
  platform::TCopyDataServer server([&](const platform::TCopyDataMessage& message) {
    WriteFileAtomic(JoinPath(notes, "fake-tarvon3-received.txt"), message.Data);
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return !decline;
  });
  server.Listen();
  if (args.contains("--register")) fs::RegisterRunningTarvonInstance();
  WriteFileAtomic(JoinPath(notes, "fake-tarvon3-ready.txt"), server.ChannelPath());
  // Never outlives a broken test for long.
  QTimer::singleShot(tarvon::test::kHungAfterMs, &app, &QCoreApplication::quit);
  return app.exec();
}

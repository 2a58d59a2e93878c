#include "ViewerReaderWarnings.h"

#include <QString>
#include <QtGlobal>

#include <mutex>

namespace tarvon::viewer {

namespace {

thread_local std::vector<std::string>* tCollecting = nullptr;

std::mutex gHandlerLock;
QtMessageHandler gPrevious = nullptr;

// Warnings and errors of a thread that collects go to its collector; every
// other message goes where it went before.
void Collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (tCollecting && type != QtDebugMsg && type != QtInfoMsg) {
    tCollecting->push_back(message.toStdString());
    return;
  }
  QtMessageHandler previous = nullptr;
  {
    const std::lock_guard lock(gHandlerLock);
    previous = gPrevious;
  }
  // Qt hands back its own default handler when none was installed before.
  if (previous) previous(type, context, message);
}

// Installed once, and again when another handler has taken its place since
// (a test's own, say), keeping that one for the messages it does not take.
void EnsureInstalled() {
  const std::lock_guard lock(gHandlerLock);
  const QtMessageHandler before = qInstallMessageHandler(Collect);
  if (before != Collect) gPrevious = before;
}

}  // namespace

TReaderWarnings::TReaderWarnings() : FOuter(tCollecting) {
  EnsureInstalled();
  tCollecting = &FTaken;
}

TReaderWarnings::~TReaderWarnings() { tCollecting = FOuter; }

}  // namespace tarvon::viewer

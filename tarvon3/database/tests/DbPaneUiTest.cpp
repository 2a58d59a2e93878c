// Database work started from a window runs beside the window's event loop:
// its timers fire and it repaints while the work waits on a server, a note
// says what runs once the work lasts, and the work's error reaches the caller.
#include "tarvon3/database/TarvonDbPaneUi.h"
#include "tarvon3/tests/TestApplication.h"

#include "base/Errors.h"
#include "base/WindowCloseHold.h"

#include <QApplication>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace tarvon;
using namespace tarvon::t3;

TEST(DbPaneUiTest, WorkRunsBesideALiveWindowWithANoteAndItsErrorComesBack) {
  TestApplication();
  QWidget window;
  window.show();
  TCloseHold closeHold(window, {});
  std::atomic<bool> release{false};
  int ticks = 0;
  QTimer timer;
  timer.setInterval(50);
  QObject::connect(&timer, &QTimer::timeout, [&] { release = ++ticks >= 20; });
  timer.start();
  std::string note;
  QTimer::singleShot(700, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QProgressDialog*>(widget); dialog && dialog->isVisible())
        note = dialog->labelText().toStdString();
  });
  // The work ends only once the window's own timer has ticked twenty times.
  RunDatabaseWorkWithNote(&window, "Copying table \"big\"...", [&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  EXPECT_GE(ticks, 20);
  EXPECT_EQ(note, "Copying table \"big\"...");
  try {
    RunDatabaseWorkWithNote(&window, "Failing...", [] { throw EError("The server went away."); });
    ADD_FAILURE() << "no error came back";
  } catch (const EError& error) {
    EXPECT_STREQ(error.what(), "The server went away.");
  }
}

// Escape or a close of the note leaves it up while the work runs: the window
// takes no input meanwhile (a second export could take the first one's file
// name), and it holds the window's close until the work has ended.
TEST(DbPaneUiTest, TheNoteStaysUpUntilTheWorkEnds) {
  TestApplication();
  QWidget window;
  window.show();
  TCloseHold closeHold(window, {});
  std::atomic<bool> release{false};
  bool visibleAfterEscape = false, visibleAfterClose = false, runs = false;
  QTimer::singleShot(700, [&] {
    QWidget* note = QApplication::activeModalWidget();
    if (!note) {
      release = true;
      return;
    }
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(note, &escape);
    visibleAfterEscape = note->isVisible();
    note->close();
    visibleAfterClose = note->isVisible();
    runs = closeHold.Holding();
    release = true;
  });
  RunDatabaseWorkWithNote(&window, "Exporting table \"t\"...", [&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  EXPECT_TRUE(visibleAfterEscape);
  EXPECT_TRUE(visibleAfterClose);
  EXPECT_TRUE(runs);
  EXPECT_FALSE(closeHold.Holding());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

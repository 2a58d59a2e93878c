#pragma once
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <unistd.h>

#include "QtEventLoop.h"

// The one application object of a widget test program, made on first use.
// Widget tests run on the offscreen platform (the test environment sets it).
// Like the program, which ends with _Exit, the tests never tear the
// application down: destroyed from a static destructor it would clean up
// icons whose theme engine plugin is already gone.
inline QApplication& TestApplication() { return OneTestApplication<QApplication>("tarvon_widget_tests"); }

// Runs action (which opens a message box), closes the box with its default
// answer and hands back its caption and text; empty when none opened.
inline std::pair<QString, QString> AnswerNextMessageBox(const std::function<void()>& action) {
  std::pair<QString, QString> seen;
  QTimer::singleShot(0, [&] {
    PumpUntil([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; });
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seen = {box->windowTitle(), box->text()};
      box->accept();
    }
  });
  action();
  return seen;
}

// Acts on the next modal window of type T (a dialog or message box that a
// call under test is about to run) as soon as it is the active modal widget.
// A window of that type that does not appear within the time is reported
// through the returned flag staying false, and another modal window open then
// is closed, so a test never hangs. The time is the ceiling of a hung program
// (tarvon::test::kHungAfter): the call that opens the window needs the
// processor, and a loaded machine stretches it many times.
template <class T>
std::shared_ptr<bool> WhenModal(std::function<void(T*)> action, int timeoutMs = tarvon::test::kHungAfterMs) {
  auto done = std::make_shared<bool>(false);
  auto* timer = new QTimer();
  auto elapsed = std::make_shared<QElapsedTimer>();
  elapsed->start();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, elapsed, done, action, timeoutMs] {
    if (auto* window = dynamic_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      *done = true;
      action(window);
      return;
    }
    if (elapsed->elapsed() > timeoutMs) {
      timer->stop();
      timer->deleteLater();
      if (QWidget* other = QApplication::activeModalWidget()) other->close();
    }
  });
  timer->start();
  return done;
}

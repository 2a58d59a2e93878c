#pragma once
#include <QApplication>

// The one application object of a widget test program, made on first use.
// Widget tests run on the offscreen platform (the test environment sets it).
inline QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "tarvon3_ui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

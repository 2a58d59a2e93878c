#include "WheelFocus.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QWidget>

namespace tarvon {

namespace {

const char* const kInstalledProperty = "tarvonWheelFocusFilter";

// A combo box or spin box, else nullptr.
QWidget* ValueBox(QObject* object) {
  if (!object->isWidgetType()) return nullptr;
  if (qobject_cast<QComboBox*>(object) || qobject_cast<QAbstractSpinBox*>(object)) return static_cast<QWidget*>(object);
  return nullptr;
}

class TWheelFocusFilter final : public QObject {
public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Polish) {
      // Before the box is first shown: no focus from the wheel alone.
      if (QWidget* box = ValueBox(watched); box && (box->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
        box->setFocusPolicy(Qt::StrongFocus);
    } else if (event->type() == QEvent::Wheel) {
      // Not taken here: the application passes it on to the box's parents.
      if (QWidget* box = ValueBox(watched); box && !box->hasFocus()) {
        event->ignore();
        return true;
      }
    }
    return false;
  }
};

}  // namespace

void InstallWheelFocusFilter(QApplication& application) {
  if (application.property(kInstalledProperty).toBool()) return;
  application.installEventFilter(new TWheelFocusFilter(&application));
  application.setProperty(kInstalledProperty, true);
}

}  // namespace tarvon

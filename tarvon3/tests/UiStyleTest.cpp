/*
 * Applies the style helpers to real widgets and reads the palette, font, frame and geometry back
 * from them; no widget is shown. Colours are compared as #RRGGBB text, so the expectations do not
 * depend on how TGraphicsColor stores its channels. Tests that build widgets call StyleTestApp
 * first, since Qt cannot construct one without an application object.
 */
#include "tarvon3/TarvonUiStyle.h"

#include "TestApplication.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>

#include <gtest/gtest.h>

using namespace tarvon::t3;

namespace {
QApplication& StyleTestApp() { return TestApplication(); }
// HexRgb drops the alpha channel, and name() gives lower-case digits, hence toUpper to match the
// literals.
QString Hex(const QColor& color) { return color.name(QColor::HexRgb).toUpper(); }
}  // namespace

TEST(UiStyle, ColoursReadAsTheirRgbForms) {
  const std::pair<TGraphicsColor, const char*> rows[] = {
      {UI_COLOR_WINDOW, "#FBF6F3"},      {UI_COLOR_SURFACE_ALT, "#F8F0EA"}, {UI_COLOR_TEXT, "#524030"},
      {UI_COLOR_ACTION, "#E3BFA5"},      {UI_COLOR_ACTION_TEXT, "#523B28"}, {UI_COLOR_WARNING, "#BFE4F8"},
      {UI_COLOR_LINK, "#005FA6"},
  };
  for (const auto& [color, rgb] : rows) {
    EXPECT_EQ(Hex(ToQColor(color)), rgb);
    // The round trip alone would still pass if both conversions swapped red and blue; the text
    // check before it rules that out.
    EXPECT_EQ(FromQColor(ToQColor(color)), color);
  }
}

TEST(UiStyle, FormChrome) {
  StyleTestApp();
  QWidget form;
  ApplyFormChrome(&form, 520, 360);
  EXPECT_EQ(form.size(), QSize(520, 360));
  EXPECT_EQ(Hex(form.palette().color(QPalette::Window)), "#FBF6F3");
  EXPECT_TRUE(form.autoFillBackground());
  // font() reports the requested family, so this holds on a system without that font too.
  EXPECT_EQ(form.font().families().value(0), "Segoe UI");
  EXPECT_EQ(form.font().pointSize(), 9);
  const QRect area = form.screen()->availableGeometry();
  // Centred in the usable part of the screen: an area of 1920 x 1040 at (0, 0) gives (700, 340).
  // The area's own origin is added because it need not be zero.
  EXPECT_EQ(form.pos(), QPoint(area.x() + (area.width() - 520) / 2, area.y() + (area.height() - 360) / 2));
}

TEST(UiStyle, Buttons) {
  StyleTestApp();
  QPushButton primary, secondary;
  StyleButton(&primary, true);
  StyleButton(&secondary, false);
  EXPECT_EQ(Hex(primary.palette().color(QPalette::Button)), "#E3BFA5");
  EXPECT_EQ(Hex(primary.palette().color(QPalette::ButtonText)), "#523B28");
  EXPECT_EQ(Hex(secondary.palette().color(QPalette::Button)), "#F8F0EA");
  EXPECT_EQ(Hex(secondary.palette().color(QPalette::ButtonText)), "#524030");
  EXPECT_EQ(primary.font().pointSize(), 8);
  // A disabled button looks so: a muted text on the window's colour.
  for (QPushButton* button : {&primary, &secondary}) {
    EXPECT_EQ(Hex(button->palette().color(QPalette::Disabled, QPalette::Button)), "#FBF6F3");
    EXPECT_NE(button->palette().color(QPalette::Disabled, QPalette::ButtonText),
              button->palette().color(QPalette::Active, QPalette::ButtonText));
  }

  QToolButton speed;
  // Taken before styling, because the default button colour depends on the platform; the helper
  // must leave it unchanged.
  const QColor before = speed.palette().color(QPalette::Button);
  StyleSpeedButton(&speed, true);
  EXPECT_TRUE(speed.autoRaise());
  EXPECT_EQ(speed.palette().color(QPalette::Button), before);
  EXPECT_EQ(Hex(speed.palette().color(QPalette::ButtonText)), "#523B28");
  EXPECT_NE(speed.palette().color(QPalette::Disabled, QPalette::ButtonText),
            speed.palette().color(QPalette::Active, QPalette::ButtonText));
}

TEST(UiStyle, PanelsLabelsInputsAndLists) {
  StyleTestApp();
  QFrame toolbar;
  // A plain QFrame has no frame to begin with, so one is set here to make the NoFrame check below
  // prove something.
  toolbar.setFrameShape(QFrame::Box);
  StyleToolbarPanel(&toolbar);
  EXPECT_EQ(Hex(toolbar.palette().color(QPalette::Window)), "#F8F0EA");
  // Without this a child widget does not fill itself with its Window colour.
  EXPECT_TRUE(toolbar.autoFillBackground());
  EXPECT_EQ(toolbar.frameShape(), QFrame::NoFrame);

  QLabel title, muted, link;
  StyleTitleLabel(&title);
  StyleMutedLabel(&muted);
  StyleLinkLabel(&link);
  EXPECT_TRUE(title.font().bold());
  EXPECT_EQ(title.font().pointSize(), 12);
  EXPECT_EQ(Hex(title.palette().color(QPalette::WindowText)), "#524030");
  EXPECT_EQ(Hex(muted.palette().color(QPalette::WindowText)), "#897767");
  EXPECT_TRUE(link.font().underline());
  EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);

  QLineEdit edit;
  StyleInput(&edit, "Search");
  EXPECT_EQ(edit.placeholderText(), "Search");
  EXPECT_EQ(Hex(edit.palette().color(QPalette::Base)), "#FFFFFF");

  // Unlike the QFrame above, a tree widget starts with a frame, so it needs no preparation.
  QTreeWidget list;
  StyleListView(&list);
  EXPECT_EQ(list.frameShape(), QFrame::NoFrame);
  EXPECT_EQ(Hex(list.palette().color(QPalette::Text)), "#524030");
}

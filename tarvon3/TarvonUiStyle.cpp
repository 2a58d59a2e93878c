/*
 * Gives Qt widgets the program's colours, fonts and frames through their palettes, and builds
 * simple form columns and an OK/Cancel bar. The small helpers read a widget's present palette or
 * font, change one part and write it back, so several calls can be stacked on one widget. Where
 * two calls set the same role the later one wins, which makes their order matter. TFormColumn
 * places controls at fixed positions and moves FTop down after each.
 */
#include "TarvonUiStyle.h"
#include <QFontMetrics>
#include <QVBoxLayout>
#include <QPushButton>
#include <QHBoxLayout>
#include <QDialogButtonBox>
#include <QDialog>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>

namespace tarvon::t3 {

// The lowest byte is red and the third is blue, the reverse of the usual web notation: 0x336699
// gives red 0x99, green 0x66 and blue 0x33.
QColor ToQColor(TGraphicsColor color) {
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

// Measures the caption in bold, which is wider than the dialog's normal font, and adds a fixed 180
// pixels to the text width.
int TitleFittingWidth(const QWidget* dialog, const QString& caption) {
  QFont titleFont = dialog->font();
  titleFont.setBold(true);
  return QFontMetrics(titleFont).horizontalAdvance(caption) + 180;
}

int ScreenWidthLimit(const QWidget* owner) {
  const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
  // Four fifths of the usable width: 1920 pixels allow 1536. Without a screen the limit is 1024.
  return screen ? screen->availableGeometry().width() * 4 / 5 : 1024;
}

// The inverse of ToQColor; alpha is dropped, as the packed value has no place for it.
TGraphicsColor FromQColor(const QColor& color) {
  return static_cast<TGraphicsColor>(color.red()) | (static_cast<TGraphicsColor>(color.green()) << 8) |
         (static_cast<TGraphicsColor>(color.blue()) << 16);
}

// Qt tries the families in this order and uses the first one installed.
QStringList UiFontFamilies() { return {"Segoe UI", "Noto Sans", "Cantarell", "DejaVu Sans"}; }

namespace {
void SetColor(QWidget* widget, QPalette::ColorRole role, TGraphicsColor color) {
  QPalette palette = widget->palette();
  // Without a colour group this sets the role for the active, inactive and disabled states alike,
  // so a separate disabled colour has to be set afterwards.
  palette.setColor(role, ToQColor(color));
  widget->setPalette(palette);
}

// A point size of 0 keeps the present size, and bold=false leaves an already bold font bold.
void SetFont(QWidget* widget, int points, bool bold = false) {
  QFont font = widget->font();
  font.setFamilies(UiFontFamilies());
  if (points > 0) font.setPointSize(points);
  if (bold) font.setBold(true);
  widget->setFont(font);
}

void NoFrame(QWidget* widget) {
  if (auto* frame = qobject_cast<QFrame*>(widget)) frame->setFrameShape(QFrame::NoFrame);
}

void Background(QWidget* widget, TGraphicsColor color) {
  // A plain child widget does not paint its Window colour by itself, so without this the colour
  // set below would not show.
  widget->setAutoFillBackground(true);
  SetColor(widget, QPalette::Window, color);
}

void StyleButtonColours(QAbstractButton* button, bool primary) {
  SetColor(button, QPalette::ButtonText, primary ? UI_COLOR_ACTION_TEXT : UI_COLOR_TEXT);
  // A button that cannot be pressed must show it: with one colour for every
  // state, a disabled Refresh looked as ready as an enabled one.
  QPalette palette = button->palette();
  // Comes after SetColor, which has just written the same text colour to the disabled state too.
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, ToQColor(UI_COLOR_MUTED).lighter(135));
  button->setPalette(palette);
}

// Takes a QFrame so that text editors and item views can share it; Base is their fill and Text
// their writing.
void StyleEditBox(QFrame* edit) {
  SetColor(edit, QPalette::Base, UI_COLOR_SURFACE);
  SetColor(edit, QPalette::Text, UI_COLOR_TEXT);
}
}  // namespace

void ApplyFormChrome(QWidget* form, int width, int height) {
  form->resize(width, height);
  if (QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    // Centres the form in the usable area: 800 by 600 on a 1920 by 1080 area starting at 0,0 lands
    // at 560,240. Adding the area's origin keeps it on the right monitor.
    form->move(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2);
  }
  Background(form, UI_COLOR_WINDOW);
  SetFont(form, UI_FONT_FORM_POINTS);
}

void StyleHeaderPanel(QWidget* panel, TGraphicsColor accentColor) {
  NoFrame(panel);
  Background(panel, accentColor);
}

void StyleSurfacePanel(QWidget* panel) {
  NoFrame(panel);
  Background(panel, UI_COLOR_SURFACE);
}

void StyleToolbarPanel(QWidget* panel) {
  StyleSurfacePanel(panel);
  // Replaces the fill that StyleSurfacePanel has just set, so it has to come second.
  SetColor(panel, QPalette::Window, UI_COLOR_SURFACE_ALT);
}

void StyleTitleLabel(QLabel* label) {
  SetFont(label, UI_FONT_TITLE_POINTS, true);
  SetColor(label, QPalette::WindowText, UI_COLOR_TEXT);
}

void StyleBodyLabel(QLabel* label) { SetColor(label, QPalette::WindowText, UI_COLOR_TEXT); }

void StyleMutedLabel(QLabel* label) { SetColor(label, QPalette::WindowText, UI_COLOR_MUTED); }

void StyleLinkLabel(QLabel* label) {
  SetColor(label, QPalette::WindowText, UI_COLOR_LINK);
  QFont font = label->font();
  font.setUnderline(true);
  label->setFont(font);
  label->setCursor(Qt::PointingHandCursor);
}

// QLineEdit is not a QFrame, so it cannot go through StyleEditBox and sets the same two roles
// itself.
void StyleInput(QLineEdit* edit, const QString& hint) {
  SetColor(edit, QPalette::Base, UI_COLOR_SURFACE);
  edit->setFrame(true);
  SetColor(edit, QPalette::Text, UI_COLOR_TEXT);
  edit->setPlaceholderText(hint);
}

void StyleInput(QPlainTextEdit* edit, const QString& hint) {
  StyleEditBox(edit);
  edit->setFrameShape(QFrame::StyledPanel);
  edit->setPlaceholderText(hint);
}

void StyleInput(QTextEdit* edit, const QString& hint) {
  StyleEditBox(edit);
  edit->setFrameShape(QFrame::StyledPanel);
  edit->setPlaceholderText(hint);
}

void StyleInput(QComboBox* comboBox, const QString& hint) {
  SetColor(comboBox, QPalette::Base, UI_COLOR_SURFACE);
  SetColor(comboBox, QPalette::Text, UI_COLOR_TEXT);
  // Qt shows this text while no item is current.
  comboBox->setPlaceholderText(hint);
}

void StyleButton(QAbstractButton* button, bool primary) {
  SetFont(button, UI_FONT_BUTTON_POINTS);
  SetColor(button, QPalette::Button, primary ? UI_COLOR_ACTION : UI_COLOR_SURFACE_ALT);
  QPalette palette = button->palette();
  // A disabled button takes the window colour, so even a primary one loses its action fill.
  // SetColor above wrote every state, hence this order.
  palette.setColor(QPalette::Disabled, QPalette::Button, ToQColor(UI_COLOR_WINDOW));
  button->setPalette(palette);
  StyleButtonColours(button, primary);
}

void StyleSpeedButton(QToolButton* button, bool primary) {
  // An auto-raised button has no face until the mouse is over it, so no Button colour is set here.
  button->setAutoRaise(true);
  SetFont(button, UI_FONT_BUTTON_POINTS);
  StyleButtonColours(button, primary);
}

void StyleListView(QAbstractItemView* view) {
  StyleEditBox(view);
  view->setFrameShape(QFrame::NoFrame);
}

void StylePageControl(QTabWidget* pageControl) {
  // Size 0 changes the font families and leaves the size alone.
  SetFont(pageControl, 0);
  SetColor(pageControl, QPalette::WindowText, UI_COLOR_TEXT);
}

void StyleMemo(QPlainTextEdit* memo) {
  StyleEditBox(memo);
  memo->setFrameShape(QFrame::NoFrame);
}

void StyleTabSheet(QWidget* tabSheet) { Background(tabSheet, UI_COLOR_SURFACE); }

void TFormColumn::AddCaption(const QString& caption) {
  auto* label = new QLabel(caption, FParent);
  StyleBodyLabel(label);
  label->setGeometry(12, FTop, FCaptionWidth, 18);
  // 18 pixels of label plus a gap of 2, so the control belonging to the caption starts right below
  // it.
  FTop += 20;
}

QLineEdit* TFormColumn::AddEdit(const QString& caption, const QString& hint, bool masked) {
  AddCaption(caption);
  auto* edit = new QLineEdit(FParent);
  StyleInput(edit, hint);
  if (masked) edit->setEchoMode(QLineEdit::Password);
  edit->setGeometry(12, FTop, 520, 26);
  // 26 pixels of field plus a gap of 10. With FTop at 10 the caption sits at 10, the field at 30
  // and the next row at 66.
  FTop += 36;
  return edit;
}

QComboBox* TFormColumn::AddCombo(const QString& caption, const QStringList& items, int width) {
  AddCaption(caption);
  auto* combo = new QComboBox(FParent);
  combo->addItems(items);
  combo->setGeometry(12, FTop, width, 28);
  FTop += 38;
  return combo;
}

// The box carries its own text, so no caption is added, and the caller decides how far the column
// moves on.
QCheckBox* TFormColumn::AddCheckBox(const QString& text, int width, int advance) {
  auto* box = new QCheckBox(text, FParent);
  box->setGeometry(12, FTop, width, 22);
  box->setStyleSheet(QString("color: %1;").arg(ToQColor(UI_COLOR_TEXT).name()));
  FTop += advance;
  return box;
}

}  // namespace tarvon::t3

namespace tarvon::t3 {

// Stacks the body above a button bar and installs the layout on the dialog, which must not have
// one already.
void AddDialogOkCancelPanel(QDialog* dialog, QWidget* body, std::function<bool()> acceptable) {
  auto* bar = new QWidget(dialog);
  bar->setFixedHeight(56);
  StyleToolbarPanel(bar);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, bar);
  for (QAbstractButton* button : buttons->buttons()) {
    button->setFixedWidth(90);
    // The accept role picks out OK as the primary button; Cancel gets the plain look.
    StyleButton(button, buttons->buttonRole(button) == QDialogButtonBox::AcceptRole);
  }
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(12, 0, 12, 0);
  barLayout->setSpacing(6);
  barLayout->addStretch();
  barLayout->addWidget(buttons);
  // The check is captured by value, because the parameter is gone by the time OK is clicked.
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, acceptable] {
    // An empty function means there is nothing to check; one that returns false keeps the dialog
    // open.
    if (!acceptable || acceptable()) dialog->accept();
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The body takes all spare height, while the bar keeps its fixed 56 pixels.
  layout->addWidget(body, 1);
  layout->addWidget(bar);
}

}  // namespace tarvon::t3

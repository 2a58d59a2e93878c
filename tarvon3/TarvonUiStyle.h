#pragma once
#include <functional>
#include <QColor>
#include <QString>

#include "tarvon3/workspace/WorkspaceModel.h"

class QAbstractItemView;
class QAbstractButton;
class QCheckBox;
class QDialog;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTextEdit;
class QToolButton;
class QWidget;

// The one light look of every dialog and tool panel of Tarvon3. Dialogs are
// built in code and call these on each control right after creating it. Each
// function changes only the properties its comment names and cannot fail.
namespace tarvon::t3 {

inline constexpr TGraphicsColor UI_COLOR_WINDOW = 0x00F3F6FB;
inline constexpr TGraphicsColor UI_COLOR_SURFACE = 0x00FFFFFF;
inline constexpr TGraphicsColor UI_COLOR_SURFACE_ALT = 0x00EAF0F8;
inline constexpr TGraphicsColor UI_COLOR_BORDER = 0x00D6E0EC;
inline constexpr TGraphicsColor UI_COLOR_TEXT = 0x00304052;
inline constexpr TGraphicsColor UI_COLOR_MUTED = 0x00677789;
inline constexpr TGraphicsColor UI_COLOR_ACTION = 0x00A5BFE3;
inline constexpr TGraphicsColor UI_COLOR_ACTION_TEXT = 0x00283B52;
inline constexpr TGraphicsColor UI_COLOR_SUCCESS = 0x00CFE8D5;
inline constexpr TGraphicsColor UI_COLOR_WARNING = 0x00F8E4BF;
inline constexpr TGraphicsColor UI_COLOR_LINK = 0x00A65F00;

inline constexpr int UI_SPACE_1 = 6;
inline constexpr int UI_SPACE_2 = 9;
inline constexpr int UI_SPACE_3 = 12;
inline constexpr int UI_SPACE_4 = 16;

inline constexpr int UI_FONT_FORM_POINTS = 9;
inline constexpr int UI_FONT_BUTTON_POINTS = 8;
inline constexpr int UI_FONT_TITLE_POINTS = 12;

// 0x00BBGGRR to a Qt colour and back.
QColor ToQColor(TGraphicsColor color);
TGraphicsColor FromQColor(const QColor& color);

// "Segoe UI" first; where it is not installed the usual Linux sans-serif
// families stand in, in this order.
QStringList UiFontFamilies();

// The width a dialog needs so that its whole title shows: the window manager
// writes the title in a bolder font of its own and puts its buttons beside
// it, which the dialog's own size hint knows nothing of.
int TitleFittingWidth(const QWidget* dialog, const QString& caption);
// The widest a dialog over owner (or on the primary screen) may grow: 4/5 of
// its screen's width.
int ScreenWidthLimit(const QWidget* owner);

// Centred on the screen; window colour; font 9 pt; client size width x height.
void ApplyFormChrome(QWidget* form, int width, int height);
// No frame; own background (not the parent's); the accent colour.
void StyleHeaderPanel(QWidget* panel, TGraphicsColor accentColor);
// No frame; own background; UI_COLOR_SURFACE.
void StyleSurfacePanel(QWidget* panel);
// StyleSurfacePanel, then UI_COLOR_SURFACE_ALT.
void StyleToolbarPanel(QWidget* panel);
// Bold, 12 pt, UI_COLOR_TEXT.
void StyleTitleLabel(QLabel* label);
void StyleBodyLabel(QLabel* label);   // UI_COLOR_TEXT
void StyleMutedLabel(QLabel* label);  // UI_COLOR_MUTED
// Link colour, underlined, pointing-hand cursor.
void StyleLinkLabel(QLabel* label);
// Surface background, a single border, UI_COLOR_TEXT, the placeholder hint.
void StyleInput(QLineEdit* edit, const QString& hint);
void StyleInput(QPlainTextEdit* edit, const QString& hint);
void StyleInput(QTextEdit* edit, const QString& hint);
// Surface background, UI_COLOR_TEXT, the placeholder hint.
void StyleInput(QComboBox* comboBox, const QString& hint);
// Font 8 pt; primary: UI_COLOR_ACTION with UI_COLOR_ACTION_TEXT, else
// UI_COLOR_SURFACE_ALT with UI_COLOR_TEXT.
void StyleButton(QAbstractButton* button, bool primary);
// Lays a dialog out as body above a bottom panel (56 high, toolbar style)
// that holds OK (primary, the default) and Cancel, 90 wide, at its right;
// OK accepts the dialog and Cancel rejects it.
// acceptable: asked on OK; the dialog closes only when it answers true (it
// shows its own message otherwise). Empty: OK always closes.
void AddDialogOkCancelPanel(QDialog* dialog, QWidget* body, std::function<bool()> acceptable = {});

// Stacks a dialog's controls top-down at the left position 12 of parent,
// from the top 12: each control at the running top, which then moves down
// past it. Controls belong to parent.
class TFormColumn {
public:
  TFormColumn(QWidget* parent, int captionWidth) : FParent(parent), FCaptionWidth(captionWidth) {}
  // A caption label, captionWidth x 18, StyleBodyLabel; the top moves by 20.
  void AddCaption(const QString& caption);
  // The caption, then an edit box 520 x 26 with StyleInput and the hint,
  // masked for a password; the top moves by 36.
  QLineEdit* AddEdit(const QString& caption, const QString& hint, bool masked = false);
  // The caption, then a fixed drop-down list of items, width x 28; the top moves by 38.
  QComboBox* AddCombo(const QString& caption, const QStringList& items, int width);
  // A check box, width x 22, in UI_COLOR_TEXT; the top moves by advance.
  QCheckBox* AddCheckBox(const QString& text, int width, int advance);
  int Top() const { return FTop; }

private:
  QWidget* FParent;
  int FCaptionWidth;
  int FTop = 12;
};

// Flat; font 8 pt; text colour as StyleButton; the background is left alone.
void StyleSpeedButton(QToolButton* button, bool primary);
// Surface background, UI_COLOR_TEXT, no border, no grid lines.
void StyleListView(QAbstractItemView* view);
// The UI font family and UI_COLOR_TEXT.
void StylePageControl(QTabWidget* pageControl);
// Surface background, UI_COLOR_TEXT, no border.
void StyleMemo(QPlainTextEdit* memo);
// UI_COLOR_SURFACE.
void StyleTabSheet(QWidget* tabSheet);

}  // namespace tarvon::t3

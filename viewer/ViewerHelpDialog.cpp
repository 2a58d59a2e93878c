/*
 * Builds the viewer's shortcut help from one static table and shows it in a modal dialog. The
 * table groups key and description rows into sections, and each section carries its own key column
 * width. ViewerHelpText flattens the table into plain text, and ExecuteViewerHelpDialog puts that
 * text into a read-only box. The columns are made of spaces, so they line up only in a fixed-width
 * font with wrapping turned off.
 */
#include "ViewerHelpDialog.h"

#include "ViewerTextPreview.h"
#include "ViewerUiStyle.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvon::viewer {

namespace {

struct THelpRow {
  const char* Key;
  const char* Description;
};

// KeyWidth must exceed the longest key in Rows, or a description would touch its key: "Tools > AI
// Settings..." has 22 characters, so its section uses 25.
struct THelpSection {
  const char* Title;
  std::size_t KeyWidth;
  std::vector<THelpRow> Rows;
};

const std::vector<THelpSection>& HelpSections() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<THelpSection> sections = {
      {"General", 15,
       {{"F1", "Show this shortcut help"},
        {"Esc", "Close the viewer"},
        {"Ctrl+T", "Toggle always-on-top"},
        {"Ctrl+H", "Toggle headless mode"},
        {"Ctrl+0..9", "Set window opacity (0 = 100%)"}}},
      {"Navigation", 15,
       {{"Previous", "Show previous file in the current list"},
        {"Next", "Show next file in the current list"},
        {"Start/Pause", "Toggle slideshow for image/video playlists"}}},
      {"Text / Logs", 15,
       {{"Ctrl+F", "Find text in the current text file"},
        {"Alt+T", "Toggle tail mode for text files"},
        {"Word Wrap", "Toggle line wrapping from the View menu"}}},
      {"Image Editing", 15,
       {{"Ctrl+S", "Save the current edited image"},
        {"Ctrl+Z", "Undo the last crop or rotate edit"},
        {"Ctrl+Enter", "Apply the current crop box"},
        {"Ctrl+A", "Apply the current align-to-line rotation"}}},
      {"AI Rewrite", 25,
       {{"Tools > AI Settings...", "Configure OpenAI / Gemini keys"},
        {"Rewrite file", "Send the current file and prompt to the selected AI provider"}}},
  };
  return sections;
}

}  // namespace

std::string ViewerHelpText() {
  std::string text;
  bool first = true;
  for (const THelpSection& section : HelpSections()) {
    // The separator goes in front of every section but the first, so the text does not end with an
    // empty line.
    if (!first) text += "\n";
    first = false;
    text += std::string(section.Title) + "\n";
    for (const THelpRow& row : section.Rows)
      text += "  " + PadRight(row.Key, section.KeyWidth) + row.Description + "\n";
  }
  return text;
}

void ExecuteViewerHelpDialog(QWidget* parent) {
  // The dialog lives on the stack and owns the widgets created below through their parents, so
  // they are destroyed with it and need no delete.
  QDialog dialog(parent);
  dialog.setWindowTitle(QStringLiteral("Viewer Shortcuts"));
  dialog.setSizeGripEnabled(true);
  dialog.resize(720, 620);
  dialog.setFont(UiFont(10));
  dialog.setStyleSheet(QStringLiteral("QDialog { background: rgb(246,248,252); }"));

  auto* layout = new QVBoxLayout(&dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* heading = new QLabel(QStringLiteral("Pagelume keyboard shortcuts"), &dialog);
  heading->setFont(UiFont(11, true));
  heading->setFixedHeight(32);
  heading->setContentsMargins(14, 12, 0, 0);
  layout->addWidget(heading);

  auto* memo = new QPlainTextEdit(&dialog);
  memo->setReadOnly(true);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setFont(MonospaceFont(10));
  memo->setStyleSheet(QStringLiteral("QPlainTextEdit { background: white; }"));
  memo->setPlainText(QString::fromStdString(ViewerHelpText()));
  // The stretch of 1 gives the text box the height gained by resizing, while the heading and
  // button bar stay fixed.
  layout->addWidget(memo, 1);

  auto* bar = new QWidget(&dialog);
  bar->setFixedHeight(52);
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(0, 0, 10, 0);
  barLayout->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("Close"), bar);
  close->setFixedWidth(96);
  close->setDefault(true);
  QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
  barLayout->addWidget(close);
  layout->addWidget(bar);

  // Blocks until the dialog is closed, which keeps the stack object alive while it is shown.
  dialog.exec();
}

}  // namespace tarvon::viewer

#include "ViewerPrompter.h"

#include "ViewerAISettingsDialog.h"
#include "ViewerAITextPreviewDialog.h"
#include "ViewerHelpDialog.h"
#include "ViewerQtText.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace tarvon::viewer {

void TDialogPrompter::ShowError(QWidget* parent, const std::string& title, const std::string& text) {
  QMessageBox::critical(parent, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok);
}

void TDialogPrompter::ShowInformation(QWidget* parent, const std::string& title, const std::string& text) {
  QMessageBox::information(parent, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok);
}

bool TDialogPrompter::AskText(QWidget* parent, const std::string& title, const std::string& prompt,
                              std::string& value) {
  bool ok = false;
  QString answer = QInputDialog::getText(parent, QString::fromStdString(title), QString::fromStdString(prompt),
                                         QLineEdit::Normal, QString::fromStdString(value), &ok);
  if (ok) value = answer.toStdString();
  return ok;
}

std::vector<std::string> TDialogPrompter::AskOpenFiles(QWidget* parent) {
  QFileDialog dialog(parent, QStringLiteral("Open files for Pagelume"));
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setSizeGripEnabled(true);
  std::vector<std::string> paths;
  if (dialog.exec() != QDialog::Accepted) return paths;
  for (const QString& file : dialog.selectedFiles()) paths.push_back(PathFromQString(file));
  return paths;
}

bool TDialogPrompter::EditAISettings(QWidget* parent, TViewerAISettings& settings) {
  return ExecuteViewerAISettingsDialog(parent, settings);
}

void TDialogPrompter::ShowShortcutHelp(QWidget* parent) { ExecuteViewerHelpDialog(parent); }

std::string TDialogPrompter::AskSaveImageFileName(QWidget* parent, const std::string& suggestedPath) {
  const QString file = QFileDialog::getSaveFileName(
      parent, QStringLiteral("Save cropped image"), PathToQString(suggestedPath),
      QStringLiteral("PNG image (*.png);;JPEG image (*.jpg *.jpeg);;Bitmap (*.bmp);;GIF image (*.gif);;"
                     "TIFF image (*.tif *.tiff)"));
  return file.isEmpty() ? std::string() : PathFromQString(file);
}

bool TDialogPrompter::ConfirmTextReplacement(QWidget* parent, const std::string& path, const std::string& oldText,
                                             const std::string& newText) {
  return ExecuteAITextPreviewDialog(parent, path, oldText, newText);
}

}  // namespace tarvon::viewer

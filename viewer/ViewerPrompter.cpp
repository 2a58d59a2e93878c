#include "ViewerPrompter.h"

#include "ViewerAISettingsDialog.h"
#include "ViewerAITextPreviewDialog.h"
#include "ViewerHelpDialog.h"
#include "ViewerQtText.h"
#include "ViewerShownPaths.h"
#include "base/FittedText.h"
#include "base/WindowCloseHold.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace tarvon::viewer {

namespace {
// A message names files and paths, which may run to 255 bytes without a
// blank: they may break anywhere, so the box keeps within the screen.
QString MessageText(const std::string& text) { return WrappableText(QString::fromStdString(text)); }
}  // namespace

// Once the system has asked the viewer to close (a logout), nobody reads a
// box or answers a question: what it would say is kept for the next start,
// and a question gets the answer that keeps the person's files as they are.
void TDialogPrompter::ShowError(QWidget* parent, const std::string& title, const std::string& text) {
  if (NoteForNextStart(title + ": " + text)) return;
  QMessageBox::critical(parent, FittedWindowTitle(QString::fromStdString(title)), MessageText(text), QMessageBox::Ok);
}

void TDialogPrompter::ShowInformation(QWidget* parent, const std::string& title, const std::string& text) {
  if (NoteForNextStart(title + ": " + text)) return;
  QMessageBox::information(parent, FittedWindowTitle(QString::fromStdString(title)), MessageText(text),
                           QMessageBox::Ok);
}

bool TDialogPrompter::AskYesNo(QWidget* parent, const std::string& title, const std::string& text) {
  if (NoteQuestionForNextStart(title + ": " + text)) return false;
  return QMessageBox::question(parent, FittedWindowTitle(QString::fromStdString(title)), MessageText(text),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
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
  for (const QString& file : dialog.selectedFiles()) paths.push_back(LocalPathOfShownText(file));
  return paths;
}

bool TDialogPrompter::EditAISettings(QWidget* parent, TViewerAISettings& settings) {
  return ExecuteViewerAISettingsDialog(parent, settings);
}

void TDialogPrompter::ShowShortcutHelp(QWidget* parent) { ExecuteViewerHelpDialog(parent); }

namespace {

const std::pair<const char*, const char*> kSaveImageTypes[] = {
    {"PNG image (*.png)", "png"},   {"JPEG image (*.jpg *.jpeg)", "jpg"}, {"Bitmap image (*.bmp)", "bmp"},
    {"GIF image (*.gif)", "gif"},   {"TIFF image (*.tif *.tiff)", "tif"},
};

// A name typed without extension gets the chosen type's extension before the
// dialog checks for an existing file, so its overwrite question covers the
// name that is finally written. The suffix follows the type as it is chosen:
// the dialog also picks the existing file a typed name means by it.
class TSaveImageDialog : public QFileDialog {
public:
  TSaveImageDialog(QWidget* parent, const QString& caption, const QString& path) : QFileDialog(parent, caption, path) {
    connect(this, &QFileDialog::filterSelected, this, [this] { FollowChosenType(); });
  }
  void accept() override {
    FollowChosenType();
    QFileDialog::accept();
  }

private:
  void FollowChosenType() {
    for (const auto& [filter, suffix] : kSaveImageTypes)
      if (selectedNameFilter() == QString::fromUtf8(filter)) setDefaultSuffix(QString::fromUtf8(suffix));
  }
};

}  // namespace

std::string TDialogPrompter::AskSaveImageFileName(QWidget* parent, const std::string& suggestedPath) {
  QStringList filters;
  for (const auto& [filter, suffix] : kSaveImageTypes) filters << QString::fromUtf8(filter);
  TSaveImageDialog dialog(parent, QStringLiteral("Save cropped image"), PathToQString(suggestedPath));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setSizeGripEnabled(true);
  dialog.setNameFilters(filters);
  dialog.setDefaultSuffix(QStringLiteral("png"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::string();
  return LocalPathOfShownText(dialog.selectedFiles().front(), suggestedPath);
}

bool TDialogPrompter::ConfirmTextReplacement(QWidget* parent, TAITextReview& review) {
  if (SystemCloseAsked()) return false;
  return ExecuteAITextPreviewDialog(parent, review);
}

std::string TDialogPrompter::AskSaveAnswerFileName(QWidget* parent, const std::string& suggestedPath) {
  QFileDialog dialog(parent, QStringLiteral("Save the AI answer"), PathToQString(suggestedPath));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setSizeGripEnabled(true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::string();
  return LocalPathOfShownText(dialog.selectedFiles().front(), suggestedPath);
}

}  // namespace tarvon::viewer

// The window's picture editing: the Edit menu, the crop box and the
// straightening line on the overlay, Undo, Save As, and the edits that run on
// a worker thread.
#include "ViewerForm.h"

#include "ViewerCropOverlay.h"
#include "ViewerExceptionBridge.h"
#include "ViewerImageGeometry.h"
#include "ViewerImageView.h"
#include "ViewerPrompter.h"
#include "base/FileIo.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "base/WindowCloseHold.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>

#include <QStatusBar>

#include <optional>
#include <utility>

namespace tarvon::viewer {

// Puts the editing state back to having no picture. With FLoadedImageBitmap null, CanEditImage
// answers false until another picture is loaded. FImageWorkRunning is left alone: the finish step
// in StartImageWork lowers it, so a picture shown meanwhile cannot be edited until the old work
// has ended.
void TViewerForm::ClearImageEdits() {
  // Work still running for the picture that is left is dropped when it ends.
  ++FImageGeneration;
  StopKenBurns();
  FCropActive = false;
  FCropDragMode = TCropDragMode::cdNone;
  FRotateActive = false;
  FRotateHasLine = false;
  FRotateDragging = false;
  FCropDirty = false;
  FCropHasUndo = false;
  FLoadedImageBitmap = QImage();
  FLoadedImageReduced = false;
  FLoadedImageWholeForEdit = false;
  FReducedImage = QImage();
  FUndoImageBitmap = QImage();
  FUndoImageReduced = false;
}

// Makes FLoadedImageBitmap the whole picture, decoding the file again when only a scaled copy is
// held. Callers must stop on false: the picture is then still the scaled one, or another file is
// on screen. Where false needs explaining, the person has already been told here.
bool TViewerForm::EnsureFullSizeImage() {
  if (!FLoadedImageReduced) return true;
  const std::string path = CurrentFile();
  // Decoded again, a file another program has changed since would be
  // another picture than the one on screen.
  try {
    CheckFileAsRead(FLoadedFile);
  } catch (const EFileChanged& e) {
    FPrompter.ShowError(this, "Pagelume",
                        ExtractFileName(path) + " was changed by another program since Pagelume read it (" + e.Why +
                            "); it is shown again as it is now.");
    DisplayCurrent();
    return false;
  }
  // Remembered before the read so that a picture shown meanwhile is noticed: ClearImageEdits
  // raises the counter, and the decoded pixels would then belong to a file that was left.
  const unsigned generation = FImageGeneration;
  TPictureRead full = ReadImage(path, QSize());
  // Another file may have been shown while it was read.
  if (generation != FImageGeneration || CurrentFile() != path) return false;
  if (full.Image.isNull()) {
    FPrompter.ShowError(this, "Pagelume",
                        full.TooLarge ? full.Error : "The picture cannot be edited at its full size: " + full.Error);
    return false;
  }
  // The view keeps showing the scaled copy: scaling the whole picture for
  // it again would take as much memory once more.
  FReducedImage = std::move(FLoadedImageBitmap);
  // Must come after the scaled copy has moved to FReducedImage, as this assignment overwrites the
  // member it came from. A failed read returns earlier and leaves the picture and its flags as
  // they were.
  FLoadedImageBitmap = std::move(full.Image);
  FLoadedImageReduced = false;
  // Says that FReducedImage holds the scaled copy of this same picture. ApplyCrop and
  // AdoptEditedImage rely on it to give that copy back or keep it for Undo, so the flag and the
  // copy must change together.
  FLoadedImageWholeForEdit = true;
  return true;
}

// A null QImage has width and height 0, so this also covers a picture that is not loaded. It
// ignores running work; ImageEditIdle adds that condition.
bool TViewerForm::CanEditImage() const {
  return FMode == TViewerMode::vmImage && FLoadedImageBitmap.width() > 0 && FLoadedImageBitmap.height() > 0;
}

void TViewerForm::BuildEditMenu() {
  QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
  FCropRatioMenu = edit->addMenu(QStringLiteral("&Crop Ratio"));
  auto* ratios = new QActionGroup(this);
  ratios->setExclusive(false);  // ticks follow the tool's state, not the last click
  for (const TCropRatio& ratio : CropRatios()) {
    QAction* action = FCropRatioMenu->addAction(QString::fromUtf8(ratio.Caption));
    action->setCheckable(true);
    action->setData(QString::fromUtf8(ratio.RatioText));
    ratios->addAction(action);
    FCropRatioActions.push_back(action);
    connect(action, &QAction::triggered, this, [this, action] {
      RunViewerHandler([this, action] {
        int w = 0, h = 0;
        if (TryParseAspectRatio(action->data().toString().toStdString(), w, h))
          SetCropAspect(action->text().toStdString(), w, h);
        else
          UpdateUIState();
      });
    });
  }
  QAction* custom = FCropRatioMenu->addAction(QStringLiteral("&Custom..."));
  custom->setCheckable(true);
  // The custom entry must stay last in FCropRatioActions: UpdateCropMenuState compares the entries
  // before it with the ratio's name and takes back() as the custom one.
  FCropRatioActions.push_back(custom);
  connect(custom, &QAction::triggered, this, [this] { RunViewerHandler([this] { ChooseCustomCropRatio(); }); });
  FCropRatioMenu->addSeparator();
  FHideCropAction = FCropRatioMenu->addAction(QStringLiteral("&Hide Crop Box"));
  connect(FHideCropAction, &QAction::triggered, this, [this] { RunViewerHandler([this] { DisableCrop(); }); });

  FRotateMenu = edit->addMenu(QStringLiteral("&Rotate To Line"));
  FAlignToLineAction = FRotateMenu->addAction(QStringLiteral("&Align to line"));
  FAlignToLineAction->setCheckable(true);
  connect(FAlignToLineAction, &QAction::triggered, this,
          [this] { RunViewerHandler([this] { BeginRotateLineMode(); }); });
  FRotateMenu->addSeparator();
  FHideAlignmentAction = FRotateMenu->addAction(QStringLiteral("&Hide Alignment Line"));
  connect(FHideAlignmentAction, &QAction::triggered, this, [this] { RunViewerHandler([this] { DisableRotate(); }); });

  // Adds a command whose handler is a member function without arguments. Each runs through
  // RunViewerHandler, like the other menu entries here.
  auto add = [this, edit](const char* caption, const QKeySequence& key, void (TViewerForm::*handler)()) {
    QAction* action = edit->addAction(QString::fromUtf8(caption));
    action->setShortcut(key);
    connect(action, &QAction::triggered, this, [this, handler] { RunViewerHandler([this, handler] { (this->*handler)(); }); });
    return action;
  };
  FApplyAlignmentAction = add("Apply &Alignment", QKeySequence(Qt::CTRL | Qt::Key_A), &TViewerForm::ApplyRotateToLine);
  FCropToBoxAction = add("&Crop to Box", QKeySequence(Qt::CTRL | Qt::Key_Return), &TViewerForm::ApplyCrop);
  FUndoEditAction = add("&Undo Edit", QKeySequence(Qt::CTRL | Qt::Key_Z), &TViewerForm::UndoCrop);
  FSaveImageAction = add("&Save Image As...", QKeySequence(Qt::CTRL | Qt::Key_S), &TViewerForm::SaveCurrentImageAs);
}

// Compares the raw action text, so the caption must include its ampersand, as in "&Undo Edit". The
// search covers the actions found under the whole window, not just the Edit menu, and the first
// match wins.
QAction* TViewerForm::EditMenuAction(const std::string& caption) const {
  for (QAction* action : findChildren<QAction*>())
    if (action->text().toStdString() == caption) return action;
  return nullptr;
}

// The rectangle follows from the view's size and the size of FLoadedImageBitmap, even while the
// view shows the scaled copy. Overlay and mouse code both start from it, so a drawn box and a
// click agree.
bool TViewerForm::GetDisplayedImageRect(QRect& rect) const {
  if (FLoadedImageBitmap.isNull()) return false;
  rect = DisplayedImageRect(FImageView->size(), FLoadedImageBitmap.size());
  return !rect.isEmpty();
}

// The point comes back in pixels of FLoadedImageBitmap. That is why the tools call
// EnsureFullSizeImage before they start: a box or line measured on the scaled copy would not fit
// the whole picture.
bool TViewerForm::PanelToImage(QPoint panelPoint, QPoint& imagePoint) const {
  QRect displayed;
  return GetDisplayedImageRect(displayed) &&
         ImagePointFromPanelPoint(displayed, FLoadedImageBitmap.size(), panelPoint, imagePoint);
}

// Opens the crop box with the given ratio, the caption being the name by which UpdateCropMenuState
// finds the entry to tick. A crop asked for while the whole picture is being read is remembered in
// FCropWanted and made at the end.
void TViewerForm::SetCropAspect(const std::string& caption, int width, int height) {
  if (!ImageEditIdle() || width < 1 || height < 1 || FCropBoxPreparing) return;
  // Raised around EnsureFullSizeImage, since commands may arrive while the picture is read. It
  // stops a second ratio choice from starting another decode and makes ApplyCrop note the wish
  // instead of cropping with a box that is not ready.
  FCropBoxPreparing = true;
  FCropWanted = false;
  UpdateUIState();
  const bool ready = EnsureFullSizeImage();
  FCropBoxPreparing = false;
  if (!ready) {
    // The exchange reads the wish and clears it in one step, so a crop that could not be prepared
    // is not made later by another ratio choice.
    if (std::exchange(FCropWanted, false))
      statusBar()->showMessage(QStringLiteral("The crop was not made: the picture could not be prepared for it."));
    UpdateUIState();
    return;
  }
  // The crop box and the alignment line exclude each other. The mouse handlers test FRotateActive
  // first, so leaving it set would send drags to the line instead of the box.
  FRotateActive = false;
  FRotateDragging = false;
  StopKenBurns();
  FImageView->SetMotionFrame(QRect());
  FCropAspectName = caption;
  FCropAspectWidth = width;
  FCropAspectHeight = height;
  FCropActive = true;
  // Needs the ratio fields set just above and the whole picture already in place, because the box
  // is built in that picture's pixels.
  ResetCropRect();
  UpdateUIState();
  // Comes last because ApplyCrop would merely note the wish again while FCropBoxPreparing is set,
  // and returns without cropping when no box is active.
  if (std::exchange(FCropWanted, false)) ApplyCrop();
}

void TViewerForm::ChooseCustomCropRatio() {
  if (!ImageEditIdle()) return;
  // Serves as both the suggested text and the place where the person's answer is returned.
  std::string answer = "3:2";
  if (!FPrompter.AskText(this, "Custom crop ratio", "Enter ratio as width:height", answer)) {
    UpdateUIState();
    return;
  }
  int w = 0, h = 0;
  if (!TryParseAspectRatio(answer, w, h)) {
    FPrompter.ShowError(this, "Invalid ratio", "Enter the custom ratio as width:height, for example 3:2 or 210:297.");
    UpdateUIState();
    return;
  }
  // An answer of 3:2 gives the name "Custom (3:2)". When no preset has that name, the custom entry
  // gets the tick.
  SetCropAspect("Custom (" + Trim(answer) + ")", w, h);
}

void TViewerForm::ResetCropRect() {
  if (!CanEditImage() || FCropAspectWidth < 1 || FCropAspectHeight < 1) return;
  // The namespace is spelled out because the member of the same name hides the free function;
  // without it the call would look for a member taking these arguments.
  FCropRect = tarvon::viewer::ResetCropRect(FLoadedImageBitmap.size(), FCropAspectWidth, FCropAspectHeight);
}

void TViewerForm::DisableCrop() {
  FCropActive = false;
  FCropDragMode = TCropDragMode::cdNone;
  UpdateUIState();
}

// An edit's result becomes the picture; the one before it stays for Undo (a
// whole picture decoded for the edit is kept as its scaled copy).
void TViewerForm::AdoptEditedImage(const QImage& edited) {
  // Reached with the flag set after straightening a picture that was decoded whole: the scaled
  // copy becomes the Undo picture, which saves keeping two large ones. A crop of such a picture
  // has already put the scaled copy back and cleared the flag, so it takes the other branch.
  if (FLoadedImageWholeForEdit) {
    FUndoImageBitmap = std::move(FReducedImage);
    FUndoImageReduced = true;
  } else {
    // There is one level of Undo. After edits A and B this holds the result of A, and the picture
    // from before A is gone.
    FUndoImageBitmap = FLoadedImageBitmap;
    FUndoImageReduced = FLoadedImageReduced;
  }
  FReducedImage = QImage();
  FLoadedImageWholeForEdit = false;
  FCropHasUndo = true;
  FLoadedImageBitmap = edited;
  // An edited picture exists just in memory, so it counts as full size. Marked as reduced, it
  // would make EnsureFullSizeImage decode the file again and lose the edit.
  FLoadedImageReduced = false;
  // Until a save clears this, SubmitAIPrompt refuses to replace the file on disk.
  FCropDirty = true;
}

void TViewerForm::ApplyCrop() {
  if (FCropBoxPreparing) {
    FCropWanted = true;
    statusBar()->showMessage(QStringLiteral("The crop is made once the crop box is ready."));
    return;
  }
  if (!ImageEditIdle() || !FCropActive || FCropRect.Width() < 2 || FCropRect.Height() < 2) return;
  const TEditRect box = FCropRect;
  // Copying a QImage shares its pixels. If the window keeps its own handle, a write by the worker
  // detaches first and the shown picture stays intact; if the window lets go below, the worker is
  // left as the owner and needs no second copy.
  auto source = std::make_shared<QImage>(FLoadedImageBitmap);
  if (FLoadedImageWholeForEdit) {
    // The whole picture was decoded for this edit alone: the crop is made in
    // its memory, and meanwhile the window holds the scaled copy again, as
    // before the decode (a failed crop leaves it so). The box, in the whole
    // picture's pixels, goes with it.
    FLoadedImageBitmap = std::move(FReducedImage);
    FReducedImage = QImage();
    FLoadedImageReduced = true;
    FLoadedImageWholeForEdit = false;
    // The box must close with the swap, as FCropRect is in the whole picture's pixels. A box from
    // 4000 to 6000 in a picture 8000 wide would lie outside a scaled copy 2000 wide.
    FCropActive = false;
    FCropDragMode = TCropDragMode::cdNone;
  }
  StartImageWork(
      "Cropping the image...", [source, box] { return CropImageInPlace(std::move(*source), box); },
      "Not enough memory to crop this image.",
      [this](const QImage& cropped) {
        AdoptEditedImage(cropped);
        FCropActive = false;
        FCropDragMode = TCropDragMode::cdNone;
        RefreshImagePresentation();
      });
}

void TViewerForm::BeginRotateLineMode() {
  // The order matters: the possibly long decode starts only when no other edit is running.
  if (!ImageEditIdle() || !EnsureFullSizeImage()) return;
  FCropActive = false;
  FCropDragMode = TCropDragMode::cdNone;
  StopKenBurns();
  FImageView->SetMotionFrame(QRect());
  FRotateActive = true;
  FRotateHasLine = false;
  FRotateDragging = false;
  UpdateUIState();
}

void TViewerForm::DisableRotate() {
  FRotateActive = false;
  FRotateHasLine = false;
  FRotateDragging = false;
  UpdateUIState();
}

void TViewerForm::ApplyRotateToLine() {
  // A click without a drag leaves both ends equal, and such a line has no direction to turn by.
  if (!ImageEditIdle() || !FRotateActive || !FRotateHasLine || FRotateLineStart == FRotateLineEnd) return;
  // The worker gets its own handle on the picture and an angle worked out beforehand, so it does
  // not read the window's members from another thread.
  const QImage source = FLoadedImageBitmap;
  const double angle = RotateLineAngleRadians(FRotateLineStart, FRotateLineEnd);
  StartImageWork(
      "Straightening the image...", [source, angle] { return RotateBitmap(source, angle); },
      "Not enough memory to rotate this image.",
      [this](const QImage& turned) {
        AdoptEditedImage(turned);
        FRotateActive = false;
        FRotateHasLine = false;
        FRotateDragging = false;
        RefreshImagePresentation();
      });
}

void TViewerForm::UndoCrop() {
  if (!ImageEditIdle() || !FCropHasUndo || FUndoImageBitmap.isNull()) return;
  FLoadedImageBitmap = FUndoImageBitmap;
  // Restored with the picture: if the scaled copy comes back, the next edit sees it as reduced and
  // decodes the file again at full size.
  FLoadedImageReduced = FUndoImageReduced;
  FLoadedImageWholeForEdit = false;
  FReducedImage = QImage();
  FUndoImageBitmap = QImage();
  FUndoImageReduced = false;
  FCropHasUndo = false;
  FCropActive = false;
  FRotateActive = false;
  FRotateHasLine = false;
  RefreshImagePresentation();
}

void TViewerForm::SaveCurrentImageAs() {
  // A picture still held as a scaled copy is first read whole, so that the saved file has the full
  // size.
  if (!ImageEditIdle() || !EnsureFullSizeImage()) return;
  const std::string current = CurrentFile();
  std::string chosen = FPrompter.AskSaveImageFileName(this, CroppedImageName(current));
  if (chosen.empty()) return;
  // A name that reaches here bare was not asked about under its final name:
  // the PNG it becomes may be another picture.
  if (ExtractFileExt(chosen).empty()) {
    chosen = WithImageExtension(chosen);
    if (PathExists(chosen) &&
        !FPrompter.AskYesNo(this, "Save cropped image",
                            ExtractFileName(chosen) + " already exists.\nDo you want to replace it?"))
      return;
  }
  // Over the shown file itself: only while no other program has changed it
  // since it was loaded, unless the person says so. Over another file: only
  // that file as it was when the person agreed to replace it; onto a free
  // name: only while it is free (a file another program puts there before
  // the save is never replaced).
  std::optional<TFileAsRead> expected;
  // Past the checks below, either this is true or expected holds the file that may be replaced,
  // never both. SaveImageFile receives the two as its conditions for writing.
  bool mustBeNew = false;
  try {
    if (!PathExists(chosen)) {
      mustBeNew = true;
    } else if (!IsSameFile(chosen, current)) {
      expected = ReadFileAsRead(chosen, 0);
    } else {
      try {
        CheckFileAsRead(FLoadedFile);
        // The state recorded at load is passed on rather than a fresh one, so a change made
        // between this check and the write can still be noticed.
        expected = FLoadedFile;
      } catch (const EFileChanged& e) {
        // What the person is asked about is what stands at the name now, and
        // only that is replaced: a link that took the name is named with the
        // file it leads to, and a file changed again meanwhile stays.
        const TFileAsRead now = ReadFileAsRead(chosen, 0);
        std::string question = ExtractFileName(chosen) + " was changed by another program since Pagelume read it (" +
                               e.Why + ").";
        const bool leadsElsewhere = now.ThroughLink && now.File != FLoadedFile.File;
        if (leadsElsewhere) question += "\nIt is now a link to " + now.File + ".";
        question += leadsElsewhere ? "\nDo you want to replace " + now.File + " with the edited image anyway?"
                                   : "\nDo you want to replace it with the edited image anyway?";
        if (!FPrompter.AskYesNo(this, "Save cropped image", question)) return;
        expected = now;
      }
    }
  } catch (const EError& e) {
    // What cannot be read as a file (a FIFO, a link to nothing) is refused
    // by name, before anything is written.
    FPrompter.ShowError(this, "Pagelume", e.what());
    return;
  }
  const QImage image = FLoadedImageBitmap;
  // The hold travels through StartImageWork and is released after the outcome has been told, so
  // closing the window waits for the save. Its presence also makes a failure be reported when
  // another file is on screen by then.
  std::shared_ptr<void> hold = FCloseHold->Hold("the save of " + ExtractFileName(chosen));
  StartImageWork(
      "Saving the image...",
      [image, chosen, expected, mustBeNew] {
        SaveImageFile(image, chosen, expected ? &*expected : nullptr, mustBeNew);
        // StartImageWork expects a picture from its work. A save has none to give, and its apply
        // step ignores the argument.
        return QImage();
      },
      "Not enough memory to save this image.",
      [this, chosen, current](const QImage&) {
        FCropDirty = false;
        // The file on screen is now the one this window wrote.
        if (CurrentFile() == current && IsSameFile(chosen, current)) {
          try {
            // Without this, the next CheckFileAsRead would compare the file with its state before
            // the save and take the window's own write for another program's change.
            FLoadedFile = ReadFileAsRead(current, 0);
          } catch (const EError&) {
          }
        }
        UpdateUIState();
      },
      std::move(hold));
}

bool TViewerForm::ImageEditIdle() const { return CanEditImage() && !FImageWorkRunning; }

// Runs one edit or save on a worker thread. The work fills a shared outcome, and the finish step
// then reports an error or calls apply. Callers check ImageEditIdle first, as there is a single
// FImageWorkRunning flag and nothing here queues a second job.
void TViewerForm::StartImageWork(const std::string& busyText, std::function<QImage()> work,
                                 const std::string& outOfMemory, std::function<void(const QImage&)> apply,
                                 std::shared_ptr<void> hold) {
  struct TOutcome {
    QImage Image;
    std::string Error;
  };
  auto outcome = std::make_shared<TOutcome>();
  FImageWorkRunning = true;
  // Kept to be compared when the work ends; a different counter then means that the result belongs
  // to a picture that was left.
  const unsigned generation = FImageGeneration;
  UpdateUIState();
  RunInBackground(
      busyText,
      [work = std::move(work), outcome, outOfMemory] {
        try {
          outcome->Image = work();
        } catch (const std::bad_alloc&) {
          outcome->Error = outOfMemory;
        } catch (const std::exception& e) {
          outcome->Error = e.what();
          // An empty Error means success in the finish step, so an exception without a message
          // must still get a text.
          if (outcome->Error.empty()) outcome->Error = outOfMemory;
        } catch (...) {
          outcome->Error = outOfMemory;
        }
      },
      [this, outcome, generation, apply = std::move(apply), hold = std::move(hold)]() mutable {
        // Lowered before the handler runs, so that apply and UpdateUIState find editing possible
        // again, and also when the result is dropped or the work failed.
        FImageWorkRunning = false;
        RunViewerHandler([&] {
          // The picture and the edit stay as they were when the work failed
          // or another file is shown meanwhile; a failed save is told
          // whatever is shown now, as the file it meant to write is the
          // person's.
          if (generation != FImageGeneration && (outcome->Error.empty() || !hold)) return UpdateUIState();
          if (!outcome->Error.empty()) {
            UpdateUIState();
            LogViewerError("image-edit", "EError", outcome->Error);
            FPrompter.ShowError(this, "Pagelume", outcome->Error);
            return;
          }
          apply(outcome->Image);
        });
        // The outcome is told: a close that waited for it goes on.
        hold.reset();
      });
}

// Shows FLoadedImageBitmap after it was replaced by a crop, a straightening or Undo. The backdrop
// is chosen anew because the edit may have changed the colours it depends on.
void TViewerForm::RefreshImagePresentation() {
  FImageView->SetImage(FLoadedImageBitmap);
  const QColor backdrop = ChooseImageBackdrop(FLoadedImageBitmap);
  FImageView->SetBackdrop(backdrop);
  SetViewportColor(backdrop);
  SetMode(TViewerMode::vmImage);
  ConfigureKenBurns();
  UpdateUIState();
}

void TViewerForm::UpdateCropMenuState() {
  if (!FCropRatioMenu) return;
  const bool canEdit = ImageEditIdle();
  // Tests CanEditImage rather than ImageEditIdle, so the box stays visible during a save while the
  // commands that would change it are disabled.
  const bool boxPresent = FCropActive && CanEditImage() && !FCropRect.Empty();
  bool matched = false;
  for (std::size_t i = 0; i + 1 < FCropRatioActions.size(); ++i) {
    const bool on = FCropActive && EqualsIgnoreCase(FCropRatioActions[i]->text().toStdString(), FCropAspectName);
    matched = matched || on;
    FCropRatioActions[i]->setChecked(on);
  }
  FCropRatioActions.back()->setChecked(FCropActive && !matched);
  FCropRatioMenu->setEnabled(canEdit);
  FRotateMenu->setEnabled(canEdit);
  FHideCropAction->setEnabled(boxPresent && canEdit);
  // Stays enabled while the box is being prepared, because ApplyCrop then accepts the command and
  // carries it out later.
  FCropToBoxAction->setEnabled((boxPresent && canEdit) || FCropBoxPreparing);
  FUndoEditAction->setEnabled(canEdit && FCropHasUndo);
  FSaveImageAction->setEnabled(canEdit);
  // The crop box takes precedence over the line. The line's overlay, unlike the box, also
  // disappears while work is running.
  const bool overlay = boxPresent || (!FCropActive && FRotateActive && canEdit);
  FCropOverlay->setVisible(overlay);
  if (overlay) FCropOverlay->raise();
  FCropOverlay->update();
}

void TViewerForm::UpdateRotateMenuState() {
  if (!FAlignToLineAction) return;
  FAlignToLineAction->setChecked(FRotateActive);
  FHideAlignmentAction->setEnabled(FRotateActive && !FImageWorkRunning);
  FApplyAlignmentAction->setEnabled(FRotateActive && FRotateHasLine && ImageEditIdle() &&
                                    FRotateLineStart != FRotateLineEnd);
}

void TViewerForm::PaintOverlay(QPainter& painter) {
  QRect displayed;
  if (!CanEditImage() || !GetDisplayedImageRect(displayed)) return;
  const QSize imageSize = FLoadedImageBitmap.size();
  auto handle = [&painter](QPoint p) {
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    painter.drawRect(QRect(QPoint(p.x() - 3, p.y() - 3), QPoint(p.x() + 3, p.y() + 3)));
  };
  if (FCropActive) {
    const TEditRect box = ImageRectToPanelRect(displayed, imageSize, FCropRect);
    if (box.Empty()) return;
    const QBrush hatch(QColor(72, 72, 72), Qt::DiagCrossPattern);
    const int l = displayed.left(), t = displayed.top(), r = displayed.left() + displayed.width(),
              b = displayed.top() + displayed.height();
    // QRect built from two points includes both, hence the minus ones. With the picture from 100
    // to 500 and a box from 150 to 400, the side bands cover 100 to 149 and 400 to 499. A box
    // touching an edge gives a band of no width or height, which isValid filters out.
    for (QRect band : {QRect(QPoint(l, t), QPoint(r - 1, box.Top - 1)), QRect(QPoint(l, box.Bottom), QPoint(r - 1, b - 1)),
                       QRect(QPoint(l, box.Top), QPoint(box.Left - 1, box.Bottom - 1)),
                       QRect(QPoint(box.Right, box.Top), QPoint(r - 1, box.Bottom - 1))})
      if (band.isValid()) painter.fillRect(band, hatch);
    painter.setPen(QPen(QColor(0, 255, 0), 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(QPoint(box.Left, box.Top), QPoint(box.Right - 1, box.Bottom - 1)));
    const int midX = (box.Left + box.Right) / 2, midY = (box.Top + box.Bottom) / 2;
    for (QPoint p : {QPoint(box.Left, box.Top), QPoint(box.Right, box.Top), QPoint(box.Left, box.Bottom),
                     QPoint(box.Right, box.Bottom), QPoint(midX, box.Top), QPoint(midX, box.Bottom),
                     QPoint(box.Left, midY), QPoint(box.Right, midY)})
      handle(p);
  } else if (FRotateActive && FRotateHasLine) {
    // The ends are stored in image pixels and converted at each paint, so the line stays on the
    // same spot of the picture when the window is resized.
    const QPoint a = PanelPointFromImagePoint(displayed, imageSize, FRotateLineStart);
    const QPoint b = PanelPointFromImagePoint(displayed, imageSize, FRotateLineEnd);
    painter.setPen(QPen(QColor(255, 255, 0), 2));
    painter.drawLine(a, b);
    handle(a);
    handle(b);
  }
}

void TViewerForm::OverlayMouseDown(QPoint point, Qt::MouseButton button) {
  if (button != Qt::LeftButton || !CanEditImage()) return;
  QPoint imagePoint;
  const bool onImage = PanelToImage(point, imagePoint);
  if (FRotateActive) {
    if (!onImage) return;
    FRotateDragging = true;
    FRotateHasLine = true;
    // Both ends start at the same point, so Apply Alignment stays disabled until a drag separates
    // them.
    FRotateLineStart = FRotateLineEnd = imagePoint;
    UpdateUIState();
    return;
  }
  if (!FCropActive) return;
  QRect displayed;
  GetDisplayedImageRect(displayed);
  const TEditRect panelBox = ImageRectToPanelRect(displayed, FLoadedImageBitmap.size(), FCropRect);
  // Corners are tested before the inside, so a press near a corner resizes the box even where it
  // also lies within it.
  TCropDragMode mode = CornerHitTest(point, panelBox);
  if (mode == TCropDragMode::cdNone && point.x() >= panelBox.Left && point.x() < panelBox.Right &&
      point.y() >= panelBox.Top && point.y() < panelBox.Bottom)
    mode = TCropDragMode::cdMove;
  if (mode == TCropDragMode::cdNone || !onImage) return;
  FCropDragMode = mode;
  FCropDragOrigin = imagePoint;
  // Moves are computed from this starting box and not from the last one, so limits applied along
  // the way do not add up. A box from 100 to 300 grabbed at 150 and dragged to 180 becomes 130 to
  // 330 before it is constrained.
  FCropDragStartRect = FCropRect;
  FCropDragAnchor = DragAnchor(mode, FCropRect);
}

void TViewerForm::OverlayMouseMove(QPoint point) {
  QPoint p;
  if (!CanEditImage() || !PanelToImage(point, p)) return;
  if (FRotateActive) {
    if (!FRotateDragging) return;
    FRotateLineEnd = p;
  } else if (FCropDragMode == TCropDragMode::cdMove) {
    TEditRect box = FCropDragStartRect;
    const QPoint shift = p - FCropDragOrigin;
    box = {box.Left + shift.x(), box.Top + shift.y(), box.Right + shift.x(), box.Bottom + shift.y()};
    FCropRect = ConstrainCropRect(box, FLoadedImageBitmap.size());
  } else if (FCropDragMode != TCropDragMode::cdNone) {
    const QPoint direction = DragDirection(FCropDragMode);
    // The box is rebuilt between the fixed anchor and the pointer, with the signs in direction
    // telling which way it grows, so the chosen ratio holds during the resize.
    FCropRect = BuildAspectRect(FCropDragAnchor, p, direction.x(), direction.y(), FLoadedImageBitmap.size(),
                                FCropAspectWidth, FCropAspectHeight);
  } else {
    return;
  }
  UpdateUIState();
}

// Ends the drag but keeps its result. For the line, the release point is taken if it maps to the
// picture; otherwise the last point from the move stays.
void TViewerForm::OverlayMouseUp(QPoint point) {
  if (!FRotateActive) {
    FCropDragMode = TCropDragMode::cdNone;
    return;
  }
  QPoint p;
  if (FRotateDragging && PanelToImage(point, p)) FRotateLineEnd = p;
  FRotateDragging = false;
  UpdateUIState();
}

}  // namespace tarvon::viewer

/*
 * Shows the selected path in three tabs: its content, file facts and stored metadata. ShowPath
 * fills in the text and facts at once, while pictures and metadata come from two worker threads.
 * Each selection raises a revision number that the workers carry, so an answer for an earlier
 * selection is recognised and dropped. The picture worker posts its completion to the window's
 * thread; the metadata worker is polled by a timer. Widgets are touched only on the window's
 * thread.
 */
#include "UiResultPreview.h"

#include "FsFilePreview.h"
#include "UiCommaText.h"
#include "UiHostClient.h"
#include "UiPreviewPicture.h"
#include "base/Strings.h"

#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace tarvon::fs {

namespace {

// A label that keeps its picture scaled to fit, centred, with its proportions.
class TScaledImage : public QLabel {
public:
  void SetPicture(const QPixmap& picture) {
    FPicture = picture;
    Rescale();
  }
  void Clear() {
    FPicture = QPixmap();
    clear();
  }

protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    Rescale();
  }

private:
  // Scales from the kept original, not from the pixmap on display, so shrinking the pane and
  // widening it again loses no detail.
  void Rescale() {
    if (FPicture.isNull()) return;
    setPixmap(FPicture.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
  QPixmap FPicture;
};

QPlainTextEdit* AddMemo(QWidget* tab, const char* name) {
  auto* layout = tab->layout() ? static_cast<QVBoxLayout*>(tab->layout()) : new QVBoxLayout(tab);
  layout->setContentsMargins(8, 8, 8, 8);
  auto* memo = new QPlainTextEdit;
  memo->setObjectName(name);
  memo->setReadOnly(true);
  memo->setFrameShape(QFrame::NoFrame);
  layout->addWidget(memo);
  return memo;
}


}  // namespace

TMetadataPreviewThread::TMetadataPreviewThread(std::string path, int revision)
    : Path(std::move(path)), Revision(revision) {
  FThread = std::thread([this] {
    try {
      TUiHostClient client;
      client.Abort = [this] { return FCancelled.load(); };
      Session = client.LoadMetadataSession({Path});
    } catch (...) {
      // An exception leaving a thread function would end the process, so every failure becomes an
      // empty session, which LoadMetadata shows as no metadata tab.
      Session.reset();
    }
    // Stored last, with release order, so that a reader who sees the flag through an acquiring
    // load also sees the finished Session.
    FFinished.store(true, std::memory_order_release);
  });
}

TMetadataPreviewThread::~TMetadataPreviewThread() {
  // The thread uses members of this object, so it must end before they go. Joining does not
  // cancel: a caller that cannot wait for the load calls Cancel first.
  if (FThread.joinable()) FThread.join();
}

TUiResultPreview::TUiResultPreview(QWidget* parent) : QTabWidget(parent) {
  setObjectName("FResultPreview");
  FPreviewTab = new QWidget;
  FInfoTab = new QWidget;
  FMetadataTab = new QWidget;
  FText = AddMemo(FPreviewTab, "FText");
  QFont mono("Monospace");
  mono.setStyleHint(QFont::TypeWriter);
  FText->setFont(mono);
  FText->setLineWrapMode(QPlainTextEdit::NoWrap);
  auto* image = new TScaledImage;
  image->setObjectName("FImage");
  image->setAlignment(Qt::AlignCenter);
  image->setMinimumSize(1, 1);
  // With the size hint ignored, a new pixmap cannot push the layout wider, which would resize the
  // label and rescale the picture again.
  image->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  FImage = image;
  FPreviewTab->layout()->addWidget(FImage);
  FInfo = AddMemo(FInfoTab, "FInfo");
  FMetadata = AddMemo(FMetadataTab, "FMetadata");
  addTab(FPreviewTab, "Preview");
  addTab(FInfoTab, "File Info");
  addTab(FMetadataTab, "Metadata");
  FTimer = new QTimer(this);
  FTimer->setInterval(250);
  connect(FTimer, &QTimer::timeout, this, [this] { LoadMetadata(); });
  ShowPath("");
}

TUiResultPreview::~TUiResultPreview() {
  FTimer->stop();
  // Cancel comes before the reset because the reset joins the thread and would otherwise wait for
  // the full load.
  if (FWorker) FWorker->Cancel();
  FWorker.reset();
  FPictureWorker.reset();  // its queued answer goes with this object
}

// Never waits: false means the worker is still winding down and the caller has to ask again later.
bool TUiResultPreview::CancelBackgroundWork() {
  FTimer->stop();
  if (!FWorker) return true;
  FWorker->Cancel();
  return FWorker->Finished();
}

bool TUiResultPreview::MetadataTabVisible() const { return isTabVisible(indexOf(FMetadataTab)); }
bool TUiResultPreview::FTimerActive() const { return FTimer->isActive(); }

void TUiResultPreview::ShowPath(const std::string& path) {
  FTimer->stop();
  FPath = path;
  // Makes running workers stale without stopping them: one started at revision 4 no longer matches
  // once this becomes 5.
  ++FRevision;
  setCurrentWidget(FPreviewTab);
  setTabVisible(indexOf(FMetadataTab), false);
  FMetadata->clear();
  FImage->hide();
  static_cast<TScaledImage*>(FImage)->Clear();
  FText->show();
  FText->setLineWrapMode(QPlainTextEdit::NoWrap);
  FInfo->clear();
  if (path.empty()) {
    FText->setPlainText("No file selected.");
    return;
  }
  const TFSFilePreview preview = TFSFilePreview::Load(path);
  FInfo->setPlainText(QString::fromStdString(preview.Info));
  FText->setPlainText(QString::fromStdString(preview.Text));
  FPictureWanted = preview.IsImage;
  if (FPictureWanted) {
    FText->setPlainText("Loading image...");
    StartPicture();
  }
  // Restarted by each selection, so metadata loading begins only after a path has stayed selected
  // for 250 ms; stepping quickly through results starts no load for each.
  FTimer->start();
}

void TUiResultPreview::StartPicture() {
  // One decode at a time: a newer picture waits until PictureDecoded sees the old one finish and
  // starts again with the current FPath.
  if (FPictureWorker) return;
  FPictureWorker = std::make_unique<TPreviewPictureThread>(FPath, FRevision, [this] {
    // Runs on the worker's thread, so the call is queued to the window's thread. It therefore
    // arrives after the assignment to FPictureWorker, even when decoding ends at once.
    QMetaObject::invokeMethod(this, [this] { PictureDecoded(); }, Qt::QueuedConnection);
  });
}

void TUiResultPreview::PictureDecoded() {
  if (!FPictureWorker || !FPictureWorker->Finished()) return;
  // Moved out first, so that FPictureWorker is empty and StartPicture below can start a new
  // thread.
  const std::unique_ptr<TPreviewPictureThread> finished = std::move(FPictureWorker);
  if (finished->Revision != FRevision) {
    if (FPictureWanted) StartPicture();
    return;
  }
  FPictureWanted = false;
  if (finished->Picture.Image.isNull()) {
    FText->setLineWrapMode(QPlainTextEdit::WidgetWidth);  // a sentence, not a file's lines
    FText->setPlainText(QString::fromStdString("Cannot preview this image: " + finished->Picture.Error));
    return;
  }
  static_cast<TScaledImage*>(FImage)->SetPicture(QPixmap::fromImage(finished->Picture.Image));
  FImage->show();
  FText->hide();
}

std::string TUiResultPreview::BuildMetadataText(const TFSMetadataLoadResponse& s) {
  std::vector<std::string> lines;
  auto add = [&](const std::string& name, const std::string& value) {
    if (!value.empty()) lines.push_back(name + ": " + value);
  };
  add("Description", s.DescriptionSummary.Value);
  add("Category", s.CategorySummary.Value);
  add("Tags", CommaText(s.AllTags));
  add("Keywords", s.KeywordsSummary.Value);
  add("Notes", s.NotesSummary.Value);
  // Numbers and flags have no empty text to mark them as missing, so the state decides: they are
  // listed only when it reports a single value.
  if (s.ImportanceSummary.State == fsvsSingle) add("Importance", std::to_string(s.ImportanceSummary.Value));
  if (s.IsFavoriteSummary.State == fsvsSingle) add("Favorite", s.IsFavoriteSummary.Value ? "True" : "False");
  for (const TFSCustomFieldValueSummary& field : s.CustomFieldSummaries) add(field.Definition.DisplayName, field.Value);
  return Join(lines, "\n");
}

// Advances one step per timer tick: start a worker, wait for it, then show its result. A stale
// worker is dropped on one tick and its replacement starts on the next, so the timer keeps running
// until a current answer arrives.
void TUiResultPreview::LoadMetadata() {
  if (!FWorker) {
    FWorker = std::make_unique<TMetadataPreviewThread>(FPath, FRevision);
    return;
  }
  if (!FWorker->Finished()) return;
  if (FWorker->Revision != FRevision) {
    FWorker.reset();
    return;
  }
  FTimer->stop();
  std::unique_ptr<TMetadataPreviewThread> finished = std::move(FWorker);
  if (!finished->Session || !finished->Session->Success) return;
  const std::string text = BuildMetadataText(*finished->Session);
  if (text.empty()) return;
  FMetadata->setPlainText(QString::fromStdString(text));
  setTabVisible(indexOf(FMetadataTab), true);
}

}  // namespace tarvon::fs

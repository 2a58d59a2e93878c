#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QTabWidget>

#include "filesearch/sharedcore/FsDomainTypes.h"

class QLabel;
class QPlainTextEdit;
class QTimer;

namespace tarvon::fs {

class TPreviewPictureThread;

// One "metadata-open" run for one path on a thread of its own, so the window
// never waits for the worker. The main thread reads Session only after
// Finished() is true; the destructor waits for the thread.
class TMetadataPreviewThread {
public:
  TMetadataPreviewThread(std::string path, int revision);
  ~TMetadataPreviewThread();
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  // Kills the worker run soon (any thread); Session then stays empty.
  void Cancel() { FCancelled.store(true); }
  const std::string Path;
  const int Revision;
  // Empty when the worker failed in any way.
  std::optional<TFSMetadataLoadResponse> Session;

private:
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FCancelled{false};
  std::thread FThread;
};

// The file-search desk's preview of the selected result: a "Preview" tab (text
// head or the image), "File Info", and "Metadata" (what the index stores for
// the path, fetched in the background and shown only when there is any).
// A picture is decoded in the background too, at the size the pane shows.
// Answers that belong to an earlier selection are thrown away.
class TUiResultPreview : public QTabWidget {
  Q_OBJECT
public:
  explicit TUiResultPreview(QWidget* parent = nullptr);
  ~TUiResultPreview() override;

  // Shows a new selection; the empty path clears the pane.
  void ShowPath(const std::string& path);
  // The timer's tick: starts, polls or finishes the metadata request.
  void LoadMetadata();
  // For a closing window: no request starts any more, and a running one is
  // cancelled. True once none runs.
  bool CancelBackgroundWork();

  // The metadata lines for a session (empty when there is nothing to show).
  static std::string BuildMetadataText(const TFSMetadataLoadResponse& session);

  QPlainTextEdit* TextMemo() const { return FText; }
  QPlainTextEdit* InfoMemo() const { return FInfo; }
  QPlainTextEdit* MetadataMemo() const { return FMetadata; }
  QLabel* Image() const { return FImage; }
  bool MetadataTabVisible() const;
  bool MetadataPending() const { return FTimerActive(); }
  // Whether a picture is being decoded for the present selection.
  bool PicturePending() const { return FPictureWanted; }

private:
  bool FTimerActive() const;
  // Starts decoding the present selection's picture unless a decoding runs
  // (its end starts the next one).
  void StartPicture();
  void PictureDecoded();
  QWidget* FPreviewTab;
  QWidget* FInfoTab;
  QWidget* FMetadataTab;
  QPlainTextEdit* FText;
  QPlainTextEdit* FInfo;
  QPlainTextEdit* FMetadata;
  QLabel* FImage;
  std::unique_ptr<TMetadataPreviewThread> FWorker;
  std::unique_ptr<TPreviewPictureThread> FPictureWorker;
  bool FPictureWanted = false;
  QTimer* FTimer;
  std::string FPath;
  int FRevision = 0;
};

}  // namespace tarvon::fs

// The desk window's search: the context line under the boxes, the keys of
// the boxes and the results list, the search on its own thread, the results
// and the details of the selected one, and what a person does with results
// (return them to Tarvon, view them in Pagelume).
#include "FileSearchMainForm.h"

#include "TarvonFileSearchReturnUnit.h"
#include "UiCommaText.h"
#include "UiDeskText.h"
#include "UiResultPreview.h"
#include "UiResultRowDelegate.h"
#include "UiSearchFlow.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/Strings.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

namespace tarvon::fs {

namespace {

std::string ResultPath(const TFSSearchResultItem& item) {
  return item.DisplayPath.empty() ? item.NormalizedPath : item.DisplayPath;
}

std::string FolderPart(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string TFileSearchMainForm::BuildSearchScopeText() const {
  return BasePath().empty() ? "Scope: all indexed roots" : "Scope: host search limited to " + Quoted(BasePath());
}

// Only writes texts and starts nothing. The first case that fits wins: empty boxes come before a
// launch folder, and a launch folder outside the enabled roots comes before the wording of the
// query. While FRoots is still empty, every launch folder counts as outside.
void TFileSearchMainForm::UpdateSearchContext() {
  FSearchScopeLabel->setText(Q(BuildSearchScopeText()));
  FIndexBasePathButton->setVisible(false);
  const std::string n = NameText(), c = ContentText(), b = BasePath();
  std::string text;
  if (n.empty() && c.empty()) {
    text = "Type a file search, a text-in-files search, or both, then press Enter.";
  } else if (!b.empty() && !IsBasePathIndexed(b)) {
    text = Pick("Preparing the current Tarvon path for search in the background. You can search now and results will "
                "improve as indexing completes.",
                "Ready to search the current Tarvon path immediately. Indexing can catch up in the background and "
                "enrich later searches.");
  } else if (!b.empty()) {
    if (!n.empty() && !c.empty())
      text = "Ready to search within the current Tarvon path for files matching " + Quoted(n) +
             " and file text matching " + Quoted(c) + ".";
    else if (!n.empty())
      text = "Ready to search within the current Tarvon path for files matching " + Quoted(n) + ".";
    else
      text = "Ready to search within the current Tarvon path for file text matching " + Quoted(c) + ".";
  } else if (!n.empty() && !c.empty()) {
    text = "Ready to search files matching " + Quoted(n) + " with file text matching " + Quoted(c) + ".";
  } else if (!n.empty()) {
    text = "Ready to search files matching " + Quoted(n) + ".";
  } else {
    text = "Ready to search file text matching " + Quoted(c) + ".";
  }
  SetSummary(text);
}

bool TFileSearchMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // Enter on the number pad arrives with KeypadModifier set, so that one is masked out. With
  // Shift, Ctrl or Alt held the key takes its usual way to the widget.
  if (key->modifiers() & ~Qt::KeypadModifier) return QWidget::eventFilter(watched, event);
  const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  if (watched == FNameSearchBox || watched == FContentSearchBox) {
    if (enter) {
      // Guarded catches what the handler throws, as an exception must not leave a Qt event
      // handler. Returning true keeps the key from the box.
      Guarded([this] { HandleSearch(); });
      return true;
    }
    if (key->key() == Qt::Key_Down) {
      if (FResultsListBox->count() > 0 && FResultsListBox->isEnabled()) {
        FResultsListBox->setFocus();
        if (FResultsListBox->selectedItems().isEmpty()) FResultsListBox->setCurrentRow(0);
      }
      return true;
    }
  } else if (watched == FResultsListBox) {
    if (enter) {
      Guarded([this] { HandleOpenSelectedResult(); });
      return true;
    }
    if (key->key() == Qt::Key_F3) {
      Guarded([this] { ViewSelectedResults(); });
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Reads the boxes here because widgets belong to the main thread; the search thread works on its
// own copies. A launch folder alone is enough for a search. The thread posts its outcome to
// FinishSearch, and SearchRunning stays true until that has joined it, so a request that comes
// between the two still takes the FSearchAgain path.
void TFileSearchMainForm::HandleSearch() {
  const std::string n = NameText(), c = ContentText(), b = BasePath();
  if (n.empty() && c.empty() && b.empty()) {
    SetSummary("Enter a file/pattern search, a text-in-files search, or both.");
    return;
  }
  if (FClosing) return;
  if (SearchRunning()) {
    // A flag and not a count: three requests during one search lead to one more search.
    FSearchAgain = true;
    return;
  }
  TUiSearchFlow& flow = SearchFlow();
  SetStatus("Running search...");
  if (!kOrdane) {
    SetSummary("Searching...");
    FSearchButton->setEnabled(false);
    FSearchButton->setText("Searching...");
    QApplication::setOverrideCursor(Qt::BusyCursor);
  }
  // Reset before the thread exists; done later, it could wipe out the true that a quick search had
  // already stored.
  FSearchEnded.store(false);
  FSearchThread = std::thread([this, &flow, n, c, b] {
    std::shared_ptr<TFSSearchResponse> response;
    std::string error;
    try {
      // The 100 is the same limit that BindSearchResults names in its summary, so the two have to
      // change together.
      response = std::make_shared<TFSSearchResponse>(flow.Search(n, c, b, 100));
    } catch (const std::exception& e) {
      // Kept as text for the main thread: an exception that left the thread function would end the
      // process. The response stays null, which is how FinishSearch tells this case.
      error = e.what();
    }
    // Queued, so that FinishSearch runs in the window's event loop, where widgets may be touched,
    // and not on this thread.
    QMetaObject::invokeMethod(
        this, [this, response, error] { Guarded([&] { FinishSearch(response, error); }); }, Qt::QueuedConnection);
    // Stored after the post, so whoever reads true knows that the outcome is already queued and
    // that a join will be short.
    FSearchEnded.store(true);
  });
}

void TFileSearchMainForm::FinishSearch(std::shared_ptr<TFSSearchResponse> response, const std::string& error) {
  if (!FSearchThread.joinable()) return;  // joined by a closing window
  // The join must come before a repeated search: HandleSearch takes a joinable thread for a
  // running search, and assigning a new thread over a joinable one would end the process.
  FSearchThread.join();
  if (FClosing) return;
  if (!kOrdane) {
    QApplication::restoreOverrideCursor();
    FSearchButton->setText("Search");
    FSearchButton->setEnabled(true);
  }
  // A newer request makes this outcome stale, errors included, so it is dropped unseen. The flag
  // is cleared first, or each repeat would be followed by another.
  if (FSearchAgain) {
    FSearchAgain = false;
    HandleSearch();
    return;
  }
  if (!response) {
    SetStatus("Search failed: " + error);
    SetSummary("The host did not complete the search request.");
    ShowErrorBox("Search failed", error);
    return;
  }
  // Set before the binding, which reads it. Pointers that CurrentSearchResult gave into the former
  // response are dead from here on. A response with Success false is bound as well, so its message
  // reaches the status line before the box opens.
  FSearchResponse = std::make_unique<TFSSearchResponse>(std::move(*response));
  BindSearchResults();
  if (!FSearchResponse->Success)
    ShowErrorBox("Search failed", FSearchResponse->ValidationErrors.empty()
                                      ? FSearchResponse->Message
                                      : Join(FSearchResponse->ValidationErrors, "\n"));
}

void TFileSearchMainForm::BindSearchResults() {
  // clear and setCurrentRow would send selection signals while the list is still being filled.
  // With those held back, the details are refreshed by explicit calls at the end.
  const QSignalBlocker block(FResultsListBox);
  FResultsListBox->clear();
  const TFSSearchResponse& response = *FSearchResponse;
  SetStatus(response.Message);
  const int k = static_cast<int>(response.Results.size());
  // The summary quotes the query that the response carries, not the boxes, which may have been
  // edited while the search ran.
  const std::string pn = response.ParsedNameQueryText, pc = response.ParsedContentQueryText;
  const bool hasN = !Trim(pn).empty(), hasC = !Trim(pc).empty();
  const std::string capped = " Results are capped at 100 in this view.";
  const std::string count = "Showing " + std::to_string(k) + " result(s)";
  std::string text;
  if (k > 0) {
    if (hasN && hasC)
      text = count + " for files matching " + Quoted(pn) + " with file text matching " + Quoted(pc) + "." + capped;
    else if (hasN)
      text = count + " for files matching " + Quoted(pn) + "." + capped;
    else if (hasC)
      text = count + " with file text matching " + Quoted(pc) + "." + capped;
    else
      text = count + " for the current scope." + capped;
  } else if ((FLastScanState == fsssRunning || FLastRuntimeStateActive) && HasEnabledRoots()) {
    // A runtime with no root to watch indexes nothing: no result is on its way.
    text = "No results yet for the current search. Indexing is still active, so results may appear or improve "
           "automatically as it catches up.";
  } else if (hasN && hasC) {
    text = "No results found for files matching " + Quoted(pn) + " with file text matching " + Quoted(pc) + ".";
  } else if (hasN) {
    text = "No results found for files matching " + Quoted(pn) + ".";
  } else if (hasC) {
    text = "No results found with file text matching " + Quoted(pc) + ".";
  } else {
    text = "No results found for the current scope.";
  }
  SetSummary(text);
  // One row for each result, in the same order: CurrentSearchResult and CollectSelectedResultPaths
  // use the row number as the index into Results, so sorting or skipping rows here would pair them
  // with the wrong result.
  for (const TFSSearchResultItem& item : response.Results) {
    std::string row;
    if (kOrdane) {
      row = item.FileName + " [" + FsItemKindToString(item.Kind) + "] score=" + std::to_string(item.Score) +
            (item.HasIsFavorite && item.IsFavorite ? " fav" : "") +
            (item.HasImportance ? " imp=" + std::to_string(item.Importance) : "") + " | " + item.DisplayPath;
    } else {
      const std::string folder = FolderPart(item.DisplayPath);
      row = item.FileName + " - " + (folder.empty() ? item.DisplayPath : folder);
    }
    auto* listItem = new QListWidgetItem(Q(row));
    listItem->setData(kRowKindRole, static_cast<int>(item.Kind));
    listItem->setData(kRowNameRole, Q(item.FileName));
    listItem->setData(kRowFolderRole, Q(FolderPart(item.DisplayPath)));
    FResultsListBox->addItem(listItem);
  }
  if (k > 0) FResultsListBox->setCurrentRow(0);
  UpdateResultDetails();
  if (kOrdane) LoadItemDetailsFromHost();
}

// Null without a response, without a current row or with a row past the results. The pointer holds
// until FinishSearch puts in the next response.
const TFSSearchResultItem* TFileSearchMainForm::CurrentSearchResult() const {
  const int row = FResultsListBox->currentRow();
  if (!FSearchResponse || row < 0 || row >= static_cast<int>(FSearchResponse->Results.size())) return nullptr;
  return &FSearchResponse->Results[static_cast<std::size_t>(row)];
}

// With kOrdane false the details are the preview, which gets an empty path when there is no
// current result. Otherwise a label shows the fields, where "unset" is kept apart from "False": a
// favorite mark that was never given against one that says no.
void TFileSearchMainForm::UpdateResultDetails() {
  const TFSSearchResultItem* item = CurrentSearchResult();
  if (!kOrdane) {
    FResultPreview->ShowPath(item ? item->DisplayPath : "");
    return;
  }
  if (!item) {
    FResultDetailsLabel->setText("No search result selected.");
    return;
  }
  const std::string text =
      "Path: " + item->DisplayPath + "\nMatch: " + item->MatchSummary + "\nCategory: " + item->Category +
      " | Favorite: " + (item->HasIsFavorite ? (item->IsFavorite ? "True" : "False") : "unset") +
      " | Importance: " + (item->HasImportance ? std::to_string(item->Importance) : "unset") +
      " | Tags: " + CommaText(item->Tags);
  FResultDetailsLabel->setText(Q(text));
}

// Without FS_DATABASE_ROOTS this compiles to an empty method. Failures of the request, thrown or
// answered, are written into the memo, so moving through the results opens no error box for them.
void TFileSearchMainForm::LoadItemDetailsFromHost() {
#if FS_DATABASE_ROOTS
  const TFSSearchResultItem* item = CurrentSearchResult();
  if (!item) {
    FExtractedDetailsMemo->setPlainText("Extraction details will appear for the selected result.");
    return;
  }
  TFSItemDetailsResponse response;
  try {
    response = SearchFlow().LoadItemDetails(item);
  } catch (const std::exception& e) {
    FExtractedDetailsMemo->setPlainText(Q(std::string("Could not load item details: ") + e.what()));
    return;
  }
  if (!response.Success) {
    FExtractedDetailsMemo->setPlainText(Q(response.Message));
    return;
  }
  std::vector<std::string> lines;
  lines.push_back("Extraction state: " + FsExtractionJobStateToString(response.Job.State));
  lines.push_back("Extractor: " + FsExtractorKindToString(response.Job.ExtractorKind));
  if (!response.Job.LastExtractedUtc.empty()) lines.push_back("Last extracted: " + response.Job.LastExtractedUtc);
  if (!response.Job.LastError.empty()) lines.push_back("Last error: " + response.Job.LastError);
  const TFSExtractedMetadata& x = response.Extraction;
  if (!x.TitleLike.empty()) lines.push_back("Title: " + x.TitleLike);
  if (!x.TextPreview.empty()) {
    lines.push_back("Preview:");
    lines.push_back(x.TextPreview);
  }
  if (x.HasImageWidth && x.HasImageHeight)
    lines.push_back("Image: " + std::to_string(x.ImageWidth) + "x" + std::to_string(x.ImageHeight));
  if (!x.CameraModel.empty()) lines.push_back("Camera: " + x.CameraModel);
  if (!x.ExifDateUtc.empty()) lines.push_back("EXIF date: " + x.ExifDateUtc);
  FExtractedDetailsMemo->setPlainText(Q(Join(lines, "\n")));
#endif
}

void TFileSearchMainForm::HandleResultSelectionChange() {
  UpdateResultDetails();
  if (kOrdane) LoadItemDetailsFromHost();
}

// Result actions -------------------------------------------------------------

void TFileSearchMainForm::HandleOpenSelectedResult() {
  const TFSSearchResultItem* item = CurrentSearchResult();
  if (!item) throw EError("Select a search result first.");
  if (!SendOrLaunchTarvonForSearchResult(ResultPath(*item), Pick("Ordane Result", "File Search Result")))
    throw EError("Could not return the selected result to Tarvon.");
}

// Sends the results whatever is selected, leaving out those without a path. The path of the
// current one goes along separately, as an empty string when there is none.
void TFileSearchMainForm::HandleOpenAllResultsInTarvon() {
  if (!FSearchResponse || FSearchResponse->Results.empty())
    throw EError("There are no search results to return to Tarvon.");
  std::vector<std::string> paths;
  for (const TFSSearchResultItem& item : FSearchResponse->Results)
    if (std::string path = ResultPath(item); !path.empty()) paths.push_back(path);
  const TFSSearchResultItem* current = CurrentSearchResult();
  if (!SendOrLaunchTarvonForSearchResults(paths, Pick("Ordane Results", "File Search Results"),
                                          current ? ResultPath(*current) : ""))
    throw EError("Could not return the search results to Tarvon.");
}

// Gives, in list order, the paths that exist on disk at this moment; folders count only where
// kOrdane is false. Of three selected rows with one file deleted, two paths come back. The list
// can be empty, which callers have to check.
std::vector<std::string> TFileSearchMainForm::CollectSelectedResultPaths() const {
  std::vector<std::string> paths;
  if (!FSearchResponse) return paths;
  const int count = static_cast<int>(FSearchResponse->Results.size());
  auto take = [&](int row) {
    if (row < 0 || row >= count) return;
    const std::string path = ResultPath(FSearchResponse->Results[static_cast<std::size_t>(row)]);
    if (!path.empty() && (FileExists(path) || (!kOrdane && DirectoryExists(path)))) paths.push_back(path);
  };
  for (int row = 0; row < FResultsListBox->count(); ++row)
    if (FResultsListBox->item(row)->isSelected()) take(row);
  // Runs also when rows are selected but none of their paths exists, not only when nothing is
  // selected.
  if (paths.empty()) take(FResultsListBox->currentRow());
  return paths;
}

void TFileSearchMainForm::ViewSelectedResults() {
  // Looked up first, so a missing viewer is reported even when nothing usable is selected.
  const std::string viewer = FindOwnProgram("Pagelume");
  if (viewer.empty())
    throw EError(Pick("Could not find \"Pagelume\" next to Ordane or in the Tarvon build output folder.",
                      "Could not find \"Pagelume\" next to File Search or in the Tarvon build output folder."));
  const std::vector<std::string> paths = CollectSelectedResultPaths();
  if (paths.empty())
    throw EError("Select one or more real files in the results list, then press F3 to open them in Pagelume.");
  StartDetachedProcess(viewer, paths, ExtractFileDir(viewer));
}

}  // namespace tarvon::fs

/*
 * Drives the viewer window from outside, the way a person would, and checks what it shows, lists,
 * saves and logs. A test writes its files into the fixture's folder, has Open build a window from
 * a list of arguments, then acts on it by clicks, keys, sent events or direct calls and reads the
 * result back through the window's accessors. FPrompter takes the place of the dialogs: its
 * answers and callbacks must be set before the action that asks, and it records the messages
 * shown. Slideshow and tail steps are made by calling the timer ticks directly, so those checks
 * don't wait for an interval. The video tests do need the running event loop and clips made with
 * ffmpeg.
 */
#include "ViewerAISettingsDialog.h"
#include "ViewerForm.h"
#include "ViewerFormFixture.h"
#include "ViewerImageView.h"
#include "ViewerTestSupport.h"
#include "ViewerVideoPanel.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/testsupport/QtEventLoop.h"

#include <QApplication>
#include <QComboBox>
#include <QMediaPlayer>
#include <QMenuBar>
#include <QPointer>
#include <QRadioButton>
#include <QLineEdit>
#include <QMimeData>
#include <QDropEvent>
#include <QUrl>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon::viewer;
using namespace tarvon::viewer::test;

TEST_F(ViewerForm, NothingUsableOnTheCommandLineShowsTheEmptyState) {
  // The second list holds a missing picture, an option, a missing text file and a folder. None of
  // them may enter the list, and the window must look just as it does when started with no
  // arguments at all.
  for (std::vector<std::string> arguments :
       {std::vector<std::string> {}, {FDir / "missing.png", "-x", "/nonexistent/a.txt", FDir.Path()}}) {
    auto form = Open(arguments);
    EXPECT_TRUE(form->Files().empty());
    EXPECT_EQ(form->Mode(), TViewerMode::vmEmpty);
    EXPECT_EQ(form->EmptyText().toStdString(), kEmptyHint);
    EXPECT_EQ(Status(*form), "No file loaded  |  100%  |  Normal  |  Windowed  |  Static  |  No crop  |  Static");
    EXPECT_FALSE(form->NextButton()->isEnabled());
  }
}

TEST_F(ViewerForm, ArgumentsAndPlaylistsBecomeTheListAndTheStatusLine) {
  WriteBytes(FDir / "list.m3u", "#EXTM3U\nb.png\nnotes.txt\na.png\nblob.bin\n");
  auto form = Open({FDir / "a.png", FDir / "list.m3u", FDir / "missing.png"});
  EXPECT_EQ(form->Files(),
            (std::vector<std::string> {FDir / "a.png", FDir / "b.png", FDir / "notes.txt", FDir / "blob.bin"}));
  EXPECT_EQ(form->Mode(), TViewerMode::vmImage);
  // The position counts from 1 while CurrentIndex counts from 0, so index 0 of four files reads
  // "1/4".
  EXPECT_EQ(Status(*form), "1/4  a.png  |  100%  |  Normal  |  Windowed  |  Static  |  Image ready  |  No alignment");
  EXPECT_TRUE(form->NextButton()->isEnabled());
  EXPECT_TRUE(form->BackButton()->isEnabled());
  EXPECT_FALSE(form->SlideshowButton()->isEnabled());  // a text file is in the list

  // A white-bordered picture gets the dark backdrop, a black-bordered one the light.
  EXPECT_EQ(form->ImageView()->Backdrop(), QColor(28, 28, 32));
  QTest::mouseClick(form->NextButton(), Qt::LeftButton);
  EXPECT_EQ(form->ImageView()->Backdrop(), QColor(244, 244, 246));
  QTest::mouseClick(form->NextButton(), Qt::LeftButton);
  EXPECT_EQ(form->Mode(), TViewerMode::vmText);
  EXPECT_EQ(form->TextViewText().toStdString(), "alpha beta\nAlpha gamma\nlast line");
  EXPECT_EQ(Status(*form), "3/4  notes.txt  |  100%  |  Normal  |  Windowed  |  Tail off  |  No crop  |  Static");
  QTest::mouseClick(form->NextButton(), Qt::LeftButton);
  EXPECT_EQ(form->Mode(), TViewerMode::vmHex);
  // The hex view starts a line with the offset in eight hex digits, then two spaces and the bytes.
  EXPECT_TRUE(form->HexViewText().startsWith("00000000  7F 45 4C 46 00 00 00 01"));
  QTest::mouseClick(form->NextButton(), Qt::LeftButton);  // wraps to the first
  EXPECT_EQ(form->CurrentIndex(), 0);
  QTest::mouseClick(form->BackButton(), Qt::LeftButton);  // and back to the last
  EXPECT_EQ(form->CurrentIndex(), 3);

  // With a single file there is nothing to step to, so both buttons are off even though stepping
  // would wrap.
  auto single = Open({FDir / "notes.txt"});
  EXPECT_FALSE(single->NextButton()->isEnabled());
  EXPECT_FALSE(single->BackButton()->isEnabled());
}

TEST_F(ViewerForm, KeysSetOpacityWindowModesAndTail) {
  WriteBytes(FDir / "app.log", "started\n");
  auto form = Open({FDir / "app.log", FDir / "a.png"});
  form->show();
  // The checks on visibility, geometry and window flags further down need a window that is really
  // on screen, so the test stops here if it never appears.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), tarvon::test::kHungAfterMs));
  // The .log file starts with tailing on although no key was pressed; a .txt file does not, as the
  // tail test below shows.
  EXPECT_TRUE(form->TailMode());
  EXPECT_NE(Status(*form).find("|  Tail on  |"), std::string::npos);

  // One key press and what it must lead to: the digit times ten is the percentage, with 0 standing
  // for 100%. Alpha is that share of 255, a half going to the even neighbour: 127.5 gives 128 and
  // 25.5 gives 26, but 178.5 gives 178, where rounding halves up would give 179.
  struct TKey {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    int Alpha;
    std::string Percent;
  };
  // The third row adds the keypad modifier, so digits of the number pad must work too. The 100%
  // row has to stay last, because the check after the loop expects an opaque window.
  for (const TKey& k : std::vector<TKey> {{Qt::Key_5, Qt::ControlModifier, 128, "50%"},
                                          {Qt::Key_1, Qt::ControlModifier, 26, "10%"},
                                          {Qt::Key_7, Qt::ControlModifier | Qt::KeypadModifier, 178, "70%"},
                                          {Qt::Key_0, Qt::ControlModifier, 255, "100%"}}) {
    // Keys reach the window's key preview even while the text view has the focus.
    QTest::keyClick(form->TextView(), k.Key, k.Modifiers);
    EXPECT_EQ(form->OpacityAlpha(), k.Alpha);
    EXPECT_NE(Status(*form).find("  |  " + k.Percent + "  |  "), std::string::npos) << Status(*form);
  }
  EXPECT_FALSE(form->Translucent());

  // Ctrl+Alt+T and Alt+T both toggle tailing, while plain Ctrl+T toggles staying on top. StayOnTop
  // is checked here to prove that the added Alt keeps this key from being taken for Ctrl+T.
  QTest::keyClick(form->TextView(), Qt::Key_T, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_FALSE(form->TailMode());
  EXPECT_FALSE(form->StayOnTop());
  EXPECT_NE(Status(*form).find("|  Tail off  |"), std::string::npos);
  QTest::keyClick(form->TextView(), Qt::Key_T, Qt::AltModifier);
  EXPECT_TRUE(form->TailMode());

  QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
  EXPECT_TRUE(form->StayOnTop());
  EXPECT_NE(Status(*form).find("|  On top  |"), std::string::npos);

  // Taken while the window still has its frame, to compare with after the round trip through the
  // frameless state. The comparison covers the size and leaves the position out.
  const QRect before = form->geometry();
  QTest::keyClick(form.get(), Qt::Key_H, Qt::ControlModifier);
  EXPECT_TRUE(form->Headless());
  EXPECT_FALSE(form->menuBar()->isVisible());
  EXPECT_TRUE(form->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_NE(Status(*form).find("|  Headless  |"), std::string::npos);
  QTest::keyClick(form.get(), Qt::Key_H, Qt::ControlModifier);
  EXPECT_FALSE(form->Headless());
  // This also proves that the window itself came back: Qt hides a window whose flags are changed,
  // and a child counts as visible only while its window is shown.
  EXPECT_TRUE(form->menuBar()->isVisible());
  EXPECT_FALSE(form->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(form->geometry().size(), before.size());
  // The same round trip from the maximized state, which has to survive both changes of the window
  // flags.
  form->showMaximized();
  QTest::keyClick(form.get(), Qt::Key_H, Qt::ControlModifier);
  EXPECT_TRUE(form->isMaximized());
  QTest::keyClick(form.get(), Qt::Key_H, Qt::ControlModifier);
  EXPECT_TRUE(form->isMaximized());
  EXPECT_TRUE(form->menuBar()->isVisible());

  QTest::keyClick(form.get(), Qt::Key_F1);
  EXPECT_EQ(FPrompter.HelpShown, 1);
  QTest::keyClick(form.get(), Qt::Key_Escape);
  // Escape closes the window, but the test still owns the form, so it can be asked about its state
  // afterwards.
  EXPECT_FALSE(form->isVisible());
}

TEST_F(ViewerForm, TailFollowsAGrowingLog) {
  WriteBytes(FDir / "grow.log", "one\n");
  auto form = Open({FDir / "grow.log"});
  ASSERT_TRUE(form->TailMode());
  EXPECT_TRUE(form->TailTimerActive());
  tarvon::AppendToFile(FDir / "grow.log", "two\n");
  // The tick is called by hand, so the appended line must be picked up by this one call, whatever
  // the timer's interval is.
  form->TailTimerTick();
  // The newline that ends the file is not shown as an empty last line: "one\ntwo\n" on disk reads
  // "one\ntwo" here.
  EXPECT_EQ(form->TextViewText().toStdString(), "one\ntwo");
  // The cursor stands behind the last character, position 7 for "one\ntwo", which keeps the newest
  // line in view.
  EXPECT_EQ(form->TextView()->textCursor().position(), form->TextViewText().size());
  // Gone (a log being rotated): waited for. A FIFO in its place: said so,
  // and the following ends.
  ASSERT_EQ(::unlink((FDir / "grow.log").c_str()), 0);
  // A missing file is no error while tailing: the text read so far stays, since a rotated log is
  // expected to come back under the same name.
  form->TailTimerTick();
  EXPECT_EQ(form->TextViewText().toStdString(), "one\ntwo");
  // Opening a FIFO for reading normally blocks until something writes to it, so the tick must turn
  // it down without waiting, and the timer must stop instead of trying again.
  ASSERT_EQ(::mkfifo((FDir / "grow.log").c_str(), 0600), 0);
  form->TailTimerTick();
  EXPECT_EQ(form->Mode(), TViewerMode::vmEmpty);
  EXPECT_EQ(form->EmptyText().toStdString(),
            "Unable to preview \"grow.log\": Cannot open file " + FDir / "grow.log" + ": not a regular file");
  EXPECT_FALSE(form->TailTimerActive());

  // Alt+T works on any text file and reloads it with the tailing header.
  WriteBytes(FDir / "big.txt", std::string(600000, 'x'));
  auto big = Open({FDir / "big.txt"});
  EXPECT_FALSE(big->TailMode());
  EXPECT_FALSE(big->TailTimerActive());
  big->ToggleTailMode();
  // The sizes are in units of 1024 bytes, rounded down: 600000 / 1024 is 585.9, shown as 585. The
  // file is larger than the 512 KB tail, so the header line stands before the text.
  EXPECT_TRUE(big->TextViewText().startsWith("[tailing last 512 KB of a 585 KB file]\n"));
  EXPECT_TRUE(big->TailTimerActive());
}

// A mode picked by hand is remembered for the file it was picked on. Stepping to another file goes
// back to the automatic choice, stepping back finds the picked mode again, and a new list forgets
// it.
TEST_F(ViewerForm, ManualModeBelongsToItsFileUntilANewList) {
  auto form = Open({FDir / "a.png", FDir / "b.png"});
  EXPECT_TRUE(form->SlideshowEnabled());
  EXPECT_TRUE(form->SlideTimerActive());
  form->ModeAction(TViewerMode::vmText)->trigger();
  EXPECT_EQ(form->Mode(), TViewerMode::vmText);
  // A PNG starts with the byte 0x89, which cannot begin a UTF-8 character, so the text may open
  // with the replacement character U+FFFD. Either form is accepted.
  EXPECT_TRUE(form->TextViewText().startsWith("\x89PNG") || form->TextViewText().startsWith(QChar(0xFFFD)));
  EXPECT_TRUE(form->ModeAction(TViewerMode::vmText)->isChecked());
  EXPECT_TRUE(form->WordWrapAction()->isEnabled());
  EXPECT_FALSE(form->SlideTimerActive());  // a text file in between stops the slides

  form->Advance(1);
  EXPECT_EQ(form->Mode(), TViewerMode::vmImage);
  // The vmEmpty action stands for the automatic choice in the menu: it is the checked one while no
  // mode was picked for the current file.
  EXPECT_TRUE(form->ModeAction(TViewerMode::vmEmpty)->isChecked());
  EXPECT_FALSE(form->WordWrapAction()->isEnabled());
  EXPECT_TRUE(form->SlideTimerActive());
  // From index 1 of two files this wraps to index 0, a.png, whose text mode was picked above.
  form->Advance(1);
  EXPECT_EQ(form->Mode(), TViewerMode::vmText);

  form->ModeAction(TViewerMode::vmHex)->trigger();
  EXPECT_EQ(form->Mode(), TViewerMode::vmHex);
  // Triggering the automatic entry drops the picked mode, so a.png is shown as a picture again.
  form->ModeAction(TViewerMode::vmEmpty)->trigger();
  EXPECT_EQ(form->Mode(), TViewerMode::vmImage);

  form->ModeAction(TViewerMode::vmText)->trigger();
  // The paths are the same as before, which shows that setting a list is what clears the picked
  // modes, not a change of its files.
  form->SetFiles({FDir / "a.png", FDir / "b.png"});
  EXPECT_EQ(form->Mode(), TViewerMode::vmImage);

  form->WordWrapAction()->trigger();  // "Word Wrap" acts in text mode only
  EXPECT_FALSE(form->WordWrap());
  form->ModeAction(TViewerMode::vmText)->trigger();
  form->WordWrapAction()->trigger();
  EXPECT_TRUE(form->WordWrap());
  EXPECT_TRUE(form->WordWrapAction()->isChecked());
  EXPECT_EQ(form->TextView()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

TEST_F(ViewerForm, SlideshowButtonOnlyForVisualLists) {
  auto form = Open({FDir / "a.png", FDir / "b.png"});
  ASSERT_TRUE(form->SlideshowButton()->isEnabled());
  // The button's text names what a click will do, not the present state: it offers to pause while
  // the show runs.
  EXPECT_EQ(form->SlideshowButton()->text().toStdString(), "Pause slideshow");
  QTest::mouseClick(form->SlideshowButton(), Qt::LeftButton);
  EXPECT_FALSE(form->SlideshowEnabled());
  EXPECT_FALSE(form->SlideTimerActive());
  EXPECT_EQ(form->SlideshowButton()->text().toStdString(), "Start slideshow");
  QTest::mouseClick(form->SlideshowButton(), Qt::LeftButton);
  EXPECT_TRUE(form->SlideTimerActive());
  // This tick stands for the slide interval running out, so the move to index 1 needs no waiting.
  form->SlideTimerTick();
  EXPECT_EQ(form->CurrentIndex(), 1);

  // One text file in the list is enough to end the running show and to disable its button, so it
  // cannot be started again for this list.
  form->SetFiles({FDir / "a.png", FDir / "notes.txt"});
  EXPECT_FALSE(form->SlideshowEnabled());
  EXPECT_FALSE(form->SlideshowButton()->isEnabled());
}

// The search ignores case and goes on behind the last match. The text is "alpha beta\nAlpha
// gamma\nlast line": the first line has 10 characters and a newline, so the second match starts at
// 11, and a third search wraps to 0.
TEST_F(ViewerForm, FindTextWrapsAndReportsMisses) {
  auto form = Open({FDir / "notes.txt"});
  ASSERT_TRUE(form->FindTextInViewer("ALPHA"));
  EXPECT_EQ(form->TextView()->textCursor().selectionStart(), 0);
  EXPECT_EQ(Status(*form), "Found \"ALPHA\"");
  ASSERT_TRUE(form->FindTextInViewer("alpha"));
  EXPECT_EQ(form->TextView()->textCursor().selectionStart(), 11);
  ASSERT_TRUE(form->FindTextInViewer("alpha"));  // from the last match back to the start
  EXPECT_EQ(form->TextView()->textCursor().selectionStart(), 0);

  // The spaces around the typed text are trimmed before the search, as the message quoting "zeta"
  // shows. The miss is reported in a message box.
  FPrompter.TextAnswers = {"  zeta  "};
  QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_EQ(FPrompter.Messages.size(), 1u);
  EXPECT_EQ(FPrompter.Messages[0].Title, "Find text");
  EXPECT_EQ(FPrompter.Messages[0].Text, "\"zeta\" was not found in this file.");

  form->SetFiles({FDir / "a.png"});
  FPrompter.TextAnswers = {"alpha"};
  form->PromptTextSearch();  // no search outside text mode
  // The answer is still in the queue, which proves that the person was not asked at all.
  EXPECT_EQ(FPrompter.TextAnswers.size(), 1u);
}

// A picture that cannot be decoded is treated by its format: a broken WebP falls back to the hex
// view without a word, while a broken PNG gives an explanation in the empty view and an entry in
// the log.
TEST_F(ViewerForm, ImageFormatsAndBrokenPictures) {
  SavePicture(FDir / "pic.webp", Qt::white, "WEBP");
  SavePicture(FDir / "pic.tif", Qt::white, "TIFF");
  WriteBytes(FDir / "broken.webp", "RIFF....WEBPnot really");
  WriteBytes(FDir / "broken.png", "\x89PNG\r\n\x1a\nnot really");
  auto form = Open({FDir / "pic.webp", FDir / "pic.tif", FDir / "broken.webp", FDir / "broken.png"});
  EXPECT_EQ(form->Mode(), TViewerMode::vmImage);
  EXPECT_EQ(form->ImageView()->Image().size(), QSize(64, 48));
  form->Advance(1);
  EXPECT_EQ(form->Mode(), TViewerMode::vmImage);
  form->Advance(1);
  EXPECT_EQ(form->Mode(), TViewerMode::vmHex);  // an undecodable WebP shows its bytes, without a message
  EXPECT_TRUE(form->HexViewText().startsWith("00000000  52 49 46 46"));
  EXPECT_TRUE(FPrompter.Messages.empty());
  form->Advance(1);
  EXPECT_EQ(form->Mode(), TViewerMode::vmEmpty);
  EXPECT_TRUE(form->EmptyText().startsWith("Unable to preview \"broken.png\": ")) << form->EmptyText().toStdString();
  const std::string log = Log();
  EXPECT_NE(log.find("] display-current\r\nEError: "), std::string::npos);
  // The log entry names the files of the whole list, not just the one that failed: the first and
  // the last are both looked for.
  EXPECT_NE(log.find("Files:\r\n  " + (FDir / "pic.webp") + "\r\n"), std::string::npos);
  EXPECT_NE(log.find("  " + (FDir / "broken.png") + "\r\n"), std::string::npos);
}

// The callback throws inside the button's click handler. The error must be caught before it leaves
// Qt's event delivery, which does not support exceptions passing through it, and then be both
// logged and shown.
TEST_F(ViewerForm, ExceptionInAHandlerIsLoggedWithItsFilesAndShown) {
  auto form = Open({FDir / "a.png", FDir / "notes.txt"});
  FPrompter.OpenFiles = []() -> std::vector<std::string> { throw tarvon::EError("The file dialog broke."); };
  // The button is found by its label, so a change of that text makes the ASSERT below fail rather
  // than a null pointer being clicked.
  QPushButton* open = nullptr;
  for (QPushButton* button : form->findChildren<QPushButton*>())
    if (button->text() == "Open Files") open = button;
  ASSERT_NE(open, nullptr);
  QTest::mouseClick(open, Qt::LeftButton);
  ASSERT_EQ(FPrompter.Messages.size(), 1u);
  EXPECT_EQ(FPrompter.Messages[0].Kind, "error");
  EXPECT_EQ(FPrompter.Messages[0].Title, "Pagelume");
  EXPECT_EQ(FPrompter.Messages[0].Text, "EError: The file dialog broke.");
  const std::string log = Log();
  // An entry is the operation's name, the error, and the list's files indented by two spaces,
  // closed by an empty line; its lines end in CRLF.
  EXPECT_NE(log.find("] application-exception\r\nEError: The file dialog broke.\r\nFiles:\r\n  " + (FDir / "a.png") +
                     "\r\n  " + (FDir / "notes.txt") + "\r\n\r\n"),
            std::string::npos)
      << log;

  // Opening a list through the dialog; a cancelled dialog changes nothing.
  FPrompter.OpenFiles = [this] { return std::vector<std::string> {FDir / "blob.bin"}; };
  QTest::mouseClick(open, Qt::LeftButton);
  EXPECT_EQ(form->Files(), std::vector<std::string> {FDir / "blob.bin"});
  // An empty answer is what a cancelled dialog returns, so the list has to stay.
  FPrompter.OpenFiles = [] { return std::vector<std::string>(); };
  QTest::mouseClick(open, Qt::LeftButton);
  EXPECT_EQ(form->Files(), std::vector<std::string> {FDir / "blob.bin"});
  // A chosen file that does not exist is not a cancelled dialog: the list is replaced and ends up
  // empty. Dropping a missing file, tested further down, keeps the old list instead.
  FPrompter.OpenFiles = [this] { return std::vector<std::string> {FDir / "gone.png"}; };
  QTest::mouseClick(open, Qt::LeftButton);
  EXPECT_TRUE(form->Files().empty());
  EXPECT_EQ(form->EmptyText().toStdString(), "No supported files were supplied.");
}

TEST_F(ViewerForm, SettingsComeFromTheFileAndTheDialogWritesThem) {
  WriteBytes(StorageFileName(), "{\"preferredProvider\": \"gemini\", \"openAIApiKey\": \"old-open\", "
                                "\"geminiApiKey\": \"old-gem\", \"geminiModel\": \"\"}");
  auto form = Open({});
  EXPECT_EQ(form->AISettings().OpenAIApiKey, "old-open");
  EXPECT_EQ(form->ActiveAIProvider(), TAIProviderKind::aipGemini);
  // The file holds an empty model name, and the default is used in its place.
  EXPECT_EQ(form->ActiveAIModel(), "gemini-2.5-flash");

  // The callback plays the dialog: it changes the settings in place, and returning true accepts
  // them.
  FPrompter.Settings = [](TViewerAISettings& settings) {
    settings.PreferredProvider = TAIProviderKind::aipOpenAI;
    settings.GeminiApiKey = "";
    settings.KenBurnsMode = TKenBurnsMode::kbOff;
    return true;
  };
  form->EditAISettings();
  const std::string text = ReadTextFile(StorageFileName());
  // The key must not stand in the file as plain text, yet loading it below has to give "old-open"
  // back. The callback did not touch this key, so saving must carry it over.
  EXPECT_EQ(text.find("old-open"), std::string::npos);
  TViewerAISettings saved = LoadViewerAISettings();
  EXPECT_EQ(saved.OpenAIApiKey, "old-open");
  EXPECT_EQ(saved.GeminiApiKey, "");
  EXPECT_EQ(saved.KenBurnsMode, TKenBurnsMode::kbOff);
  EXPECT_EQ(form->ActiveAIProvider(), TAIProviderKind::aipOpenAI);

  // A settings file that is not JSON leaves a window that says why.
  WriteBytes(StorageFileName(), "{broken");
  // Open must still return a window here: the failure is shown as its empty text and logged under
  // "startup" instead of being thrown at the caller.
  auto broken = Open({FDir / "a.png"});
  EXPECT_TRUE(broken->EmptyText().startsWith("Viewer startup error: Invalid JSON")) << broken->EmptyText().toStdString();
  EXPECT_NE(Log().find("] startup\r\nEError: Invalid JSON"), std::string::npos);
}

// Two windows, both open before either saves: each keeps what the other
// saved and changes only what it changed itself.
TEST_F(ViewerForm, TwoWindowsSavingSettingsKeepEachOthersChanges) {
  SaveOpenAISettings();
  // Both windows must be open before the first save, so that each starts out with the same older
  // settings.
  auto first = Open({});
  auto second = Open({});
  FPrompter.Settings = [](TViewerAISettings& settings) {
    settings.GeminiApiKey = "gem-first";
    settings.PreferredProvider = TAIProviderKind::aipGemini;
    return true;
  };
  first->EditAISettings();
  FPrompter.Settings = [](TViewerAISettings& settings) {
    settings.KenBurnsMode = TKenBurnsMode::kbOff;
    settings.OpenAIModel = "model-second";
    return true;
  };
  // This callback leaves the Gemini key and the provider alone. Were the second window to write
  // back the settings it had read when it opened, "gem-first" and the first window's choice of
  // provider would be lost.
  second->EditAISettings();
  const TViewerAISettings saved = LoadViewerAISettings();
  EXPECT_EQ(saved.OpenAIApiKey, "sk-test");
  EXPECT_EQ(saved.GeminiApiKey, "gem-first");
  EXPECT_EQ(saved.PreferredProvider, TAIProviderKind::aipGemini);
  EXPECT_EQ(saved.KenBurnsMode, TKenBurnsMode::kbOff);
  EXPECT_EQ(saved.OpenAIModel, "model-second");
  // The second window now works with the settings as saved.
  EXPECT_EQ(second->AISettings(), saved);
}

// The dialog is never shown: its fields are set directly, and the status text must follow each
// change without anything being saved.
TEST_F(ViewerForm, SettingsDialogFieldsAndStatus) {
  TViewerAISettings settings;
  settings.PreferredProvider = TAIProviderKind::aipOpenAI;
  settings.GeminiApiKey = "g-key";
  TViewerAISettingsDialogForm dialog(nullptr, settings);
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Viewer AI Settings");
  EXPECT_EQ(dialog.OpenAIKeyField()->echoMode(), QLineEdit::Password);
  // OpenAI is preferred but has no key, so the provider that does have one is named first.
  EXPECT_EQ(dialog.StatusText().toStdString(),
            "The viewer will use Gemini first and fall back to OpenAI if needed. Ken Burns mode is set to Medium.");
  // As soon as there is an OpenAI key the preference counts and the order turns round. The spaces
  // stay in the field and are trimmed by SaveSettings, which returns "o-key".
  dialog.OpenAIKeyField()->setText("  o-key  ");
  EXPECT_EQ(dialog.StatusText().toStdString(),
            "The viewer will use OpenAI first and fall back to Gemini if needed. Ken Burns mode is set to Medium.");
  dialog.GeminiKeyField()->clear();
  dialog.OpenAIKeyField()->clear();
  dialog.KenBurnsList()->setCurrentIndex(3);
  EXPECT_EQ(dialog.StatusText().toStdString(),
            "No provider key is configured yet. The AI prompt panel will stay hidden. Ken Burns mode is set to Strong.");
  dialog.OpenAIKeyField()->setText("  o-key  ");
  // An emptied model field comes back from SaveSettings as the default model, not as an empty
  // name.
  dialog.OpenAIModelField()->clear();
  // The Gemini key is empty by now, yet the choice is saved as made: the preference does not
  // depend on a key being there.
  dialog.GeminiButton()->setChecked(true);
  TViewerAISettings result = dialog.SaveSettings();
  EXPECT_EQ(result.OpenAIApiKey, "o-key");
  EXPECT_EQ(result.OpenAIModel, "gpt-5-mini");
  EXPECT_EQ(result.PreferredProvider, TAIProviderKind::aipGemini);
  EXPECT_EQ(result.KenBurnsMode, TKenBurnsMode::kbStrong);

  TViewerAISettings none;
  // A preference for no provider has no button of its own; OpenAI is checked instead.
  none.PreferredProvider = TAIProviderKind::aipNone;
  TViewerAISettingsDialogForm second(nullptr, none);
  EXPECT_TRUE(second.OpenAIButton()->isChecked());
}

namespace {

// Writes ffmpeg's test picture, 96 x 64 at 25 frames a second, as a clip of
// the given length in seconds.
::testing::AssertionResult MakeClip(const std::string& path, const std::string& seconds) {
  // The test source has no end of its own, so -t is what makes ffmpeg finish: "0.6" gives 15
  // frames and "20" gives 500. With the log level at error, StdErr holds little more than the
  // reason for a failure.
  tarvon::TProcessResult made = tarvon::RunProcess(
      "ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=25", "-t", seconds,
                 "-pix_fmt", "yuv420p", "-y", path});
  if (made.ExitCode == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "ffmpeg: " << made.StdErr;
}

}  // namespace

TEST_F(ViewerForm, VideoPlaysToItsEndAndAdvancesOnce) {
  const std::string clip = FDir / "clip.mp4";
  ASSERT_TRUE(MakeClip(clip, "0.6"));

  auto form = Open({clip, FDir / "a.png", FDir / "b.png"});
  EXPECT_EQ(form->Mode(), TViewerMode::vmVideo);
  EXPECT_TRUE(form->VideoOpen());
  EXPECT_TRUE(form->SlideshowEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->CurrentIndex() == 1; }, tarvon::test::kHungAfterMs));
  EXPECT_EQ(form->Mode(), TViewerMode::vmImage);
  EXPECT_FALSE(form->VideoOpen());
  // The wait is longer than the 0.6 second clip, so an end reported twice would show as index 2.
  // The slideshow is running on a.png meanwhile, so this wait must stay shorter than the slide
  // interval, or the show itself would move on.
  QTest::qWait(700);
  EXPECT_EQ(form->CurrentIndex(), 1);

  // Moving away from a playing video: its end never arrives to advance again.
  auto early = Open({clip, FDir / "a.png", FDir / "b.png"});
  // A frame on the panel proves that the clip is really playing before it is left.
  ASSERT_TRUE(QTest::qWaitFor([&] { return early->VideoPanel()->FramesShown() > 0; }, tarvon::test::kHungAfterMs));
  early->Advance(1);
  // Twice the clip's length, so its end would have come by now if the player were still connected.
  // Here too the wait has to stay below the slide interval.
  QTest::qWait(1200);
  EXPECT_EQ(early->CurrentIndex(), 1);

  // A file that is no video.
  WriteBytes(FDir / "fake.mkv", "this is text, not a film");
  auto fake = Open({FDir / "fake.mkv", FDir / "a.png"});
  // The player may report that it cannot open the file some time after the window is built, so the
  // test waits for the message instead of checking at once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake->Mode() == TViewerMode::vmEmpty; }, tarvon::test::kHungAfterMs));
  EXPECT_TRUE(fake->EmptyText().startsWith("Unable to open video: ")) << fake->EmptyText().toStdString();
  EXPECT_FALSE(fake->VideoOpen());
}

// A player left behind lives until its deferred delete, and a stopping player
// shows its first frame again on its own thread: none of that may reach the
// panel, which the next file's player or the window's end takes away; and it
// is emptied of its media before it goes.
TEST_F(ViewerForm, VideoLeftWhilePlayingFeedsThePanelNoMore) {
  const std::string clip = FDir / "long.mp4";
  ASSERT_TRUE(MakeClip(clip, "20"));

  auto form = Open({clip, FDir / "a.png"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->VideoPanel()->FramesShown() > 0; }, tarvon::test::kHungAfterMs));
  // A QPointer turns null when its object is destroyed, so it tells when the player goes without
  // keeping it alive.
  QPointer<QMediaPlayer> left = form->VideoPlayer();
  ASSERT_TRUE(left);
  form->Advance(1);
  EXPECT_EQ(form->Mode(), TViewerMode::vmImage);
  EXPECT_EQ(form->VideoPlayer(), nullptr);
  ASSERT_TRUE(left);  // no event has run since: its delete is still to come
  // Advance itself has to cut the player off from the panel and empty it. No event has run yet, so
  // nothing left to the deferred delete could have done this.
  EXPECT_EQ(left->videoSink(), nullptr);
  EXPECT_EQ(left->mediaStatus(), QMediaPlayer::NoMedia);
  EXPECT_TRUE(left->source().isEmpty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return left.isNull(); }, tarvon::test::kHungAfterMs));
  // Frames sent from the player's thread may still be queued; they are delivered here, before the
  // panel is checked for staying empty.
  QCoreApplication::processEvents();
  EXPECT_FALSE(form->VideoPanel()->HasFrame());
  EXPECT_EQ(form->VideoPanel()->FramesShown(), 0);

  // Opened again and the window closed while it plays.
  form->Advance(-1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->VideoPanel()->FramesShown() > 0; }, tarvon::test::kHungAfterMs));
  left = form->VideoPlayer();
  ASSERT_TRUE(left);
  // Unlike stepping to another file, destroying the window must take the player along at once: no
  // event runs before the next check. The processEvents after it gives any late frame its chance
  // to reach the destroyed panel.
  form.reset();
  EXPECT_TRUE(left.isNull());
  QCoreApplication::processEvents();
}

TEST_F(ViewerForm, MissingVideoShowsItsText) {
  const std::string gone = FDir / "gone.mp4";
  // The file must exist when the list is made, or it would be left out; it is removed before the
  // window turns to it. One byte will do, since it is never played.
  WriteBytes(gone, "x");
  auto form = Open({FDir / "a.png", gone});
  ASSERT_EQ(::unlink(gone.c_str()), 0);
  form->Advance(1);
  EXPECT_EQ(form->Mode(), TViewerMode::vmEmpty);
  EXPECT_EQ(form->EmptyText().toStdString(), "Video file not found.");
  EXPECT_FALSE(form->VideoOpen());
}

TEST_F(ViewerForm, DroppedFilesReplaceTheList) {
  WriteBytes(FDir / "drop.m3u", "b.png\nnotes.txt\n");
  auto form = Open({FDir / "blob.bin"});
  // Sends the two events a real drag would bring, enter and then drop. A web address is added to
  // the local paths and must be ignored. The data lives on the stack, which is enough because
  // sendEvent returns after the event has been handled.
  auto drop = [&](const std::vector<std::string>& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const std::string& path : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
    urls.push_back(QUrl(QStringLiteral("https://example.com/c.png")));
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &event);
  };
  // A dropped playlist is expanded just like one on the command line, and blob.bin leaves the
  // list.
  drop({FDir / "a.png", FDir / "drop.m3u"});
  EXPECT_EQ(form->Files(), (std::vector<std::string> {FDir / "a.png", FDir / "b.png", FDir / "notes.txt"}));
  drop({FDir / "missing.png"});  // nothing usable: the list stays
  EXPECT_EQ(form->Files().size(), 3u);
}

TEST_F(ViewerForm, AFileThatCannotBeSniffedFailsTheSelectionClearly) {
  // Reading the start of one's own address space fails with an I/O error:
  // a real file that exists but cannot be read, whoever runs the test.
  auto form = Open({FDir / "a.png"});
  // The list is changed on an open window, so the failure is logged under "set-files" rather than
  // "startup". The files named there are those of the failed selection, not the a.png shown
  // before.
  form->SetFiles({"/proc/self/mem"});
  EXPECT_EQ(form->Mode(), TViewerMode::vmEmpty);
  EXPECT_TRUE(form->EmptyText().startsWith("Unable to open file selection: Cannot read file /proc/self/mem"))
      << form->EmptyText().toStdString();
  EXPECT_NE(Log().find("] set-files\r\nEError: Cannot read file /proc/self/mem"), std::string::npos);
  EXPECT_NE(Log().find("Files:\r\n  /proc/self/mem\r\n"), std::string::npos);
}

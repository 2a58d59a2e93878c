// The pane's command box and the programs a pane starts: Enter opens a file,
// F3 views and F4 edits, and a command runs in the pane's folder with its
// output below.
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/panes/CommandOutputLines.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/dialogs/FileOperationDialogs.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"

#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/ShellWords.h"
#include "base/Strings.h"
#include "base/testsupport/QtEventLoop.h"
#include "base/testsupport/TestSupport.h"

#include "PaneDockFormFixture.h"
#include "ZipTestArchives.h"
#include "PanePrompter.h"
#include "TestApplication.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTreeView>
#include <QDockWidget>
#include <QMainWindow>
#include <QTabWidget>
#include <QTextDocument>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;

TEST_F(PaneDockFormTest, EnterOpensFilesWithTheDefaultApplication) {
  // A stand-in opener that records what it was asked to open.
  test::WriteTextFile(D("bin/xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + D("opened.log") + "\"\n");
  ASSERT_EQ(::chmod(D("bin/xdg-open").c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  test::TScopedEnvironment env{{{"PATH", D("bin") + ":" + (path ? path : "/usr/bin:/bin")}}};
  ASSERT_TRUE(CreateZipFromPaths({D("dir/readme.txt")}, D("dir/pack.zip")));
  auto pane = MakePane(D("dir"));
  pane->SelectEntryById(D("dir/readme.txt"));
  QTest::keyClick(pane->ListView(), Qt::Key_Return);
  // The log exists as soon as the opener's shell opened it: wait for the whole line.
  ASSERT_TRUE(PumpUntil(
      [&] { return FileExists(D("opened.log")) && EndsWith(test::ReadTextFile(D("opened.log")), "\n"); }));
  EXPECT_EQ(test::ReadTextFile(D("opened.log")), D("dir/readme.txt") + "\n");
  // An archive entry opens as an extracted copy with the same content.
  pane->OpenPath(D("dir/pack.zip"));
  pane->SelectEntryById(D("dir/pack.zip") + "::zip::readme.txt");
  pane->OpenSelectedEntry();
  ASSERT_TRUE(PumpUntil([&] { return Split(test::ReadTextFile(D("opened.log")), '\n').size() >= 3; }));
  const std::string copy = Split(test::ReadTextFile(D("opened.log")), '\n')[1];
  EXPECT_NE(copy, D("dir/readme.txt"));
  EXPECT_EQ(test::ReadTextFile(copy), std::string(2048, 'r'));
  EXPECT_TRUE(Errors.empty());
}

// A password typed into an address in the command box runs with the command
// but is never shown, logged or kept: not by the "cd" forms (an address
// goes where the path box takes it), not in the history, not in the log,
// and a history or log stored before loses it when it comes back.
TEST_F(PaneDockFormTest, APasswordTypedIntoACommandIsNeverShownOrKept) {
  auto pane = MakePane(D("dir"));
  TPanePrompter prompter;
  pane->SetPrompter(&prompter);
  std::vector<std::string> errors;
  pane->OnShowError = [&](const std::string& title, const std::string& text) { errors.push_back(title + ": " + text); };
  const auto run = [&](const std::string& command) {
    pane->CommandEdit()->setEditText(QString::fromStdString(command));
    pane->ExecuteCommand();
    return PumpUntil([&] { return !pane->CommandRunning() && !pane->RemoteLoadInFlight(); });
  };
  const struct {
    std::string Command, Kept;
  } rows[] = {
      {"cd \"nowhere/ftp://u:secretpw@host/x\"", "cd \"nowhere/ftp://u@host/x\""},
      {"echo sftp://u:secretpw@host/x", "echo sftp://u@host/x"},
      {"cd ftp://u:secretpw@nohost.invalid/pub", "cd ftp://u@nohost.invalid/pub"},
      {"echo ssh://git@host/repo.git 'ftp://host;x=a@b'", "echo ssh://git@host/repo.git 'ftp://host;x=a@b'"},
      // A password holding what an address's authority keeps, "@" and quotes typed raw.
      {"echo \"ftp://u:it's@{secretpw@host/x\"", "echo \"ftp://u@host/x\""},
      // No user info by the URL grammar: kept as typed.
      // (Its file goes to the test's folder: the pane shows a server now, so
      // the command runs in the program's working folder.)
      {"echo \"get http://[::1]:30350/f.txt -u ann@x\" > " + D("v6.txt"),
       "echo \"get http://[::1]:30350/f.txt -u ann@x\" > " + D("v6.txt")},
      {"echo see http://example.org:fun and mail a@b.c", "echo see http://example.org:fun and mail a@b.c"},
      {"echo sftp://u:secretpw\\'s@host:22/x", "echo sftp://u@host:22/x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Command);
    ASSERT_TRUE(run(row.Command));
    EXPECT_EQ(pane->CommandHistory().front(), row.Kept);
  }
  EXPECT_EQ(pane->CurrentPath(), "ftp://nohost.invalid/pub");  // where the path box takes it
  EXPECT_NE(std::find(prompter.Asked.begin(), prompter.Asked.end(),
                      "Directory not found: The pane cannot navigate to \"nowhere/ftp://host/x\"."),
            prompter.Asked.end());
  EXPECT_EQ(pane->OutputLogLines()[0], "> echo sftp://u@host/x");
  EXPECT_EQ(pane->OutputLogLines()[4], "sftp://u@host/x");  // what the command printed
  pane->SetCommandHistory({"curl ftp://u:secretpw@host/f", "ls"});
  pane->SetOutputLogLines({"> curl ftp://u:secretpw@host/f"});
  EXPECT_EQ(pane->CommandHistory(), (TStringArray{"curl ftp://u@host/f", "ls"}));
  EXPECT_EQ(pane->OutputLogLines(), TStringArray{"> curl ftp://u@host/f"});
  std::string everything = pane->StatusText().toStdString() + Join(pane->CommandHistory(), "\n") +
                           Join(pane->OutputLogLines(), "\n") + Join(prompter.Asked, "\n") + Join(errors, "\n");
  for (int i = 0; i < pane->CommandEdit()->count(); ++i) everything += pane->CommandEdit()->itemText(i).toStdString();
  EXPECT_EQ(everything.find("secretpw"), std::string::npos) << everything;
}

TEST_F(PaneDockFormTest, CommandLineRunsTheShellAndNavigates) {
  auto pane = MakePane(D("dir"));
  TPanePrompter prompter;
  pane->SetPrompter(&prompter);
  const auto run = [&](const std::string& command) {
    pane->CommandEdit()->setEditText(QString::fromStdString(command));
    pane->ExecuteCommand();
    return PumpUntil([&] { return !pane->CommandRunning(); });
  };
  EXPECT_FALSE(pane->OutputTabVisible());
  ASSERT_TRUE(run("printf 'a\\r\\nb\\n'; pwd; exit 3"));
  EXPECT_EQ(pane->OutputLogLines(),
            (TStringArray{"> printf 'a\\r\\nb\\n'; pwd; exit 3", "", "Working directory: " + D("dir"), "", "a", "b",
                          D("dir"), "", "[exit code 3]"}));
  EXPECT_TRUE(pane->OutputTabVisible());
  // A command that reads its input sees the end at once.
  ASSERT_TRUE(run("cat; echo done"));
  EXPECT_EQ(pane->OutputLogLines().back(), "[exit code 0]");
  EXPECT_EQ(pane->OutputLogLines()[pane->OutputLogLines().size() - 3], "done");

  // A bare shell gets a terminal of its own, started in the pane's folder.
  const std::string terminal = D("fake-terminal");
  test::WriteTextFile(terminal, "#!/bin/sh\n{ pwd; printf '%s\\n' \"$@\"; } > " + D("terminal.log") + ".tmp && mv " +
                                    D("terminal.log") + ".tmp " + D("terminal.log") + "\n");
  ::chmod(terminal.c_str(), 0755);
  {
    test::TScopedEnvironment env{{{"TERMINAL", terminal}, {"SHELL", "/bin/sh"}}};
    ASSERT_TRUE(run("bash"));
  }
  EXPECT_EQ(pane->OutputLogLines().back(), "[launched in a separate console]");
  EXPECT_EQ(pane->CommandEdit()->currentText(), "");
  ASSERT_TRUE(PumpUntil([&] { return FileExists(D("terminal.log")); }));
  EXPECT_EQ(test::ReadTextFile(D("terminal.log")), D("dir") + "\n-e\n/bin/sh\n-c\nbash\n");

  // Navigation forms move the pane and run nothing.
  struct TRow {
    std::string Command, Path, Selected;
  } rows[] = {
      {"cd sub", D("dir/sub"), ""},
      {"cd ..", D("dir"), D("dir/sub")},
      {"cd \"" + D("dir/Other") + "\"", D("dir/Other"), ""},
      {"cd ../readme.txt", D("dir"), D("dir/readme.txt")},
  };
  const std::size_t logged = pane->OutputLogLines().size();
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Command);
    ASSERT_TRUE(run(row.Command));
    EXPECT_EQ(pane->CurrentPath(), row.Path);
    if (!row.Selected.empty()) {
      EXPECT_EQ(pane->SelectedEntryId(), row.Selected);
    }
    EXPECT_EQ(pane->CommandEdit()->currentText(), "");
  }
  ASSERT_TRUE(run("cd nowhere"));
  EXPECT_EQ(prompter.Asked.back(), "Directory not found: The pane cannot navigate to \"nowhere\".");
  EXPECT_EQ(pane->OutputLogLines().size(), logged);
  EXPECT_EQ(pane->CommandHistory().front(), "cd nowhere");
  ASSERT_TRUE(run("cd .."));  // given again: moves to the top, not duplicated
  EXPECT_EQ(std::count(pane->CommandHistory().begin(), pane->CommandHistory().end(), "cd .."), 1);
  EXPECT_EQ(pane->CommandHistory().front(), "cd ..");

  // Names go into the command line quoted for the shell.
  test::WriteTextFile(D("dir/it's here.txt"), "");
  pane->OpenPath(D("dir"));
  pane->SelectEntryById(D("dir/it's here.txt"));
  pane->CommandEdit()->setEditText("cat");
  pane->AppendSelectedEntryToCommand();
  EXPECT_EQ(pane->CommandEdit()->currentText(), "cat 'it'\\''s here.txt'");
  pane->CommandEdit()->setEditText("ls");
  QTest::keyClick(pane->CommandEdit()->lineEdit(), Qt::Key_P, Qt::ControlModifier);
  EXPECT_EQ(pane->CommandEdit()->currentText().toStdString(), "ls " + ShellWord(D("dir")));
  pane->CommandEdit()->setEditText("cat 'it'\\''s here.txt'");
  ASSERT_TRUE(run(pane->CommandEdit()->currentText().toStdString() + " && echo quoted-ok"));
  EXPECT_EQ(pane->OutputLogLines()[pane->OutputLogLines().size() - 3], "quoted-ok");

  // The log keeps the newest lines up to the limit; clearing hides the tab.
  TTarvonAppSettings settings;
  settings.ShellOutputLineLimit = 3;
  pane->ConfigureAppSettings(settings);
  for (const char* line : {"1", "2", "3", "4", "5"}) pane->AppendOutputLogLine(line);
  EXPECT_EQ(pane->OutputLogLines(), (TStringArray{"3", "4", "5"}));
  pane->ClearOutputLog();
  EXPECT_FALSE(pane->OutputTabVisible());
  EXPECT_TRUE(Errors.empty());
}

// A command's output costs the window what it shows, whatever its shape:
// many short lines, lines of 100 KB, a line of 1, 10 or 50 MB that many reads
// bring, bytes that are not UTF-8 or cut mid-character, no final line end,
// lines ended by CR alone, passwords in addresses among them. The memo is
// given each kept line once and no more of a long line than it keeps (the
// characters added to its document count the work of its layout), and it
// shows exactly the log, its newest lines up to the limits.
TEST_F(PaneDockFormTest, CommandOutputOfAnyShapeIsTakenInProportionToItsSize) {
  auto pane = MakePane(D("dir"));
  TTarvonAppSettings settings;
  settings.ShellOutputLineLimit = 500;
  pane->ConfigureAppSettings(settings);
  const std::string cut = "\u2026 ";
  const std::size_t kept = kOutputLineKeptBytes, oneLine = 2 * kept;  // what one long line may add, at most
  const auto repeated = [](const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
  };
  const struct {
    std::string Command, Last;
    std::size_t MostAdded;  // characters the memo is given, the pane's own lines too
  } rows[] = {
      {"seq 1 60000", "60000", 348894 + 1000},
      {"for i in 1 2 3 4 5 6 7 8; do head -c 100000 /dev/zero | tr '\\0' a; echo; done",
       std::string(kept, 'a') + cut + "34464 bytes more", 8 * (kept + 64) + 1000},
      // More than the log's bytes: the memo drops the oldest with the log.
      {"for i in $(seq 1 20); do head -c 100000 /dev/zero | tr '\\0' c; echo; done",
       std::string(kept, 'c') + cut + "34464 bytes more", 20 * (kept + 64) + 1000},
      {"head -c 4000000 /dev/zero | tr '\\0' b; printf 'ftp://u:pw@h\\n'",
       std::string(kept, 'b') + cut + "3934476 bytes more", oneLine},
      {"seq 1 3000 | sed 's|.*|ftp://u:pw&@h/&|'", "ftp://u@h/3000", 3 * 3000 * 20},
      {"head -c 1000000 /dev/zero | tr '\\0' y; echo", std::string(kept, 'y') + cut + "934464 bytes more", oneLine},
      {"head -c 10000000 /dev/zero | tr '\\0' y; echo", std::string(kept, 'y') + cut + "9934464 bytes more", oneLine},
      {"head -c 50000000 /dev/zero | tr '\\0' y; echo", std::string(kept, 'y') + cut + "49934464 bytes more", oneLine},
      {"seq 1 100000 | gzip -1 -n; echo", "", 211686 + 1000},
      {"head -c 100000 /dev/zero | tr '\\0' '\\342'; echo",
       repeated("\ufffd", kept) + cut + "34464 bytes more", oneLine},
      {"yes \u20ac | head -n 40000 | tr -d '\\n'; echo", repeated("\u20ac", 21845) + cut + "54465 bytes more", oneLine},
      {"head -c 3000000 /dev/zero | tr '\\0' z", std::string(kept, 'z') + cut + "2934464 bytes more", oneLine},
      {"seq 1 50000 | tr '\\n' '\\r'", "50000", 288894 + 1000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Command);
    pane->ClearOutputLog();
    pane->CommandEdit()->setEditText(QString::fromStdString(row.Command));
    std::size_t added = 0, appends = 0;
    const QMetaObject::Connection watch = QObject::connect(
        pane->OutputMemo()->document(), &QTextDocument::contentsChange, [&](int, int, int charsAdded) {
          added += static_cast<std::size_t>(charsAdded);
          appends += charsAdded > 0;
        });
    pane->ExecuteCommand();
    ASSERT_TRUE(PumpUntil([&] { return !pane->CommandRunning(); }));
    QObject::disconnect(watch);
    EXPECT_LE(added, row.MostAdded) << appends << " appends";
    const TStringArray& log = pane->OutputLogLines();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.back(), "[exit code 0]");
    if (!row.Last.empty()) EXPECT_EQ(log[log.size() - 3], row.Last);
    EXPECT_LE(log.size(), 500u);
    std::size_t bytes = 0;
    for (const std::string& line : log) {
      EXPECT_LE(line.size(), kOutputLogLineMostBytes);
      bytes += line.size() + 1;
    }
    EXPECT_LE(bytes, kOutputLogBytes);
    EXPECT_EQ(pane->OutputMemo()->document()->blockCount(), static_cast<int>(log.size()));
    EXPECT_EQ(pane->OutputMemo()->toPlainText().toStdString(), Join(log, "\n"));
    EXPECT_EQ(Join(log, "\n").find(":pw"), std::string::npos);
  }
}

// After a run the box still shows the command, selected: what the list routes
// into the box next starts a new command, never a changed old one that Enter
// would then run; an edit of the old command is extended as typed.
TEST_F(PaneDockFormTest, InputRoutedAfterARunStartsANewCommand) {
  test::WriteTextFile(D("dir/picked.txt"), "");
  auto pane = MakePane(D("dir"));
  QTreeView* list = pane->ListView();
  QLineEdit* box = pane->CommandEdit()->lineEdit();
  struct TRow {
    const char* Name;
    std::function<void()> Route;
    bool EditFirst;
    std::string Expected;
  } rows[] = {
      {"letters", [&] { QTest::keyClick(list, Qt::Key_A); QTest::keyClicks(box, "bc"); }, false, "abc"},
      {"append name", [&] { QTest::keyClick(list, Qt::Key_Return, Qt::ControlModifier); }, false, "picked.txt"},
      {"append path", [&] { QTest::keyClick(box, Qt::Key_P, Qt::ControlModifier); }, false, ShellWord(D("dir"))},
      {"letters after an edit", [&] { QTest::keyClicks(list, "x"); }, true, "echo first!x"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    pane->OpenPath(D("dir"));
    pane->SelectEntryById(D("dir/picked.txt"));
    pane->CommandEdit()->setEditText("echo first");
    pane->ExecuteCommand();
    ASSERT_TRUE(PumpUntil([&] { return !pane->CommandRunning(); }));
    EXPECT_EQ(pane->CommandEdit()->currentText(), "echo first");
    if (row.EditFirst) {
      box->setFocus();
      box->end(false);
      QTest::keyClick(box, Qt::Key_Exclam, Qt::ShiftModifier);
    }
    list->setFocus();
    row.Route();
    EXPECT_EQ(pane->CommandEdit()->currentText().toStdString(), row.Expected);
    EXPECT_EQ(pane->CommandHistory().front(), "echo first");
  }
  // Enter in the box runs only what was routed into it.
  pane->CommandEdit()->setEditText("echo first");
  pane->ExecuteCommand();
  ASSERT_TRUE(PumpUntil([&] { return !pane->CommandRunning(); }));
  list->setFocus();
  QTest::keyClick(list, Qt::Key_S);
  QTest::keyClick(box, Qt::Key_Return);
  ASSERT_TRUE(PumpUntil([&] { return !pane->CommandRunning(); }));
  EXPECT_EQ(pane->CommandHistory().front(), "s");
  EXPECT_TRUE(Errors.empty());
}

// Under a person's shell that does not read sh's quotes (fish, where "\\'"
// is an escape inside single quotes), an inserted name is still one word:
// the line runs through /bin/sh, for which the name was quoted.
TEST_F(PaneDockFormTest, AnInsertedNameStaysOneWordUnderAShellOfOtherQuotes) {
  const std::string fish = FindExecutableOnPath("fish");
  ASSERT_FALSE(fish.empty()) << "fish is not installed (scripts/packages.sh)";
  test::TScopedEnvironment env{"SHELL", fish};
  const std::string names[] = {"\\'; touch PWN; #", "it's", "a\\b \"c\" $(touch PWN2)", "line\nbreak"};
  auto pane = MakePane(D("dir"));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    test::WriteTextFile(D("dir/") + name, "");
    pane->OpenPath(D("dir"));
    pane->SelectEntryById(D("dir/") + name);
    pane->CommandEdit()->setEditText("ls -d");
    pane->AppendSelectedEntryToCommand();
    pane->ExecuteCommand();
    ASSERT_TRUE(PumpUntil([&] { return !pane->CommandRunning(); }));
    const TStringArray& log = pane->OutputLogLines();
    EXPECT_EQ(log.back(), "[exit code 0]");
    EXPECT_FALSE(PathExists(D("dir/PWN")));
    EXPECT_FALSE(PathExists(D("dir/PWN2")));
  }
  EXPECT_TRUE(Errors.empty());
}

// Each name inserted into the command line reaches the command as its own
// bytes, as one word, never as an option; the box adds nothing of its own;
// and the line runs in a folder whose name is not UTF-8.
TEST_F(PaneDockFormTest, InsertedNamesReachTheCommandByteForByte) {
  ASSERT_EQ(::mkdir(D("dir/victim").c_str(), 0755), 0);
  test::WriteTextFile(D("dir/victim/keep.txt"), "keep");
  auto pane = MakePane(D("dir"));
  const auto run = [&] {
    pane->ExecuteCommand();
    return PumpUntil([&] { return !pane->CommandRunning(); });
  };
  const std::string names[] = {"-rf", "caf\xe9.txt", "line\nbreak", std::string(255, 'L'), "back\\slash.txt",
                               "it's $HOME", "-", "--help"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    test::WriteTextFile(D("dir/") + name, "bytes of " + name);
    pane->OpenPath(D("dir"));
    // "rm victim <name>": the folder is no option's victim, the file goes.
    pane->CommandEdit()->setEditText("rm victim");
    pane->SelectEntryById(D("dir/") + name);
    pane->AppendSelectedEntryToCommand();
    ASSERT_TRUE(run());
    EXPECT_EQ(test::ReadTextFile(D("dir/victim/keep.txt")), "keep");
    EXPECT_FALSE(PathExists(D("dir/") + name));
    // "cp <name> copied": the copy holds the file's bytes, so the name named it.
    test::WriteTextFile(D("dir/") + name, "bytes of " + name);
    pane->OpenPath(D("dir"));
    pane->CommandEdit()->setEditText("cp");
    pane->SelectEntryById(D("dir/") + name);
    pane->AppendSelectedEntryToCommand();
    pane->CommandEdit()->setEditText(pane->CommandEdit()->currentText() + " copied");
    ASSERT_TRUE(run());
    EXPECT_EQ(test::ReadTextFile(D("dir/copied")), "bytes of " + name);
    ::unlink(D("dir/copied").c_str());
  }

  // Typing after a run shows what was typed, nothing of the history.
  pane->CommandEdit()->setEditText("cat 'back\\slash.txt' victim/keep.txt");
  ASSERT_TRUE(run());
  pane->CommandEdit()->setEditText("");
  pane->CommandEdit()->setFocus();
  QTest::keyClicks(pane->CommandEdit()->lineEdit(), "ca");
  EXPECT_EQ(pane->CommandEdit()->currentText(), "ca");
  EXPECT_FALSE(pane->CommandEdit()->lineEdit()->hasSelectedText());
  QTest::keyClicks(pane->CommandEdit()->lineEdit(), "t");
  EXPECT_EQ(pane->CommandEdit()->currentText(), "cat");

  // A folder whose name is not UTF-8 is the command's working folder.
  const std::string odd = D("dir/caf\xe9");
  ASSERT_EQ(::mkdir(odd.c_str(), 0755), 0);
  pane->OpenPath(odd);
  ASSERT_EQ(pane->CurrentPath(), odd);
  pane->CommandEdit()->setEditText("pwd > here.txt");
  ASSERT_TRUE(run());
  EXPECT_EQ(pane->OutputLogLines().back(), "[exit code 0]");
  EXPECT_EQ(test::ReadTextFile(odd + "/here.txt"), odd + "\n");
  pane->CommandEdit()->setEditText("cat");
  pane->AppendCurrentPathToCommand();
  pane->CommandEdit()->setEditText(pane->CommandEdit()->currentText() +
                                   QString::fromStdString("/here.txt > " + D("dir/path.txt")));
  ASSERT_TRUE(run());
  EXPECT_EQ(test::ReadTextFile(D("dir/path.txt")), odd + "\n");
  EXPECT_TRUE(Errors.empty());
}

TEST_F(PaneDockFormTest, ViewAndEditStartTheirPrograms) {
  // Stand-ins for the viewer and the editor that record their arguments
  // and what the files held.
  for (const char* name : {"Pagelume", "editor"}) {
    test::WriteTextFile(D(std::string("bin/") + name), "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" +
                                                           D(std::string(name) + ".log") + "\"\ncat \"$@\" > \"" +
                                                           D(std::string(name) + ".content") + "\"\n");
    ASSERT_EQ(::chmod(D(std::string("bin/") + name).c_str(), 0755), 0);
  }
  const char* path = std::getenv("PATH");
  test::TScopedEnvironment env{{{"PATH", D("bin") + ":" + (path ? path : "/usr/bin:/bin")}}};
  ASSERT_TRUE(CreateZipFromPaths({D("dir/php.ini")}, D("dir/pack.zip")));
  auto pane = MakePane(D("dir"));
  TPanePrompter prompter;
  pane->SetPrompter(&prompter);
  TTarvonAppSettings settings;
  StoreEditorAssociation(settings, "x.txt", D("bin/editor"));
  pane->ConfigureAppSettings(settings);
  // Whole lines only: a stand-in may have made its log and not yet written to it.
  const auto logged = [&](const char* name) {
    std::string text = FileExists(D(name)) ? test::ReadTextFile(D(name)) : "";
    const std::size_t end = text.rfind('\n');
    text.erase(end == std::string::npos ? 0 : end);
    return text.empty() ? TStringArray{} : Split(text, '\n');
  };

  pane->SelectAllEntries();  // folders are left out
  QTest::keyClick(pane->ListView(), Qt::Key_F3);
  ASSERT_TRUE(PumpUntil([&] { return logged("Pagelume.log").size() >= 4; }));
  EXPECT_EQ(logged("Pagelume.log"), (TStringArray{D("dir/.gitignore"), D("dir/index.php"), D("dir/php.ini"),
                                                  D("dir/readme.txt")}));
  pane->OpenPath(D("dir/pack.zip"));
  pane->SelectEntryById(D("dir/pack.zip") + "::zip::php.ini");
  pane->ViewSelectedEntries();
  ASSERT_TRUE(PumpUntil([&] { return logged("Pagelume.log").size() >= 5; }));
  // The extracted copy goes once the viewer has exited.
  const std::string extraction = TempArchiveRootForExtractedPath(logged("Pagelume.log").back());
  ASSERT_FALSE(extraction.empty());
  EXPECT_TRUE(PumpUntil([&] { return !DirectoryExists(extraction); }));
  EXPECT_EQ(test::ReadTextFile(D("Pagelume.content")), "x=1");

  pane->OpenPath(D("dir"));
  pane->SelectEntryById(D("dir/sub"));
  pane->EditSelectedEntries();
  EXPECT_EQ(prompter.Asked.back(), "Edit unavailable: Folders and ZIP entries cannot be opened for editing here.");
  pane->SelectEntryById(D("dir/readme.txt"));
  QTest::keyClick(pane->ListView(), Qt::Key_F4);
  ASSERT_TRUE(PumpUntil([&] { return !logged("editor.log").empty(); }));
  EXPECT_EQ(logged("editor.log"), TStringArray{D("dir/readme.txt")});
  EXPECT_TRUE(Errors.empty());
}

// A refused archive entry is a row of its own: its whole stored name, no
// extension, "refused" for a size and why as its tip; opening, viewing and
// editing it say that it is refused, by name, and extract nothing; the
// viewer still gets the rest of the selection.
TEST_F(PaneDockFormTest, RefusedArchiveEntriesAreShownAndEveryDoorSaysSo) {
  test::WriteTextFile(D("bin/Pagelume"), "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + D("Pagelume.log") + "\"\n");
  ASSERT_EQ(::chmod(D("bin/Pagelume").c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  test::TScopedEnvironment env{{{"PATH", D("bin") + ":" + (path ? path : "/usr/bin:/bin")}}};
  ziptest::WriteUnixArchive(D("dir/evil.zip"), {{"../../escape.txt", "evil", 0100644},
                                                {"/abs.txt", "evil", 0100644},
                                                {"ok.txt", "ok", 0100644}});
  auto pane = MakePane(D("dir/evil.zip"));
  TPanePrompter prompter;
  pane->SetPrompter(&prompter);
  const std::string refusedPath = D("dir/evil.zip") + "::zip::../../escape.txt";
  const std::string told = "The ZIP entry \"../../escape.txt\" in " + D("dir/evil.zip") +
                           " is refused: its name leads out of the folder it would be extracted into, so nothing is "
                           "extracted from it.";
  QAbstractItemModel* model = pane->ListView()->model();
  int row = -1;
  for (int i = 0; i < model->rowCount(); ++i)
    if (model->data(model->index(i, 0)).toString() == "../../escape.txt") row = i;
  ASSERT_GE(row, 0);
  EXPECT_EQ(model->data(model->index(row, 1)).toString(), "");
  EXPECT_EQ(model->data(model->index(row, 2)).toString(), "refused");
  EXPECT_TRUE(model->data(model->index(row, 0), Qt::ToolTipRole).toString().startsWith("Refused: "));

  const TFileEntry* refused = nullptr;
  for (const TFileEntry& entry : pane->Entries())
    if (entry.FullPath == refusedPath) refused = &entry;
  ASSERT_NE(refused, nullptr);
  pane->ExecuteEntry(*refused);
  EXPECT_EQ(Errors, std::vector<std::string>{"Open failed: " + told});
  Errors.clear();
  pane->SelectEntryById(refusedPath);
  pane->EditSelectedEntries();
  EXPECT_EQ(Errors, std::vector<std::string>{"Edit unavailable: The ZIP entry could not be extracted to a temporary file.\n" + told});
  pane->SelectAllEntries();
  pane->ViewSelectedEntries();
  EXPECT_EQ(prompter.Asked.back(), "View refused: " + told + "\n" + ReplaceAll(told, "../../escape.txt", "/abs.txt"));
  ASSERT_TRUE(PumpUntil([&] { return FileExists(D("Pagelume.log")) && test::ReadTextFile(D("Pagelume.log")).find('\n') != std::string::npos; }));
  const std::string viewed = test::ReadTextFile(D("Pagelume.log"));
  EXPECT_EQ(ExtractFileName(Trim(viewed)), "ok.txt") << viewed;
  for (const char* name : {"escape.txt", "abs.txt"}) {
    EXPECT_FALSE(PathExists(FDir / name)) << name;
    EXPECT_FALSE(PathExists(D(std::string("dir/") + name))) << name;
  }
}

TEST_F(PaneDockFormTest, ADockedPaneShowsItsTabsWholeBelowItsTitleBar) {
  // As the main window hosts a pane: its path bar is the dock's title bar.
  QMainWindow window;
  auto* dock = new QDockWidget(&window);
  TPaneDockForm* pane = MakePane(D("dir")).release();
  dock->setWidget(pane);
  dock->setTitleBarWidget(pane->HeaderWidget());
  window.addDockWidget(Qt::LeftDockWidgetArea, dock);
  window.resize(700, 500);
  window.show();
  pane->CommandEdit()->setEditText("true");
  pane->ExecuteCommand();
  ASSERT_TRUE(PumpUntil([&] { return !pane->CommandRunning(); }));
  PumpFor(50);
  auto* tabs = pane->findChild<QTabWidget*>();
  ASSERT_TRUE(tabs && tabs->tabBar()->isVisible());
  const int titleBottom = pane->HeaderWidget()->mapTo(&window, QPoint(0, pane->HeaderWidget()->height())).y();
  EXPECT_GE(tabs->tabBar()->mapTo(&window, QPoint(0, 0)).y(), titleBottom);
  EXPECT_GE(tabs->tabBar()->height(), tabs->tabBar()->sizeHint().height());
}

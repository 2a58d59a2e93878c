// The pane's command line and its output: "cd" forms move the pane, other
// commands run through the shell in the pane's folder with their output in
// the "Output" tab; and which of the pane's tabs show.
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/QtText.h"
#include "tarvon3/panes/CommandOutputLines.h"
#include "tarvon3/panes/PaneVersionsTab.h"

#include "base/AddressPasswords.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/ProcessTree.h"
#include "base/ShellWords.h"
#include "base/Strings.h"
#include "tarvon3/dialogs/FileOperationDialogs.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/panes/PaneLocationKinds.h"
#include "tarvon3/panes/TarvonCommandExecution.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <memory>
#include <unistd.h>

namespace tarvon::t3 {

namespace {


}  // namespace

// Command line -------------------------------------------------------------------

void TPaneDockForm::ExecuteCommand() {
  const std::string command = Trim(FCommandEdit->currentText().toStdString());
  if (command.empty()) return;
  // The command runs as typed; what is shown, logged or kept of it never
  // holds the password of an address in it (AddCommandToHistory and
  // AppendOutputLogLine hide it).
  AddCommandToHistory(command);
  if (TryHandleChangeDirectoryCommand(command)) {
    FCommandEdit->clear();
    FCommandEdit->setEditText("");
    FPageControl->setCurrentWidget(FBrowserPanel);
    return;
  }
  std::string folder = CurrentPath();
  if (TLocation::Parse(folder).IsDrives() || !DirectoryExists(folder)) folder = ExpandFileName(".");
  for (const std::string& line : {"> " + command, std::string(), "Working directory: " + folder, std::string()})
    AppendOutputLogLine(line);
  FPageControl->setCurrentWidget(FOutputTab);
  const bool interactive = CommandNeedsConsole(command, folder);
  const TCommandProcess setup = ConfigureCommandProcess(command, folder, interactive);
  if (interactive) {
    // A terminal of its own, which the pane neither waits for nor watches.
    try {
      if (setup.Program.empty())
        throw EError("No terminal program was found (set TERMINAL or install x-terminal-emulator).");
      StartDetachedProcess(setup.Program, setup.Arguments, setup.WorkingDirectory);
    } catch (const std::exception& e) {
      AppendOutputLogLine(std::string("[unable to launch: ") + e.what() + "]");
      return;
    }
    AppendOutputLogLine("[launched in a separate console]");
    FCommandEdit->clear();
    FCommandEdit->setEditText("");
    return;
  }
  auto* process = new QProcess(this);
  process->setProgram(Q(setup.Program));
  QStringList arguments;
  for (const std::string& argument : setup.Arguments) arguments << Q(argument);
  process->setArguments(arguments);
  // The folder's name is bytes that a QString may not carry: the child
  // enters it by those bytes before the shell starts. Its output has nowhere
  // to go once the window is gone: it ends with the program.
  const std::string workingDirectory = setup.WorkingDirectory;
  const TTreeLockForStart treeLockForStart;
  process->setChildProcessModifier([workingDirectory, parent = ::getpid(), treeLock = treeLockForStart.Fd()] {
    TieChildToParent(parent, treeLock);
    if (::chdir(workingDirectory.c_str()) != 0) {
      static const char message[] = "chdir: cannot enter the pane's folder\n";
      (void)!::write(STDERR_FILENO, message, sizeof message - 1);
      ::_exit(127);
    }
  });
  process->setProcessChannelMode(QProcess::MergedChannels);
  auto output = std::make_shared<TCommandOutputLines>();
  const auto drain = [this, process, output](bool flush) {
    const QByteArray bytes = process->readAll();
    TStringArray lines;
    output->Take(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), lines);
    if (flush) output->Finish(lines);
    // Of many lines in one read, those the log keeps are looked at; one
    // read's lines reach the log and the memo at once.
    const std::size_t kept = std::min(lines.size(), static_cast<std::size_t>(std::max(0, FAppSettings.ShellOutputLineLimit)));
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kept));
    AppendOutputLogLines(lines);
  };
  connect(process, &QProcess::readyReadStandardOutput, this, [this, drain] { Guarded([&] { drain(false); }); });
  connect(process, &QProcess::finished, this, [this, process, drain](int exitCode, QProcess::ExitStatus status) {
    Guarded([&] {
      drain(true);
      AppendOutputLogLine("");
      AppendOutputLogLine(status == QProcess::CrashExit ? "[terminated by a signal]"
                                                        : "[exit code " + std::to_string(exitCode) + "]");
    });
    --FRunningCommands;
    process->deleteLater();
  });
  connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    Guarded([&] { AppendOutputLogLine("[unable to launch: " + process->errorString().toStdString() + "]"); });
    --FRunningCommands;
    process->deleteLater();
  });
  // The command stays in the box to be read again, but selected: a letter
  // routed from the list then starts a new command instead of changing this
  // one into another that Enter would run (it is still in the history).
  FLastRunCommand = Q(command);
  FCommandEdit->lineEdit()->selectAll();
  ++FRunningCommands;
  process->start();
  // Nobody types into a pane command: a command reading its input sees the
  // end at once instead of waiting for ever.
  process->closeWriteChannel();
}

bool TPaneDockForm::TryHandleChangeDirectoryCommand(const std::string& commandText) {
  const std::string text = Trim(commandText);
  if (text.size() < 2 || (text[0] != 'c' && text[0] != 'C') || (text[1] != 'd' && text[1] != 'D')) return false;
  if (text.size() > 2 && text[2] != ' ' && text[2] != '\t') return false;
  std::string argument = Trim(text.substr(2));
  if (argument.size() > 1 && ((argument.front() == '"' && argument.back() == '"') ||
                              (argument.front() == '\'' && argument.back() == '\'')))
    argument = argument.substr(1, argument.size() - 2);
  // An address goes where the path box takes it, without its user info.
  if (TLocation::Parse(argument).IsRemote()) {
    NavigateToPath(argument);
    return true;
  }
  const std::string current = CurrentPath();
  const TLocation shown = TLocation::Parse(current);
  if (argument.empty()) {
    if (!shown.IsDrives()) FPathEdit->setText(Q(current));
    return true;
  }
  if (argument == "..") {
    NavigateUpAndSelectCurrent();
    return true;
  }
  std::string base = shown.IsArchive() ? ExtractFileDir(shown.ArchiveFile()) : current;
  if (shown.IsDrives() || !IsLocalLocation(base)) base = ExpandFileName(".");
  std::string target = argument;
  if (argument == "~" || argument.rfind("~/", 0) == 0) target = QDir::homePath().toStdString() + argument.substr(1);
  else if (argument.front() != '/') target = (base == "/" ? "" : base) + "/" + argument;
  target = NormalizeDirectoryPath(ExpandFileName(target));
  const TLocation typed = TLocation::Parse(target);
  if (DirectoryExists(target) || typed.HasArchiveMarker() || (typed.NamesZipFile() && FileExists(target))) {
    NavigateToPath(target);
  } else if (FileExists(target)) {
    NavigateToPath(ExtractFileDir(target));
    SelectEntryById(target);
  } else {
    FPrompter->ShowInformation("Directory not found",
                               "The pane cannot navigate to \"" + TextWithAddressUserInfoHidden(argument) + "\".");
  }
  return true;
}

void TPaneDockForm::AddCommandToHistory(const std::string& commandText) {
  const std::string command = TextWithoutAddressPasswords(Trim(commandText));
  TStringArray history{command};
  for (const std::string& old : FCommandHistory)
    if (history.size() < 50 && old != command) history.push_back(old);  // Linux commands differ by case
  FCommandHistory = history;
  const QSignalBlocker block(FCommandEdit);
  FCommandEdit->clear();
  for (const std::string& entry : FCommandHistory) FCommandEdit->addItem(Q(entry));
  FCommandEdit->setEditText(Q(command));
}

void TPaneDockForm::SetCommandHistory(const TStringArray& commands) {
  FCommandHistory.clear();
  for (const std::string& command : commands) {
    // A history stored before passwords were hidden loses them here.
    const std::string trimmed = TextWithoutAddressPasswords(Trim(command));
    if (FCommandHistory.size() >= 50) break;
    if (!trimmed.empty() && std::find(FCommandHistory.begin(), FCommandHistory.end(), trimmed) == FCommandHistory.end())
      FCommandHistory.push_back(trimmed);
  }
  const QSignalBlocker block(FCommandEdit);
  const QString typed = FCommandEdit->currentText();
  FCommandEdit->clear();
  for (const std::string& entry : FCommandHistory) FCommandEdit->addItem(Q(entry));
  FCommandEdit->setEditText(typed);
}

void TPaneDockForm::SetOutputLogLines(const TStringArray& lines) {
  // A log stored before lines were cut may hold a line of megabytes: it is
  // cut before anything else reads it.
  const std::size_t limit = static_cast<std::size_t>(std::max(0, FAppSettings.ShellOutputLineLimit));
  FOutputLogLines.clear();
  for (auto line = lines.end() - static_cast<std::ptrdiff_t>(std::min(lines.size(), limit)); line != lines.end(); ++line)
    FOutputLogLines.push_back(TextWithoutAddressPasswords(LimitOutputLogLine(*line)));
  ApplyOutputLogLimit();
  RefreshOutputMemoFromLog();
}

void TPaneDockForm::ApplyOutputLogLimit() {
  const int limit = FAppSettings.ShellOutputLineLimit;
  if (limit <= 0) FOutputLogLines.clear();
  else if (FOutputLogLines.size() > static_cast<std::size_t>(limit))
    FOutputLogLines.erase(FOutputLogLines.begin(), FOutputLogLines.end() - limit);
  LimitOutputLog(FOutputLogLines);
}

void TPaneDockForm::AppendOutputLogLine(const std::string& line) { AppendOutputLogLines({line}); }

void TPaneDockForm::AppendOutputLogLines(const TStringArray& lines) {
  if (lines.empty()) return;
  const bool wasEmpty = FOutputLogLines.empty();
  TStringArray kept;
  kept.reserve(lines.size());
  for (const std::string& line : lines) kept.push_back(TextWithoutAddressPasswords(LimitOutputLogLine(line)));
  FOutputLogLines.insert(FOutputLogLines.end(), kept.begin(), kept.end());
  ApplyOutputLogLimit();
  // The memo shows the log already: the new lines are added to it, and the
  // memo drops its oldest as the log does (its block limit is the log's
  // line limit; the log's byte limit drops them here), so a command's
  // output costs what it adds, never the whole log again per line.
  const int limit = FAppSettings.ShellOutputLineLimit;
  if (wasEmpty || limit <= 0 || FOutputMemo->maximumBlockCount() != limit) {
    RefreshOutputMemoFromLog();
    return;
  }
  const std::size_t shown = std::min(kept.size(), FOutputLogLines.size());
  FOutputMemo->appendPlainText(
      Q(Join(TStringArray(kept.end() - static_cast<std::ptrdiff_t>(shown), kept.end()), "\n")));
  const int extra = FOutputMemo->document()->blockCount() - static_cast<int>(FOutputLogLines.size());
  if (extra > 0) {
    QTextCursor oldest(FOutputMemo->document());
    oldest.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, extra);
    oldest.removeSelectedText();
  }
  UpdateOptionalTabsVisibility();
  FOutputMemo->moveCursor(QTextCursor::End);
}

void TPaneDockForm::ClearOutputLog() {
  FOutputLogLines.clear();
  RefreshOutputMemoFromLog();
}

void TPaneDockForm::RefreshOutputMemoFromLog() {
  UpdateOptionalTabsVisibility();
  const int limit = FAppSettings.ShellOutputLineLimit;
  FOutputMemo->setMaximumBlockCount(limit > 0 ? limit : 0);
  FOutputMemo->setPlainText(Q(Join(FOutputLogLines, "\n")));
  FOutputMemo->moveCursor(QTextCursor::End);
}

bool TPaneDockForm::OutputTabVisible() const { return FPageControl->isTabVisible(FPageControl->indexOf(FOutputTab)); }

void TPaneDockForm::SetOutputTabVisible(bool visible) {
  if (!visible && FPageControl->currentWidget() == FOutputTab) FPageControl->setCurrentWidget(FBrowserPanel);
  FPageControl->setTabVisible(FPageControl->indexOf(FOutputTab), visible);
  UpdateTabBar();
}

void TPaneDockForm::UpdateTabBar() {
  // A lone tab is not worth a tab bar.
  FPageControl->tabBar()->setVisible(OutputTabVisible() || VersionTabVisible());
}

bool TPaneDockForm::VersionTabVisible() const {
  return FVersionTab && FPageControl->isTabVisible(FPageControl->indexOf(FVersionTab));
}

void TPaneDockForm::SetVersionTabVisible(bool visible) {
  if (!FVersionTab) return;
  if (!visible && FPageControl->currentWidget() == FVersionTab) FPageControl->setCurrentWidget(FBrowserPanel);
  FPageControl->setTabVisible(FPageControl->indexOf(FVersionTab), visible);
  UpdateTabBar();
}

void TPaneDockForm::UpdateOptionalTabsVisibility() {
  SetOutputTabVisible(!FOutputLogLines.empty());
  if (FVersionTab && FPageControl->currentWidget() != FVersionTab) SetVersionTabVisible(false);
}

void TPaneDockForm::ActivateTab(QWidget* tab) { FPageControl->setCurrentWidget(tab ? tab : FBrowserPanel); }

void TPaneDockForm::ShowEmbeddedVersionHistory() {
  SetVersionTabVisible(true);
  {
    // The loads below are the ones a person's switch to the tab would start.
    const QSignalBlocker quiet(FPageControl);
    FPageControl->setCurrentWidget(FVersionTab);
  }
  FVersionTab->RefreshEmbeddedVersionHistory();
  FVersionTab->RefreshEmbeddedVersionRuntime(true);
}

void TPaneDockForm::HandlePageControlChange() {
  if (!FVersionTab) return;  // tabs still being built
  FVersionTab->HandleTabActivation(FPageControl->currentWidget() == FVersionTab);
  UpdateOptionalTabsVisibility();
}

void TPaneDockForm::AppendSelectedEntryToCommand() {
  const TFileEntryArray selected = GetSelectedEntries();
  if (selected.empty() || selected.front().Name.empty()) return;
  InsertIntoCommand(ShellWordForName(selected.front().Name));
}

void TPaneDockForm::AppendCurrentPathToCommand() {
  // The folder's name as it was read: "dir " is not its twin "dir".
  const std::string path = CurrentPath();
  if (!path.empty()) InsertIntoCommand(ShellWord(path));
}

QString TPaneDockForm::CommandTextToExtend() const {
  const QString text = FCommandEdit->currentText();
  return !FLastRunCommand.isEmpty() && text == FLastRunCommand ? QString() : text;
}

void TPaneDockForm::InsertIntoCommand(const std::string& text) {
  std::string command = CommandTextToExtend().toStdString();
  FLastRunCommand.clear();
  if (!command.empty() && static_cast<unsigned char>(command.back()) > ' ') command += ' ';
  command += text;
  FCommandEdit->setEditText(Q(command));
  FCommandEdit->lineEdit()->setCursorPosition(static_cast<int>(FCommandEdit->currentText().size()));
  FCommandEdit->setFocus();
}

}  // namespace tarvon::t3

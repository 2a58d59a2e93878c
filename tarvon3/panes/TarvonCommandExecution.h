#pragma once
#include <string>

#include "tarvon3/workspace/WorkspaceModel.h"

// How a pane's command line runs a command: whether it needs a console of
// its own (a terminal window the person can type into) or runs piped into
// the pane's output log, and the process that runs it.
//
// The analysis follows the POSIX shell: "&", "|", ";" and line ends outside
// quotes separate commands, a backslash takes the next character literally
// (not inside single quotes), single and double quotes group; words of the
// grammar ("if", "then", "do", "while", "{", a function's "name()", a case
// pattern) and NAME=value in front of a command are passed over. A command
// line needs a console when it starts with the prefix "console:" (any
// letter case), or when one of its commands is:
// - a shell (sh, bash, zsh, dash, ksh, mksh, ash, yash, fish, tcsh) without a
//   command to run ("-c" and the first word that is no option, or a script),
//   or with "-i" or "-s" (kept reading); options' own values ("-o pipefail")
//   are no script;
// - the builtin "read" or "select", which wait for typed input;
// - a shell script (found in the working folder, then on PATH) one of whose
//   commands needs a console, or a script that cannot be read;
// - any of the above behind a program that runs the command after its own
//   options: exec, command, builtin, nohup, time, env, sudo, doas, timeout,
//   nice, ionice, stdbuf, setsid, chrt ("sudo -i" and "sudo -s" alone start
//   a shell), or behind "." or "source".
// Every function here is pure apart from reading scripts and PATH; any thread.
namespace tarvon::t3 {

inline constexpr const char* kConsoleCommandPrefix = "console:";

// Removes the first token from text (leading blanks skipped; a token ends at
// a space or tab outside quotes; quotes and the backslash of an escaped
// character are not part of it) together with the blanks after it.
std::string TakeToken(std::string& text);
// The shell script a command name starts: name itself when it holds a "/"
// (relative to the working folder), else name in the working folder, then in
// every absolute PATH entry (split at ":"). The first existing file decides:
// its path when it is a shell script (a "#!" line naming one of the shells,
// directly or through env, or no "#!" line and the extension ".sh"), else
// empty. Nothing found gives empty.
std::string ResolveBatch(const std::string& name, const std::string& workingDirectory);
// The analysis above without the line's prefix; depth counts nested scripts
// and command parts, and above 12 the answer is false.
bool NeedsConsole(const std::string& command, const std::string& workingDirectory, int depth);
bool CommandNeedsConsole(const std::string& command, const std::string& workingDirectory);

// The shell that runs command lines: $SHELL when it names an existing file
// of a shell that reads sh's grammar (see kPosixShells), else /bin/sh. A line
// typed for the pane, and names inserted into it quoted for sh, must not
// change meaning under fish or csh, whose quotes differ.
std::string CommandShell();

// The process that runs a command. Piped: CommandShell() with "-c" and the
// text (the "console:" prefix taken off). Interactive: the terminal program
// (platform/Terminal.h) with "-e", that shell, "-c" and the text; the
// terminal starts in the working folder. Program is empty when there is no
// terminal.
struct TCommandProcess {
  std::string Program;
  TStringArray Arguments;
  std::string WorkingDirectory;
  bool Interactive = false;
};
TCommandProcess ConfigureCommandProcess(const std::string& command, const std::string& workingDirectory,
                                        bool interactive);

}  // namespace tarvon::t3

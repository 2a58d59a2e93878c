#include "tarvon3/panes/TarvonCommandExecution.h"

#include "base/FileIo.h"
#include "base/ShellWords.h"
#include "base/Strings.h"
#include "platform/Terminal.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace tarvon::t3 {

namespace {

constexpr int kMaxDepth = 12;
constexpr std::array<const char*, 10> kShells = {"sh", "bash", "zsh", "dash", "ksh", "mksh", "ash", "yash", "fish", "tcsh"};
// The shells whose quoting and grammar are those of sh: a command line, and
// the names inserted into it quoted for sh, mean the same to them.
constexpr std::array<const char*, 8> kPosixShells = {"sh", "bash", "zsh", "dash", "ksh", "mksh", "ash", "yash"};
// Words of the shell's grammar that stand in front of a command in the same
// part of a line: "if read x", "then read x", "do read x", "! read x", "{ read x".
constexpr std::array<const char*, 10> kGrammarWords = {"if", "then", "else", "elif", "while", "until", "do", "!", "{", "}"};

// Programs that run the command after their own options (and operands of
// their own, as timeout's duration) in the same terminal.
struct TWrapper {
  const char* Name;
  const char* ShortOptionsWithValue;  // the option's value is the next word (or the rest of its word)
  const char* LongOptionsWithValue;   // names between blanks; "--name value" and "--name=value"
  int Operands;
  const char* ShellOptions;  // options that start a shell of the wrapper's own (sudo -i, sudo -s)
};
constexpr TWrapper kWrappers[] = {
    {"exec", "a", "", 0, ""},
    {"command", "", "", 0, ""},
    {"builtin", "", "", 0, ""},
    {"nohup", "", "", 0, ""},
    {"time", "fo", " format output ", 0, ""},
    {"env", "uCS", " unset chdir split-string ", 0, ""},
    {"sudo", "CDgpRrtTUu", " close-from chdir group host prompt chroot role type command-timeout other-user user ", 0,
     "is"},
    {"doas", "uC", "", 0, "s"},
    {"timeout", "sk", " signal kill-after ", 1, ""},
    {"nice", "n", " adjustment ", 0, ""},
    {"ionice", "cnp", " class classdata pid ", 0, ""},
    {"stdbuf", "ioe", " input output error ", 0, ""},
    {"setsid", "", "", 0, ""},
    {"chrt", "TPD", " sched-runtime sched-period sched-deadline ", 1, ""},
};

bool IsOneOf(const std::string& name, const auto& names) {
  for (const char* candidate : names)
    if (name == candidate) return true;
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool Has(const char* letters, char c) { return c != 0 && std::strchr(letters, c) != nullptr; }

// NAME=value in front of a command sets the command's environment.
bool IsAssignment(const std::string& token) {
  const std::size_t equals = token.find('=');
  if (equals == 0 || equals == std::string::npos) return false;
  for (std::size_t i = 0; i < equals; ++i) {
    const char c = token[i];
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && c >= '0' && c <= '9')))
      return false;
  }
  return true;
}

// The first regular file a command name names: see ResolveBatch.
std::string FindCommandFile(const std::string& name, const std::string& workingDirectory) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) {
    const std::string path = ExpandFileName(name[0] == '/' ? name : JoinPath(workingDirectory, name));
    return FileExists(path) ? path : "";
  }
  TStringArray folders = {workingDirectory};
  if (const char* path = std::getenv("PATH"))
    for (const std::string& entry : Split(path, ':'))
      if (!entry.empty() && entry[0] == '/') folders.push_back(entry);
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    const std::string candidate = JoinPath(folder, name);
    if (FileExists(candidate)) return candidate;
  }
  return "";
}

bool IsShellScript(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string first;
  if (!in || !std::getline(in, first)) return EqualsIgnoreCase(ExtractFileExt(path), ".sh");
  if (first.rfind("#!", 0) != 0) return EqualsIgnoreCase(ExtractFileExt(path), ".sh");
  std::string rest = first.substr(2);
  if (!rest.empty() && rest.back() == '\r') rest.pop_back();
  std::string interpreter = ExtractFileName(TakeToken(rest));
  if (interpreter == "env") {
    interpreter.clear();
    while (!rest.empty() && interpreter.empty()) {
      const std::string token = TakeToken(rest);
      if (!token.empty() && token[0] != '-' && !IsAssignment(token)) interpreter = ExtractFileName(token);
    }
  }
  return IsOneOf(interpreter, kShells);
}

// Each command line of the script, comments and blank lines left out; a
// script that cannot be read counts as needing a console.
bool ScriptNeedsConsole(const std::string& path, const std::string& workingDirectory, int depth) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;
  std::string line;
  while (std::getline(in, line)) {
    const std::string command = Trim(line);
    if (command.empty() || command[0] == '#') continue;
    if (NeedsConsole(command, workingDirectory, depth + 1)) return true;
  }
  return in.bad();
}

// A shell started with these arguments: it waits for typed input unless it
// runs a command (-c and the first word that is no option) or a script (the
// first such word without -c); -i, -s and no command at all keep it reading.
bool ShellNeedsConsole(std::string& rest, const std::string& workingDirectory, int depth) {
  bool staysOpen = false;
  bool commandOption = false;
  bool optionsEnded = false;
  while (!Trim(rest).empty()) {
    const std::string token = TakeToken(rest);
    if (!optionsEnded && (token == "--" || token == "-")) {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && token.size() > 1 && token[0] == '-' && token[1] == '-') {
      const std::string name = token.substr(2, token.find('=') - 2);
      if (name == "interactive") staysOpen = true;
      if ((name == "rcfile" || name == "init-file" || name == "init-command") && token.find('=') == std::string::npos)
        TakeToken(rest);
      continue;
    }
    if (!optionsEnded && token.size() > 1 && (token[0] == '-' || token[0] == '+')) {
      for (std::size_t i = 1; i < token.size(); ++i) {
        const char c = token[i];
        if (token[0] == '-' && (c == 'i' || c == 's')) staysOpen = true;
        if (c == 'c') commandOption = true;
        // "-o pipefail", "+O extglob": the option's name is the next word.
        if (c == 'o' || c == 'O') TakeToken(rest);
      }
      continue;
    }
    if (commandOption) return staysOpen || NeedsConsole(token, workingDirectory, depth + 1);
    const std::string script = FindCommandFile(token, workingDirectory);
    return staysOpen || (!script.empty() && ScriptNeedsConsole(script, workingDirectory, depth));
  }
  return staysOpen || !commandOption;
}

// The command a wrapper runs, after the wrapper's options and operands.
bool WrapperNeedsConsole(const TWrapper& wrapper, std::string rest, const std::string& workingDirectory, int depth) {
  bool startsShell = false;
  int operands = wrapper.Operands;
  bool optionsEnded = false;
  while (!Trim(rest).empty()) {
    const std::string token = TakeToken(rest);
    if (!optionsEnded && token == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && token.size() > 2 && token[0] == '-' && token[1] == '-') {
      const std::string name = token.substr(2, token.find('=') - 2);
      if (token.find('=') == std::string::npos &&
          std::string(wrapper.LongOptionsWithValue).find(" " + name + " ") != std::string::npos)
        TakeToken(rest);
      if (name == "login" || name == "shell") startsShell = Has(wrapper.ShellOptions, 's');
      continue;
    }
    if (!optionsEnded && token.size() > 1 && token[0] == '-') {
      for (std::size_t i = 1; i < token.size(); ++i) {
        if (Has(wrapper.ShellOptions, token[i])) startsShell = true;
        if (Has(wrapper.ShortOptionsWithValue, token[i])) {
          if (i + 1 == token.size()) TakeToken(rest);
          break;
        }
      }
      continue;
    }
    if (IsAssignment(token)) continue;
    if (operands > 0) {
      --operands;
      continue;
    }
    return NeedsConsole(SingleQuotedShellWord(token) + " " + rest, workingDirectory, depth + 1);
  }
  return startsShell;
}

// Takes the words of the shell's grammar off the front of a part and gives
// the command word after them ("" when the part holds no command).
std::string TakeCommandWord(std::string& rest) {
  for (;;) {
    std::string token = TakeToken(rest);
    while (!token.empty() && token[0] == '(' && token.find("()") != 0) token.erase(0, 1);  // a subshell: "(read x)"
    if (token.empty()) {
      if (Trim(rest).empty()) return "";
      continue;
    }
    if (IsAssignment(token) || IsOneOf(token, kGrammarWords)) continue;
    if (token == "function") {  // "function name {"
      TakeToken(rest);
      continue;
    }
    const std::size_t parentheses = token.find("()");
    if (parentheses != std::string::npos && parentheses > 0 &&
        (parentheses + 2 == token.size() || token.substr(parentheses + 2) == "{"))
      continue;  // "name() {": a function's body follows
    if (token == "case") {  // "case word in pattern) command"
      while (!Trim(rest).empty() && TakeToken(rest) != "in") {
      }
      continue;
    }
    if (token.size() > 1 && token.back() == ')') continue;  // a case pattern: "a) read x"
    return token;
  }
}

}  // namespace

std::string TakeToken(std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  std::string token;
  char quote = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      else token += c;
    } else if (c == '\\' && i + 1 < text.size()) {
      token += text[++i];
    } else if (quote == '"') {
      if (c == '"') quote = 0;
      else token += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (IsBlank(c)) {
      break;
    } else {
      token += c;
    }
  }
  if (i < text.size()) ++i;  // the separator
  text.erase(0, i);
  return token;
}

std::string ResolveBatch(const std::string& name, const std::string& workingDirectory) {
  const std::string path = FindCommandFile(name, workingDirectory);
  return !path.empty() && IsShellScript(path) ? path : "";
}

bool NeedsConsole(const std::string& command, const std::string& workingDirectory, int depth) {
  if (depth > kMaxDepth) return false;
  // Separate commands: each part is looked at by itself, the first that
  // needs a console decides.
  TStringArray parts;
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
    } else if (c == '\\') {
      ++i;
    } else if (quote == '"') {
      if (c == '"') quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '&' || c == '|' || c == ';' || c == '\n') {
      parts.push_back(command.substr(start, i - start));
      start = i + 1;
    }
  }
  if (!parts.empty()) {
    parts.push_back(command.substr(start));
    for (const std::string& part : parts)
      if (NeedsConsole(part, workingDirectory, depth + 1)) return true;
    return false;
  }
  std::string rest = Trim(command);
  const std::string token = TakeCommandWord(rest);
  if (token.empty()) return false;
  const std::string name = ExtractFileName(token);
  for (const TWrapper& wrapper : kWrappers)
    if (name == wrapper.Name) return WrapperNeedsConsole(wrapper, rest, workingDirectory, depth);
  if (name == "read" || name == "select") return true;
  if (name == "." || name == "source") {
    const std::string script = FindCommandFile(TakeToken(rest), workingDirectory);
    return !script.empty() && ScriptNeedsConsole(script, workingDirectory, depth);
  }
  if (IsOneOf(name, kShells)) return ShellNeedsConsole(rest, workingDirectory, depth);
  const std::string script = ResolveBatch(token, workingDirectory);
  return !script.empty() && ScriptNeedsConsole(script, workingDirectory, depth);
}

bool CommandNeedsConsole(const std::string& command, const std::string& workingDirectory) {
  // The mark counts at the start of the line only, where the process set-up
  // takes it off again; elsewhere it would reach the shell as a command name.
  if (StartsWithIgnoreCase(Trim(command), kConsoleCommandPrefix)) return true;
  return NeedsConsole(command, workingDirectory, 0);
}

std::string CommandShell() {
  const char* chosen = std::getenv("SHELL");
  if (chosen && *chosen && FileExists(chosen) && IsOneOf(ExtractFileName(chosen), kPosixShells)) return chosen;
  return "/bin/sh";
}

TCommandProcess ConfigureCommandProcess(const std::string& command, const std::string& workingDirectory,
                                        bool interactive) {
  std::string text = Trim(command);
  if (StartsWithIgnoreCase(text, kConsoleCommandPrefix))
    text = Trim(text.substr(std::char_traits<char>::length(kConsoleCommandPrefix)));
  const std::string shell = CommandShell();
  TCommandProcess process;
  process.WorkingDirectory = workingDirectory;
  process.Interactive = interactive;
  if (!interactive) {
    process.Program = shell;
    process.Arguments = {"-c", text};
    return process;
  }
  process.Program = platform::TerminalProgram();
  process.Arguments = {"-e", shell, "-c", text};
  return process;
}

}  // namespace tarvon::t3

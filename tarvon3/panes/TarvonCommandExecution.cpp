#include "tarvon3/panes/TarvonCommandExecution.h"

#include "base/FileIo.h"
#include "base/Strings.h"
#include "platform/Terminal.h"

#include <array>
#include <cstdlib>
#include <fstream>

namespace tarvon::t3 {

namespace {

constexpr int kMaxDepth = 12;
constexpr std::array<const char*, 5> kShells = {"sh", "bash", "zsh", "dash", "fish"};
// Words that run the command after them in the same way.
constexpr std::array<const char*, 4> kPrefixWords = {"exec", "command", "nohup", "time"};

bool IsOneOf(const std::string& name, const auto& names) {
  for (const char* candidate : names)
    if (name == candidate) return true;
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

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

bool ShellNeedsConsole(std::string& rest, const std::string& workingDirectory, int depth) {
  bool staysOpen = false;
  bool runsCommand = false;
  bool optionsEnded = false;
  while (!Trim(rest).empty()) {
    const std::string token = TakeToken(rest);
    if (!optionsEnded && token == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && token.size() > 1 && token[0] == '-' && token[1] != '-') {
      const bool command = token.find('c') != std::string::npos;
      if (token.find('i') != std::string::npos) staysOpen = true;
      if (!command) continue;
      // "-c" takes the next word as the whole command; the rest are its arguments.
      runsCommand = true;
      if (NeedsConsole(TakeToken(rest), workingDirectory, depth + 1)) return true;
      break;
    }
    if (!optionsEnded && token.rfind("--", 0) == 0) continue;  // long options change no input
    // The first other word is a script the shell runs and then ends.
    runsCommand = true;
    const std::string script = FindCommandFile(token, workingDirectory);
    if (!script.empty() && ScriptNeedsConsole(script, workingDirectory, depth)) return true;
    break;
  }
  return staysOpen || !runsCommand;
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
  if (StartsWithIgnoreCase(rest, kConsoleCommandPrefix)) return true;
  std::string token = TakeToken(rest);
  while (IsAssignment(token)) token = TakeToken(rest);
  if (token.empty()) return false;
  const std::string name = ExtractFileName(token);
  if (IsOneOf(name, kPrefixWords)) return NeedsConsole(rest, workingDirectory, depth + 1);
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
  return NeedsConsole(command, workingDirectory, 0);
}

TCommandProcess ConfigureCommandProcess(const std::string& command, const std::string& workingDirectory,
                                        bool interactive) {
  std::string text = Trim(command);
  if (StartsWithIgnoreCase(text, kConsoleCommandPrefix))
    text = Trim(text.substr(std::char_traits<char>::length(kConsoleCommandPrefix)));
  const char* chosen = std::getenv("SHELL");
  const std::string shell = chosen && *chosen && FileExists(chosen) ? chosen : "/bin/sh";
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

std::string QuoteForShell(const std::string& text) {
  static const std::string safe =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@%+=:,./-_";
  if (!text.empty() && text.find_first_not_of(safe) == std::string::npos) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace tarvon::t3

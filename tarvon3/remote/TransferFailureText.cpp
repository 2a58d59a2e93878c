#include "TransferFailureText.h"

#include "base/Errors.h"
#include "base/Strings.h"

#include <cerrno>
#include <charconv>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::t3 {

namespace {

const std::string kNotReached = " could not be reached: ";

// An upload's local file that went, or that cannot be read.
std::string UnreadableLocalFile(const std::string& name) {
  const std::string shown = QuotedForMessage(name);
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0)
    return errno == ENOENT ? "the local file " + shown + " is no longer there"
                           : "the local file " + shown + " could not be read: " + Reason(errno);
  if (::access(name.c_str(), R_OK) != 0) return "the local file " + shown + " could not be read: " + Reason(errno);
  return "the local file " + shown + " could not be read";
}

// "Failed to connect to HOST port PORT after N ms: ... (REASON)", the reason
// in brackets added by the runner.
std::string NotConnected(const std::string& rest) {
  std::string server;
  const std::size_t to = rest.find("connect to ");
  const std::size_t port = rest.find(" port ", to == std::string::npos ? 0 : to);
  if (to != std::string::npos && port != std::string::npos) {
    std::size_t digits = port + 6;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    server = rest.substr(to + 11, port - to - 11) + ":" + rest.substr(port + 6, digits - port - 6);
  }
  std::string reason = "the connection failed";
  const std::size_t open = rest.rfind(" (");
  if (EndsWith(rest, ")") && open != std::string::npos) reason = rest.substr(open + 2, rest.size() - open - 3);
  return "the server" + (server.empty() ? std::string() : " " + server) + kNotReached + reason;
}

}  // namespace

std::string CurlLineInWords(const std::string& rawLine) {
  const std::string line = Trim(rawLine);
  const std::string cannotOpen = "curl: Can't open '";
  if (StartsWith(line, cannotOpen) && EndsWith(line, "'!"))
    return UnreadableLocalFile(line.substr(cannotOpen.size(), line.size() - cannotOpen.size() - 2));
  if (!StartsWith(line, "curl: (")) return line;
  const std::size_t close = line.find(") ");
  if (close == std::string::npos) return line;
  int code = 0;
  const auto [end, error] = std::from_chars(line.data() + 7, line.data() + close, code);
  const std::string rest = line.substr(close + 2);
  if (error != std::errc() || end != line.data() + close) return rest;
  switch (code) {
    case 6: {
      const std::string said = "Could not resolve host: ";
      const std::size_t at = rest.find(said);
      return at == std::string::npos ? "the server's name could not be found"
                                     : "the server name \"" + rest.substr(at + said.size()) + "\" could not be found";
    }
    case 7: return NotConnected(rest);
    case 9: return "the server refused to open that folder";
    case 18: return "the connection ended before the whole file had arrived";
    case 19: return "the server refused to send the file";
    case 23: return "the local file could not be written";
    case 25: return "the server refused to store the file";
    case 26: return "a local file could not be read";
    case 28: return "the server did not answer in time";
    case 35: return "a secure connection to the server could not be set up";
    case 51:
    case 60: return "the server could not be confirmed as the trusted one (its certificate or host key)";
    case 52:
    case 55:
    case 56: return "the connection to the server was lost";
    case 67: {
      // FTP: "Access denied: 530", the server's own reply code.
      const std::string ftp = "Access denied: ";
      if (StartsWith(rest, ftp))
        return "the server refused the sign-in (" + rest.substr(ftp.size()) +
               "): check the user name and the password in the location's settings";
      return "the server refused the sign-in: check the user name, the password and the private key in the "
             "location's settings";
    }
    case 78: return "the server has no such file or folder";
    default: return rest;
  }
}

std::string PsftpLineInWords(const std::string& rawLine, const std::string& server) {
  const std::string line = Trim(rawLine);
  const std::string local = "local: unable to open ";
  if (StartsWith(line, local)) return UnreadableLocalFile(line.substr(local.size()));
  const std::string fatal = "FATAL ERROR: ";
  if (!StartsWith(line, fatal)) return line;
  const std::string kServer = server.empty() ? "the server" : "the server " + server;
  const std::string rest = line.substr(fatal.size());
  const bool network = StartsWith(rest, "Network error: ");
  const std::string reason = network ? rest.substr(15) : rest;
  // Only these come before a session begins; any other network error ended one.
  for (const char* before : {"Connection refused", "Connection timed out", "No route to host", "Network is unreachable"})
    if (StartsWith(reason, before)) return kServer + kNotReached + reason;
  if (network) return "the connection to the server was lost (" + reason + ")";
  if (StartsWith(rest, "Host does not exist")) return "the server's name could not be found";
  if (ContainsIgnoreCase(rest, "closed network connection") || ContainsIgnoreCase(rest, "connection reset"))
    return "the connection to the server was lost";
  if (ContainsIgnoreCase(rest, "authentication") || ContainsIgnoreCase(rest, "refused our key") ||
      ContainsIgnoreCase(rest, "access denied"))
    return "the server refused the sign-in: check the user name, the password and the private key in the "
           "location's settings";
  return rest;
}

// curl adds advice about TLS certificates (and about its own options) below
// its one-line message.
std::string TransferErrorText(const std::string& error, const std::string& output) {
  std::string text = Trim(error);
  if (StartsWith(text, "curl: ")) text = CurlLineInWords(text.substr(0, text.find_first_of("\r\n")));
  return text.empty() ? Trim(output) : text;
}

// curl names only the number of an FTP server's refusal ("QUOT command
// failed with 550"); the server's own words are in curl's account of the
// session (--verbose), which holds the sign-in too, so only the server's last
// refusing reply is taken from it, and curl's own line where there is none.
std::string FtpCommandFailureText(const std::string& verbose) {
  std::string curlLine, reply;
  bool account = false;  // curl's own lines of the session ("* ", "> ", "< ")
  for (const std::string& raw : Split(ReplaceAll(verbose, "\r", ""), '\n')) {
    if (StartsWith(raw, "curl: (")) curlLine = Trim(raw);
    else if (raw.size() > 5 && StartsWith(raw, "< ") && (raw[2] == '4' || raw[2] == '5')) reply = raw.substr(2);
    account = account || StartsWith(raw, "* ") || StartsWith(raw, "> ") || StartsWith(raw, "< ");
  }
  // A run the suite's own bounds ended ("the server ... sent nothing for 60
  // seconds ...") says so in place of curl's account.
  if (curlLine.empty() && !account && !Trim(verbose).empty()) return Trim(verbose);
  if (curlLine.find("QUOT command failed") == std::string::npos || reply.empty())
    return curlLine.empty() ? "Unknown FTP error." : CurlLineInWords(curlLine);
  std::string text;
  for (const char c : reply)
    if (static_cast<unsigned char>(c) >= ' ' && c != 0x7f) text += c;
  return SanitizeUtf8(Trim(text.substr(0, 300)));
}

// psftp writes only its sign-in line ("Using username ...") to its error
// stream when a command fails; the command's own reason is the last line of
// its output, since a batch stops at the first failure.
std::string PsftpErrorText(const std::string& error, const std::string& output) {
  std::string own;
  for (const std::string& line : Split(ReplaceAll(error, "\r", ""), '\n')) {
    const std::string text = Trim(line);
    if (text.empty() || StartsWith(text, "Using username ")) continue;
    own += (own.empty() ? "" : " ") + PsftpLineInWords(text);
  }
  if (!own.empty()) return own;
  const std::vector<std::string> lines = Split(ReplaceAll(output, "\r", ""), '\n');
  for (auto line = lines.rbegin(); line != lines.rend(); ++line)
    if (!Trim(*line).empty()) return PsftpLineInWords(*line);
  return TransferErrorText(error, output);
}

std::string NotReachedReason(const std::string& text) {
  const std::string said = PsftpLineInWords(CurlLineInWords(text));
  if (StartsWith(said, "the server name \"") || said == "the server's name could not be found")
    return "its name could not be found";
  if (StartsWith(said, "the server") && said.find(kNotReached) != std::string::npos)
    return said.substr(said.find(kNotReached) + kNotReached.size());
  return "";
}

}  // namespace tarvon::t3

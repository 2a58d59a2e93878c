#pragma once
#include <string>

// What a person reads of a failed curl or psftp run: the one line that says
// why, in words about their situation (a server that cannot be reached, a
// sign-in refused, a local file gone), never the transfer program's own
// ("curl: (7) ...", "curl: try 'curl --help' ..."). Texts only; no runs.
namespace tarvon::t3 {

// The one line a person reads of a failed curl run: its error's first line
// (CurlLineInWords), else its output.
std::string TransferErrorText(const std::string& error, const std::string& output);
// A line curl printed ("curl: (N) ..." or "curl: Can't open '...'!") said as
// the person's situation; any other text comes back as it is. A line of a
// code without words of its own loses only curl's prefix.
std::string CurlLineInWords(const std::string& line);
// A line psftp printed ("FATAL ERROR: ...", "local: unable to open ...")
// said as the person's situation, naming the server (its "host:port") where
// given; any other text comes back as it is.
std::string PsftpLineInWords(const std::string& line, const std::string& server = "");
// A failed psftp run's reason: its own error lines but the sign-in, in
// words, else the last line of its output.
std::string PsftpErrorText(const std::string& error, const std::string& output);
// A failed curl run of FTP commands (run with --verbose, whose account is
// verbose): the server's own refusing reply, else curl's line in words.
std::string FtpCommandFailureText(const std::string& verbose);
// The system's reason why a failed run (its error text, as curl printed it
// or in the words above) never connected to the server: curl's failure to
// resolve the host or to connect (which a run that lost its connection later
// does not give: curl keeps the one it made), psftp's network error before
// its session began. "" for any other failure.
std::string NotReachedReason(const std::string& text);

}  // namespace tarvon::t3

/*
 * Asks a server about many paths in one curl run and pairs the answers with the paths by position.
 * For each path curl prints a marked line with its exit code and writes its output to a staging
 * file named by the path's index. The code decides the answer's kind, the file gives size and
 * time. On this route an answer stays Unknown until a line settles it.
 */
#include "TransferAsideAsk.h"

#include "TransferExactTimes.h"
#include "TransferRuns.h"
#include "TransferServerPaths.h"
#include "TransferTools.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "tarvon3/locations/LocationScheme.h"

#include <algorithm>
#include <sys/stat.h>

namespace tarvon::t3 {

namespace {

// curl's code for a file the server says it does not have.
constexpr int kRemoteFileNotFound = 78;

}  // namespace

std::vector<TAsideAnswer> AskAsidesByPath(const TTransferLocationEntry& location,
                                          const std::vector<std::string>& paths) {
  std::vector<TAsideAnswer> answers(paths.size());
  if (paths.empty()) return answers;
  if (!UsesCurlRoute(location)) {
    for (TAsideAnswer& answer : answers) answer.Kind = TAsideAnswer::TKind::Gone;
    return answers;
  }
  const bool ftp = !IsSftpLocation(location);
  const TRemoteStage stage;
  const std::string mark = "aside-asked";
  std::vector<std::string> operation = {"--head", "--remote-time", "--write-out", mark + " %{exitcode}\\n"};
  for (const std::string& argument : CurlPromptDataConnectionArguments(location)) operation.push_back(argument);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    RequireSingleLine(paths[i]);
    operation.insert(operation.end(), {"--output", stage.Path() + "/" + std::to_string(i), RemoteUrl(location, paths[i], false)});
  }
  std::string output, error;
  try {
    RunCurlOperationsOnLocation(location, {operation}, output, error, 0);
  } catch (const EError&) {
    // What printed before the failure still answers.
  }
  // Advances on marked lines alone, so the second marked line belongs to paths[1]. If three paths
  // yield two such lines, the third answer stays Unknown.
  std::size_t index = 0;
  for (const std::string& line : Split(ReplaceAll(output, "\r", ""), '\n')) {
    if (index >= paths.size()) break;
    if (!StartsWith(line, mark + " ")) continue;
    const std::string code = line.substr(mark.size() + 1);
    TAsideAnswer& answer = answers[index];
    const std::string file = stage.Path() + "/" + std::to_string(index++);
    if (AllDigits(code) && std::stoi(code) == kRemoteFileNotFound) {
      answer.Kind = TAsideAnswer::TKind::Gone;
      continue;
    }
    // Another failure, such as 7 for a failed connection, leaves Unknown; index has already moved
    // on, so the next line still meets its own path.
    if (code != "0") continue;
    answer.Kind = TAsideAnswer::TKind::Found;
    answer.Entry.Name = ExtractRemoteName(paths[index - 1]);
    // FTP's answers come as headers ("Content-Length: ", "Last-Modified: ");
    // SFTP's time is the one --remote-time gave the empty file.
    for (const std::string& raw : Split(ReplaceAll(PathExists(file) ? ReadFileBytes(file) : std::string(), "\r", ""), '\n')) {
      const std::string header = Trim(raw);
      // 15 is the length of "Content-Length:", so "Content-Length: 42" gives 42.
      if (StartsWithIgnoreCase(header, "Content-Length:") && AllDigits(Trim(header.substr(15))))
        answer.Entry.SizeBytes = std::stoll(Trim(header.substr(15)));
      if (ftp && StartsWithIgnoreCase(header, "Last-Modified:"))
        if (const auto time = ParseHeaderTime(header.substr(14))) answer.Entry.ExactTime = FormatUtcTimestamp(*time);
    }
    struct stat info {};
    // A time of 0 or 1 counts as none given, and ExactTime is left unset.
    if (!ftp && ::stat(file.c_str(), &info) == 0 && info.st_mtime > 1)
      answer.Entry.ExactTime = FormatUtcTimestamp(info.st_mtime);
  }
  return answers;
}

}  // namespace tarvon::t3

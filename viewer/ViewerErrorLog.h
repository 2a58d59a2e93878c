#pragma once
#include <exception>
#include <string>
#include <vector>

namespace tarvon::viewer {

// One entry of the error log, lines ended by CR LF:
//   "[yyyy-mm-dd hh:nn:ss] <context>"
//   "<class name>: <message>"
//   "Files:" and "  <path>" per listed file (only when files is not empty)
//   ""
std::string BuildErrorLogEntry(const std::string& localTime, const std::string& context, const std::string& className,
                               const std::string& message, const std::vector<std::string>& files);

// Appends one entry stamped with the local time to ErrorLogFileName(),
// creating the folder when missing. The log is only ever appended to, so an
// earlier entry is never lost to a failed rewrite. Never throws: when the log
// cannot be written the entry goes to standard error instead.
void LogViewerError(const std::string& context, const std::string& className, const std::string& message,
                    const std::vector<std::string>& files) noexcept;

// The exception's class name without namespaces ("EError", "bad_alloc").
std::string ExceptionClassName(const std::exception& e);

}  // namespace tarvon::viewer

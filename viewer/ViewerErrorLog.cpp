/*
 * Appends a dated entry about a failure to the error log, and falls back to standard error when
 * the log cannot be written. LogViewerError takes the time, has BuildErrorLogEntry lay out the
 * text and makes the folder before appending. ExceptionClassName gives the short type name of an
 * exception.
 */
#include "ViewerErrorLog.h"

#include "ViewerPaths.h"
#include "base/Errors.h"
#include "base/ExceptionGuard.h"
#include "base/FileIo.h"

#include <ctime>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace tarvon::viewer {

namespace {

std::string LocalTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm local {};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}

}  // namespace

std::string BuildErrorLogEntry(const std::string& localTime, const std::string& context, const std::string& className,
                               const std::string& message, const std::vector<std::string>& files) {
  std::string entry = "[" + localTime + "] " + context + "\r\n";
  entry += className + ": " + message + "\r\n";
  if (!files.empty()) {
    entry += "Files:\r\n";
    for (const std::string& file : files) entry += "  " + file + "\r\n";
  }
  entry += "\r\n";
  return entry;
}

void LogViewerError(const std::string& context, const std::string& className, const std::string& message,
                    const std::vector<std::string>& files) noexcept {
  // Declared outside the try so that the handler can still print the finished entry. If building
  // it failed, it is empty and a single line is made from the arguments instead.
  std::string entry;
  try {
    entry = BuildErrorLogEntry(LocalTimeText(), context, className, message, files);
    const std::string path = ErrorLogFileName();
    if (!ForceDirectories(ExtractFileDir(path), 0700))
      throw EError("Cannot create folder " + ExtractFileDir(path));
    AppendToFile(path, entry, 0600);
  } catch (const std::exception& e) {
    ReportToStdErr(std::string("Pagelume cannot write its error log: ") + e.what());
    ReportToStdErr(entry.empty() ? className + ": " + message : entry);
  } catch (...) {
    ReportToStdErr(className + ": " + message);
  }
}

std::string ExceptionClassName(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  // __cxa_demangle returns memory from malloc, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
  std::size_t colon = name.rfind("::");
  // Keeps what follows the last scope: "std::runtime_error" has its last "::" at 3, so the name
  // starts at 5 and reads "runtime_error".
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace tarvon::viewer

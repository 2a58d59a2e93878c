/*
 * Builds short texts and numbers about the computer from kernel calls and small text files.
 * Reading is kept apart from parsing: a file that cannot be read becomes empty text, the line
 * lookup then finds no value, and the parser answers its fallback. No state is kept, so each call
 * reads its source afresh.
 */
#include "SystemInformation.h"

#include "base/FileIo.h"
#include "base/Strings.h"

#include <cmath>
#include <sstream>
#include <thread>
#include <sys/utsname.h>
#include <unistd.h>

namespace tarvon::platform {

namespace {
std::string ReadOrEmpty(const char* path) {
  try {
    return ReadFileBytes(path);
  } catch (...) {
    return "";
  }
}

// "key<sep>value" lines; the first match, value trimmed.
std::string LineValue(const std::string& text, const std::string& key, char separator) {
  // Splits at the first separator only, so a value may itself contain one. Both sides are trimmed
  // because /proc/cpuinfo pads its keys: "model name\t: X" matches "model name" and gives "X".
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(separator);
    if (at == std::string::npos || Trim(line.substr(0, at)) != key) continue;
    return Trim(line.substr(at + 1));
  }
  return "";
}

std::string Unquote(std::string value) {
  // Needs two characters, so that a lone quote is not taken as both the opening and the closing
  // one.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}
}  // namespace

std::string ComputerName() {
  char name[256] = {};
  // The last byte stays out of the call and stays zero, so a truncated name still ends.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string OperatingSystemTextFrom(const std::string& osRelease, const std::string& systemName,
                                    const std::string& release) {
  std::string product = Unquote(LineValue(osRelease, "PRETTY_NAME", '='));
  // With no names at all this trims a single space to nothing, which leads to "Linux" below.
  if (product.empty()) product = Trim(systemName + " " + release);
  else if (!release.empty()) product += " (kernel " + release + ")";
  return product.empty() ? "Linux" : product;
}

std::string OperatingSystemText() {
  utsname names {};
  const bool known = ::uname(&names) == 0;
  return OperatingSystemTextFrom(ReadOrEmpty("/etc/os-release"), known ? names.sysname : "",
                                 known ? names.release : "");
}

std::string CpuDescriptionFrom(const std::string& cpuInfo) {
  std::string name = LineValue(cpuInfo, "model name", ':');
  if (name.empty()) name = "Unknown CPU";
  const std::string mhz = LineValue(cpuInfo, "cpu MHz", ':');
  if (mhz.empty()) return name;
  try {
    // Rounds to whole MHz: "2399.998" gives " (2400 MHz)". Text that stod cannot convert throws,
    // and the name is answered alone.
    return name + " (" + std::to_string(std::lround(std::stod(mhz))) + " MHz)";
  } catch (...) {
    return name;
  }
}

std::string CpuDescriptionText() { return CpuDescriptionFrom(ReadOrEmpty("/proc/cpuinfo")); }

std::string MachineArchitecture() {
  utsname names {};
  return ::uname(&names) == 0 ? names.machine : "";
}

unsigned LogicalProcessorCount() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : std::thread::hardware_concurrency();
}

std::uint64_t MemInfoBytes(const std::string& memInfo, const std::string& name) {
  const std::string value = LineValue(memInfo, name, ':');
  try {
    // stoull stops at the blank before "kB", so "2048 kB" gives 2048 * 1024 = 2097152 bytes.
    return value.empty() ? 0 : static_cast<std::uint64_t>(std::stoull(value)) * 1024;
  } catch (...) {
    return 0;
  }
}

std::uint64_t TotalPhysicalMemory() { return MemInfoBytes(ReadOrEmpty("/proc/meminfo"), "MemTotal"); }
std::uint64_t AvailablePhysicalMemory() { return MemInfoBytes(ReadOrEmpty("/proc/meminfo"), "MemAvailable"); }

}  // namespace tarvon::platform

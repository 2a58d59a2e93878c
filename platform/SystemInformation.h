#pragma once
#include <cstdint>
#include <string>

// Facts about the computer for the About dialog, read from /etc/os-release,
// uname, /proc/cpuinfo and /proc/meminfo. Every function answers a fallback
// when its source cannot be read and never fails; any thread.
namespace tarvon::platform {

// The host name; empty when it cannot be read.
std::string ComputerName();
// "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)"; the system name
// and release from uname when os-release has no PRETTY_NAME.
std::string OperatingSystemText();
// The first processor's model name, or "Unknown CPU", with " (<n> MHz)" when
// its speed is known.
std::string CpuDescriptionText();
// The processor architecture as uname reports it ("x86_64").
std::string MachineArchitecture();
unsigned LogicalProcessorCount();
// Bytes; 0 when unknown.
std::uint64_t TotalPhysicalMemory();
std::uint64_t AvailablePhysicalMemory();

// The same texts from the files' contents, for tests.
std::string OperatingSystemTextFrom(const std::string& osRelease, const std::string& systemName,
                                    const std::string& release);
std::string CpuDescriptionFrom(const std::string& cpuInfo);
// The value of one "Name: <n> kB" line in bytes; 0 when missing.
std::uint64_t MemInfoBytes(const std::string& memInfo, const std::string& name);

}  // namespace tarvon::platform

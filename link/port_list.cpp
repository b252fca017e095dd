#include "link/port_list.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QCollator>
#include <QFile>
#include <QLocale>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>

namespace nodeterm {

namespace {

namespace fs = std::filesystem;

constexpr unsigned kPtySlaveMajorFirst = 136;  // Unix98 pseudo-terminal slaves: majors 136-143
constexpr unsigned kPtySlaveMajorLast = 143;
constexpr unsigned kTtyAuxMajor = 5;  // /dev/tty, /dev/console, /dev/ptmx: terminals, not ports

std::vector<fs::path> Entries(const fs::path& dir) {
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
    entries.push_back(it->path());
  return entries;
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

std::string FirstWord(const fs::path& file) {
  std::ifstream in(file);
  std::string word;
  in >> word;
  return word;
}

// A serial-core port without a UART (the kernel creates ttyS0 to ttyS31 whether or not the
// hardware exists) reports type 0.
bool IsPhantom(const fs::path& entry) {
  const fs::path type = entry / "type";
  return Exists(type) && FirstWord(type) == "0";
}

// sysfs writes a '/' of a device name under /dev as '!'.
std::string DevName(const fs::path& entry) {
  std::string name = entry.filename().string();
  std::replace(name.begin(), name.end(), '!', '/');
  return name;
}

std::vector<std::string> HardwarePorts(const std::string& sysRoot) {
  std::vector<std::string> names;
  for (const fs::path& entry : Entries(fs::path(sysRoot) / "class" / "tty"))
    if (Exists(entry / "device") && !IsPhantom(entry)) names.push_back(DevName(entry));
  return names;
}

bool IsTtyClass(const std::string& sysRoot, dev_t device) {
  const fs::path subsystem = fs::path(sysRoot) / "dev" / "char" /
                             (std::to_string(major(device)) + ":" + std::to_string(minor(device))) /
                             "subsystem";
  std::error_code error;
  const fs::path target = fs::read_symlink(subsystem, error);
  return !error && target.filename() == "tty";
}

// A terminal character device that can be a port; pseudo-terminal slaves have no sysfs entry.
bool IsPortDevice(const std::string& sysRoot, const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return false;
  const unsigned deviceMajor = major(st.st_rdev);
  if (deviceMajor >= kPtySlaveMajorFirst && deviceMajor <= kPtySlaveMajorLast) return true;
  return deviceMajor != kTtyAuxMajor && IsTtyClass(sysRoot, st.st_rdev);
}

// Symlinks directly in /dev to a terminal, as socat link= bridges and udev rules make them; links
// into /proc (stdin, stdout, stderr, fd) name the caller's own descriptors, not ports.
std::optional<std::string> LinkedPort(const std::string& sysRoot, const fs::path& entry) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(entry, error))) return std::nullopt;
  const std::string target = fs::read_symlink(entry, error).string();
  if (error || target.rfind("/proc/", 0) == 0) return std::nullopt;
  struct stat st {};
  if (stat(entry.c_str(), &st) != 0 || !IsPortDevice(sysRoot, st)) return std::nullopt;
  return entry.filename().string();
}

std::vector<std::string> LinkedPorts(const std::string& sysRoot, const std::string& devRoot) {
  std::vector<std::string> names;
  for (const fs::path& entry : Entries(devRoot))
    if (std::optional<std::string> name = LinkedPort(sysRoot, entry)) names.push_back(*name);
  return names;
}

// Ignoring case, by the user's locale; names equal that way keep a fixed order by their bytes.
void SortPortNames(std::vector<std::string>& names) {
  QCollator collator(QLocale::system());
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    const int order = collator.compare(QFile::decodeName(a.c_str()), QFile::decodeName(b.c_str()));
    return order != 0 ? order < 0 : a < b;
  });
}

std::optional<unsigned long> ComNumber(std::string_view name) {
  constexpr std::string_view kPrefix = "COM";
  constexpr std::size_t kMaxDigits = 9;
  if (name.size() <= kPrefix.size() || name.size() > kPrefix.size() + kMaxDigits) return {};
  for (std::size_t i = 0; i < kPrefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) != kPrefix[i]) return {};
  unsigned long number = 0;
  for (char c : name.substr(kPrefix.size())) {
    if (c < '0' || c > '9') return {};
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  if (number == 0) return {};
  return number;
}

}  // namespace

std::vector<std::string> ListSerialPorts(const std::string& sysRoot, const std::string& devRoot) {
  std::vector<std::string> names = HardwarePorts(sysRoot);
  for (std::string& name : LinkedPorts(sysRoot, devRoot)) names.push_back(std::move(name));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  SortPortNames(names);
  return names;
}

std::string PortDevicePath(std::string_view name, const std::string& devRoot) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  const std::string entry = devRoot + "/" + std::string(name);
  if (name.empty() || Exists(entry)) return entry;
  if (const std::optional<unsigned long> n = ComNumber(name))
    return devRoot + "/ttyS" + std::to_string(*n - 1);
  return entry;
}

}  // namespace nodeterm

// The serial ports of the system, as the port selector lists them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nodeterm {

// Hardware-backed entries of <sysRoot>/class/tty (phantom ttyS ports without a UART left out),
// plus symlinks directly in devRoot that resolve to a terminal character device; names as under
// /dev, sorted ignoring case in the user's locale.
std::vector<std::string> ListSerialPorts(const std::string& sysRoot = "/sys",
                                         const std::string& devRoot = "/dev");

// Device of a port name: an absolute path as it is; a name that exists in devRoot (a device, a
// link such as COM1 or com3 to one, or anything else) that entry; COMn that does not exist there
// /dev/ttyS(n-1); any other name devRoot/NAME.
std::string PortDevicePath(std::string_view name, const std::string& devRoot = "/dev");

}  // namespace nodeterm

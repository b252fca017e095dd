#include "process_memory.h"

#include <fstream>
#include <string>

#if NODETERM_TEST_ASAN
// From the sanitizer runtime (sanitizer/allocator_interface.h, which g++ does not ship).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace nodeterm::test {

namespace {

// The size in kB that /proc/self/status gives for `wanted` ("VmRSS:"), in bytes.
std::size_t StatusBytes(const std::string& wanted) {
  std::ifstream status("/proc/self/status");
  for (std::string key; status >> key;) {
    if (key == wanted) {
      std::size_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

}  // namespace

std::size_t ResidentBytes() {
  return StatusBytes("VmRSS:");
}

std::size_t AddressSpaceBytes() {
  return StatusBytes("VmSize:");
}

std::size_t MemoryInUse() {
#if NODETERM_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return ResidentBytes();
#endif
}

}  // namespace nodeterm::test

// Memory of the test process, for soak tests that must stay flat and tests that limit it.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define NODETERM_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NODETERM_TEST_ASAN 1
#endif
#endif
#ifndef NODETERM_TEST_ASAN
#define NODETERM_TEST_ASAN 0
#endif

namespace nodeterm::test {

inline constexpr bool kAddressSanitizer = NODETERM_TEST_ASAN != 0;

// VmRSS of /proc/self/status in bytes; 0 when it cannot be read.
std::size_t ResidentBytes();

// VmSize of /proc/self/status, the address space the process has mapped, in bytes; 0 when it
// cannot be read.
std::size_t AddressSpaceBytes();

// What the program holds: the resident size, or under AddressSanitizer the bytes its allocator
// has handed out and not taken back, since the resident size there also holds the quarantine of
// freed blocks, which grows to its own limit whatever the program does.
std::size_t MemoryInUse();

}  // namespace nodeterm::test

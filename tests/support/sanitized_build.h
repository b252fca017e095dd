// Whether this test program was built with AddressSanitizer: such a build ends some fatal
// signals with the sanitizer's own report and exit status instead of the signal.
#pragma once

namespace nodeterm::test {

constexpr bool SanitizedBuild() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

}  // namespace nodeterm::test

#pragma once
// Whether this build runs under AddressSanitizer: its allocator keeps the
// heap to itself (a trim gives nothing back) and faults in its own shadow
// and quarantine pages with every buffer, so checks that measure the heap
// hold in the plain build only.
namespace tw::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

inline constexpr const char* kHeapMeasuredInThePlainBuild =
    "the heap is measured in the plain build only: under AddressSanitizer its allocator keeps the heap and faults in "
    "shadow pages of its own";

} // namespace tw::test

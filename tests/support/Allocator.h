#pragma once
// Whether the C library's allocator serves this build: the address, thread
// and memory sanitizers bring their own, which neither counts nor trims as it does.

namespace ombrel::test {

constexpr bool kLibraryAllocator =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    false;
#else
    true;
#endif
#else
    true;
#endif

}  // namespace ombrel::test

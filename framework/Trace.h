#pragma once
// The diagnostic trace: lines for the developer on standard error, in debug builds only.

[[gnu::format(printf, 1, 2)]] void AfxTrace(const char* format, ...);

#ifdef NDEBUG
#define TRACE(...) ((void)0)
#else
#define TRACE(...) AfxTrace(__VA_ARGS__)
#endif

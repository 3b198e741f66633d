/*
 * Formats printf-style text straight to stderr and flushes it before returning.
 */
#include "framework/Trace.h"

#include <cstdarg>
#include <cstdio>

void AfxTrace(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
}

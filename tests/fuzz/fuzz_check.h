// Invariants inside the fuzz targets: a broken one names itself and aborts, so that libFuzzer
// keeps the input that broke it and the report says which rule failed, not only "crash".
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#define FUZZ_REQUIRE(condition, ...)                                                       \
  do {                                                                                     \
    if (!(condition)) ::keyclack::fuzz::fail(__FILE__, __LINE__, #condition, __VA_ARGS__); \
  } while (0)

namespace keyclack::fuzz {

[[noreturn]] [[gnu::format(printf, 4, 5)]] inline void fail(const char* file, int line,
                                                            const char* condition,
                                                            const char* format, ...) {
  std::fprintf(stderr, "\n%s:%d: invariant broken: %s\n  ", file, line, condition);
  va_list details;
  va_start(details, format);
  std::vfprintf(stderr, format, details);
  va_end(details);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace keyclack::fuzz

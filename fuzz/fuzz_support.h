/*
 * Gives the fuzz targets a check that aborts the process, so that a broken property shows up as a
 * crash, and a way to see raw input bytes as text.
 */
#pragma once
// Shared pieces of the fuzz targets.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_ASSERT(cond)                                                               \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "property failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

// The view copies nothing, so it is good only while the given buffer lives.
inline std::string_view asText(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

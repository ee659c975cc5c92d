// The fuzz targets' property check: a violated property ends the run as a
// crash, so libFuzzer keeps the input that broke it.
#pragma once

#include <cstdlib>

inline void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

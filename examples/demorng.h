// The random numbers of the example-data generators: a fixed 64-bit generator, so that the data
// are the same on every machine.
#pragma once
#include <cmath>
#include <cstdint>

struct Rng {
  uint64_t s;
  double unif() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<double>(s >> 11) + 0.5) / 9007199254740992.0;
  }
  double norm() {
    double u = unif(), v = unif();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }
};

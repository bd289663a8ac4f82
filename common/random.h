// The ordinary pseudo-random generator (scrambler seeds, session bytes).
// Not for secrets. Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <random>

namespace isp {

class Random {
  public:
    explicit Random(std::uint32_t seed = 1) : gen_(seed) {}
    void Seed(std::uint32_t seed) { gen_.seed(seed); }
    // Re-seeds from the system's entropy source ("randomize").
    void Reseed() { gen_.seed(std::random_device{}()); }
    // Uniform in 0..range-1; 0 when range is 0.
    std::uint32_t Next(std::uint32_t range) {
        if (range == 0) return 0;
        return std::uniform_int_distribution<std::uint32_t>(0, range - 1)(gen_);
    }

  private:
    std::mt19937 gen_;
};

}  // namespace isp

// A small deterministic generator, so the same folder name draws the same
// picture on every machine and every run (std:: distributions differ
// between library versions).
#pragma once

#include <cstdint>
#include <string_view>

namespace tovi::imagekit {

// FNV-1a of the text: the seed of a picture from its folder and file names.
inline uint64_t SeedFromName(std::string_view name) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

class SeededRng {
  public:
    explicit SeededRng(uint64_t seed) : state_(seed) {}
    // splitmix64
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi).
    double Uniform(double lo, double hi) {
        return lo + (hi - lo) * static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0);
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }

  private:
    uint64_t state_;
};

}  // namespace tovi::imagekit

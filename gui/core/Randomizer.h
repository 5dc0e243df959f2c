// Randomizer: the front end's one source of random integers (free COM names).
#pragma once

#include <cstdint>
#include <mutex>

#include <boost/random/mersenne_twister.hpp>

namespace Gui {

// The ELF hash of a byte block, each byte taken as a signed 8-bit value widened with its sign:
// h = (h << 4) + b; g = h & 0xF0000000; when g is not 0, h ^= g >> 24; h &= ~g (unsigned 32-bit).
uint32_t ElfHashBytes(const uint8_t* bytes, size_t size);

// One instance per process per T (Instance makes it on first use, thread-safe). The engine is an
// mt11213b seeded with the ELF hash of a random UUID's 16 bytes. Draws take the instance's lock, so
// any thread may draw.
template <typename T>
class Randomizer {
 public:
  static Randomizer& Instance();
  Randomizer(const Randomizer&) = delete;
  Randomizer& operator=(const Randomizer&) = delete;

  // One value uniformly distributed over [low, high].
  T Uniform(T low, T high);

 private:
  Randomizer();
  std::mutex mutex_;                    // guards engine_
  boost::random::mt11213b engine_;
};

extern template class Randomizer<int>;

// A number from 1 to 255 inclusive.
int GetRandomComNumber();

}  // namespace Gui

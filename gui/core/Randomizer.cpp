// Randomizer: the front end's one source of random integers.
#include "gui/core/Randomizer.h"

#include <boost/random/uniform_int_distribution.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

namespace Gui {

uint32_t ElfHashBytes(const uint8_t* bytes, size_t size) {
  uint32_t h = 0;
  for (size_t i = 0; i < size; ++i) {
    // Each byte is sign-extended before the add: 0xFF becomes 0xFFFFFFFF. A single 0xFF then gives
    // h = 0xFFFFFFFF, g = 0xF0000000, h ^= 0xF0 gives 0xFFFFFF0F, and the mask leaves 0x0FFFFF0F.
    const auto b = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(bytes[i])));
    h = (h << 4) + b;
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

template <typename T>
Randomizer<T>& Randomizer<T>::Instance() {
  // A function-local static is built once, on first use, and its initialization is thread-safe.
  static Randomizer instance;
  return instance;
}

template <typename T>
Randomizer<T>::Randomizer() {
  engine_.seed(5489u);
  const boost::uuids::uuid id = boost::uuids::random_generator()();
  // The generator's 16 random bytes are folded to the 32-bit hash, and that hash becomes the
  // engine's seed.
  engine_.seed(ElfHashBytes(id.data, id.size()));
}

template <typename T>
T Randomizer<T>::Uniform(T low, T high) {
  // Each draw changes the engine's state, so the lock covers the whole draw.
  std::lock_guard<std::mutex> lock(mutex_);
  boost::random::uniform_int_distribution<T> distribution(low, high);
  return distribution(engine_);
}

// The member definitions live only here, so int is the one T that other files can link against.
template class Randomizer<int>;

int GetRandomComNumber() { return Randomizer<int>::Instance().Uniform(1, 255); }

}  // namespace Gui

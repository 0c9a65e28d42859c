// Reading and writing unsigned integers as little-endian bytes at any
// address, the byte order of the window-message frames and of every record
// between kq and the engine.
#pragma once
#include <bit>
#include <concepts>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "records are copied as they lie in memory: the layer is built for little-endian machines only");

// The T stored at p (no alignment needed).
template <std::unsigned_integral T>
inline T get_le(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Stores v at p (no alignment needed). T is the width written, so the caller
// spells it: put_le<uint32_t>(p, 0).
template <std::unsigned_integral T>
inline void put_le(void* p, std::type_identity_t<T> v) {
  std::memcpy(p, &v, sizeof v);
}

#pragma once
// Bit mixing for the hash tables that look for equal coordinates.

#include <cstdint>

namespace trimend {

/// The 64-bit finaliser of MurmurHash3: every input bit reaches every output bit.
inline std::uint64_t mixBits(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

}  // namespace trimend

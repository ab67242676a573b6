#pragma once
// Large blocks for the element pools and the loaders (not part of the public API).
//
// A mesh of a million triangles takes a few hundred MB of fresh memory, and
// faulting it in page by page costs more than building the mesh in it. Where
// the system offers transparent huge pages, big blocks are placed on 2 MB
// boundaries and marked for them, so that one fault brings in 2 MB.

#include <cstddef>

namespace trimend {
namespace bulk {

/// At least `bytes` bytes, aligned to 64; release with release(p, bytes).
/// A large block's pages are brought in by a few threads while the caller
/// writes it (see reservePools): the caller is expected to write all of it.
void* acquire(std::size_t bytes);
void release(void* p, std::size_t bytes) noexcept;

/// A block for a pool of the calling thread, kept for the life of the
/// process. The first few MB of a thread come from the ordinary heap, so a
/// small mesh uses no more memory than before; later blocks are cut from
/// huge-page regions.
void* poolBlock(std::size_t bytes);

/// The calling thread's next pool blocks, `bytes` of them in all, are cut
/// from one region whose pages a few threads of their own bring in, in
/// order, while the caller goes on (their content is not touched): on some
/// machines clearing fresh pages costs more than building the mesh in them.
/// Only for memory that will be used (a lower bound of what a load makes):
/// pages brought in count as resident.
void reservePools(std::size_t bytes);

/// Most threads that fault memory in for the calling thread; 0 (the
/// default) lets the library choose. The repair's thread limit sets it.
void setFaultThreads(int n);

}  // namespace bulk
}  // namespace trimend

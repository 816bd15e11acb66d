// The heap of the DOS program: from the end of .bss up to the stack's reserve, within the
// data segment. A request that does not fit ends the program as want of memory ends it
// on the other hosts, never in the stack. Blocks are found first-fit, and free neighbours
// joined while looking, so that the many short strings the program makes and drops leave
// no holes too small to use.
#include <cstddef>
#include <cstdint>
#include <new>

#include "dosrt/runtime-dos.h"

// The linker script's bounds of the heap.
extern "C" char __heap_start[];
extern "C" char __heap_end[];

namespace harvex {

namespace {

// Each block begins with its size in bytes, its own four included; the lowest bit is set
// while it is in use. Blocks follow one another from the heap's start up to `top`.
using BlockHeader = std::uint32_t;
constexpr std::uint32_t kInUse = 1;
constexpr std::size_t kAlignment = 4;
constexpr std::size_t kHeaderBytes = sizeof(BlockHeader);
constexpr std::size_t kSmallestBlock = kHeaderBytes + kAlignment;

char* top = nullptr;
#ifdef HARVEX_DOS_MEMORY_REPORT
char* highestTop = nullptr;
#endif

BlockHeader& headerAt(char* block) {
  return *reinterpret_cast<BlockHeader*>(block);
}

std::size_t sizeOf(char* block) {
  return headerAt(block) & ~kInUse;
}

bool isFree(char* block) {
  return (headerAt(block) & kInUse) == 0;
}

void* allocate(std::size_t size) {
  if (top == nullptr)
    top = __heap_start;
  const std::size_t room = static_cast<std::size_t>(__heap_end - __heap_start);
  if (size > room)
    return nullptr;
  const std::size_t wanted = (size + kHeaderBytes + kAlignment - 1) & ~(kAlignment - 1);
  for (char* block = __heap_start; block < top; block += sizeOf(block)) {
    if (!isFree(block))
      continue;
    while (block + sizeOf(block) < top && isFree(block + sizeOf(block)))
      headerAt(block) += sizeOf(block + sizeOf(block));
    if (block + sizeOf(block) == top) {
      // A free block at the top is given back to the room above it.
      top = block;
      break;
    }
    const std::size_t have = sizeOf(block);
    if (have < wanted)
      continue;
    if (have - wanted >= kSmallestBlock) {
      headerAt(block + wanted) = static_cast<BlockHeader>(have - wanted);
      headerAt(block) = static_cast<BlockHeader>(wanted);
    }
    headerAt(block) |= kInUse;
    return block + kHeaderBytes;
  }
  if (wanted > static_cast<std::size_t>(__heap_end - top))
    return nullptr;
  char* block = top;
  top += wanted;
#ifdef HARVEX_DOS_MEMORY_REPORT
  if (top > highestTop)
    highestTop = top;
#endif
  headerAt(block) = static_cast<BlockHeader>(wanted | kInUse);
  return block + kHeaderBytes;
}

void release(void* pointer) {
  if (pointer == nullptr)
    return;
  char* block = static_cast<char*>(pointer) - kHeaderBytes;
  headerAt(block) &= ~kInUse;
  if (block + sizeOf(block) == top)
    top = block;
}

void* allocateOrEnd(std::size_t size) {
  void* pointer = allocate(size);
  if (pointer == nullptr)
    endWithLine("Out of memory.");
  return pointer;
}

}  // namespace

#ifdef HARVEX_DOS_MEMORY_REPORT
// The most of the heap that was ever in use, block headers and holes included (the bench
// build's report, runtime-dos.cc).
std::size_t heapPeakBytes() {
  return highestTop == nullptr ? 0 : static_cast<std::size_t>(highestTop - __heap_start);
}
#endif

}  // namespace harvex

void* operator new(std::size_t size) {
  return harvex::allocateOrEnd(size);
}

void* operator new[](std::size_t size) {
  return harvex::allocateOrEnd(size);
}

void operator delete(void* pointer) noexcept {
  harvex::release(pointer);
}

void operator delete[](void* pointer) noexcept {
  harvex::release(pointer);
}

void operator delete(void* pointer, std::size_t) noexcept {
  harvex::release(pointer);
}

void operator delete[](void* pointer, std::size_t) noexcept {
  harvex::release(pointer);
}

// The DOS runtime's memory and string functions (src/dosrt/memory-dos.S), run in DOS:
// each call, for a table of sizes (every size up to 40, and around 64, 128, 256 and 512),
// of byte offsets of either pointer, and of overlaps both ways, is compared with a plain
// byte loop over the whole buffer, so that a byte written outside the range shows too.
// Every case that fails writes a line; the status is 1 when any did.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// The functions are called through pointers, so that the compiler cannot put its own code
// in place of a call.
void* (*volatile copyBytes)(void*, const void*, std::size_t) = std::memcpy;
void* (*volatile moveBytes)(void*, const void*, std::size_t) = std::memmove;
void* (*volatile setBytes)(void*, int, std::size_t) = std::memset;
const void* (*volatile findByte)(const void*, int, std::size_t) = std::memchr;
int (*volatile compareBytes)(const void*, const void*, std::size_t) = std::memcmp;
std::size_t (*volatile lengthOf)(const char*) = std::strlen;

constexpr std::size_t kSizes[] = {0,  1,  2,   3,   4,   5,   6,   7,   8,   9,   10, 11, 12, 13,
                                  14, 15, 16,  17,  18,  19,  20,  21,  22,  23,  24, 25, 26, 27,
                                  28, 29, 30,  31,  32,  33,  34,  35,  36,  37,  38, 39, 40, 63,
                                  64, 65, 127, 128, 129, 255, 256, 257, 511, 512, 513};
constexpr int kShifts[] = {-9, -8, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 8, 9};
// The largest size and a shift of as much, on either side of the base.
constexpr std::size_t kBuffer = 1700;
constexpr std::size_t kBase = 560;

unsigned char actual[kBuffer];
unsigned char expected[kBuffer];
unsigned char other[kBuffer];
int failures = 0;
long cases = 0;

void put(const char* text) {
  std::fwrite(text, 1, std::strlen(text), stdout);
}

void putNumber(long value) {
  char digits[12];
  char* at = digits + sizeof digits;
  *--at = '\0';
  const bool negative = value < 0;
  unsigned long magnitude = negative ? 0ul - static_cast<unsigned long>(value) : value;
  do {
    *--at = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  if (negative)
    *--at = '-';
  put(at);
}

void fail(const char* function, std::size_t size, long first, long second) {
  ++failures;
  put(function);
  put(" size ");
  putNumber(static_cast<long>(size));
  put(" at ");
  putNumber(first);
  put(", ");
  putNumber(second);
  put("\n");
}

// A pattern with no zero byte, with bytes above 127 and a different byte at each place.
void fill(unsigned char* bytes, unsigned seed) {
  for (std::size_t i = 0; i < kBuffer; ++i)
    bytes[i] = static_cast<unsigned char>(1 + (i * 7 + seed * 13) % 251);
}

bool sameBuffers() {
  for (std::size_t i = 0; i < kBuffer; ++i) {
    if (actual[i] != expected[i])
      return false;
  }
  return true;
}

void testCopy(std::size_t size, int to, int from) {
  fill(actual, 1);
  fill(expected, 1);
  fill(other, 2);
  unsigned char* out = actual + kBase + to;
  for (std::size_t i = 0; i < size; ++i)
    expected[kBase + to + i] = other[kBase + from + i];
  ++cases;
  if (copyBytes(out, other + kBase + from, size) != out || !sameBuffers())
    fail("memcpy", size, to, from);
}

// The source at kBase + from, the destination shift bytes away from it (or size bytes, no
// overlap at all).
void testMove(std::size_t size, int from, long shift) {
  fill(actual, 3);
  fill(expected, 3);
  const std::size_t source = kBase + from;
  const std::size_t target = static_cast<std::size_t>(static_cast<long>(source) + shift);
  for (std::size_t i = 0; i < size; ++i)
    other[i] = expected[source + i];
  for (std::size_t i = 0; i < size; ++i)
    expected[target + i] = other[i];
  ++cases;
  if (moveBytes(actual + target, actual + source, size) != actual + target || !sameBuffers())
    fail("memmove", size, from, shift);
}

void testSet(std::size_t size, int to, int value) {
  fill(actual, 4);
  fill(expected, 4);
  unsigned char* out = actual + kBase + to;
  for (std::size_t i = 0; i < size; ++i)
    expected[kBase + to + i] = static_cast<unsigned char>(value);
  ++cases;
  if (setBytes(out, value, size) != out || !sameBuffers())
    fail("memset", size, to, value);
}

// The byte sought at each place of the range, twice (the first one counts), and nowhere;
// the value is given with bits above its byte, which memchr drops.
void testFind(std::size_t size, int at) {
  fill(actual, 5);
  const unsigned char* bytes = actual + kBase + at;
  for (std::size_t place = 0; place <= size; ++place) {
    for (const unsigned char sought : {0x00, 0x41, 0xE9}) {
      for (std::size_t i = 0; i < size; ++i)
        actual[kBase + at + i] = static_cast<unsigned char>(sought ^ (1 + i % 200));
      // The byte just past the range is the one sought too, where nothing may find it.
      actual[kBase + at + size] = sought;
      if (place < size) {
        actual[kBase + at + place] = sought;
        if (place + 2 < size)
          actual[kBase + at + place + 2] = sought;
      }
      const void* want = place < size ? bytes + place : nullptr;
      ++cases;
      if (findByte(bytes, sought | 0x300, size) != want)
        fail("memchr", size, at, static_cast<long>(place));
    }
  }
}

int sign(int value) {
  return value < 0 ? -1 : value > 0 ? 1 : 0;
}

// Equal ranges, and a difference at each place in either direction, bytes above 127
// against those below; a difference just past the range counts for nothing.
void testCompare(std::size_t size, int a, int b) {
  fill(actual, 6);
  for (std::size_t i = 0; i < kBuffer; ++i)
    other[i] = 0;
  for (std::size_t i = 0; i < size; ++i)
    other[kBase + b + i] = actual[kBase + a + i];
  other[kBase + b + size] = static_cast<unsigned char>(actual[kBase + a + size] ^ 0x80);
  const unsigned char* x = actual + kBase + a;
  unsigned char* y = other + kBase + b;
  ++cases;
  if (compareBytes(x, y, size) != 0)
    fail("memcmp", size, a, b);
  for (std::size_t place = 0; place < size; ++place) {
    const unsigned char kept = y[place];
    for (const unsigned char byte : {0x00, 0x7F, 0x80, 0xFF}) {
      if (byte == x[place])
        continue;
      y[place] = byte;
      const int want = x[place] < byte ? -1 : 1;
      ++cases;
      if (sign(compareBytes(x, y, size)) != want)
        fail("memcmp", size, a, static_cast<long>(place));
    }
    y[place] = kept;
  }
}

void testLength(std::size_t size, int at) {
  fill(actual, 7);
  actual[kBase + at + size] = 0;
  ++cases;
  if (lengthOf(reinterpret_cast<const char*>(actual + kBase + at)) != size)
    fail("strlen", size, at, 0);
}

}  // namespace

int main() {
  for (const std::size_t size : kSizes) {
    for (int to = 0; to < 4; ++to) {
      for (int from = 0; from < 4; ++from) {
        testCopy(size, to, from);
        testCompare(size, to, from);
      }
      for (const long shift : kShifts)
        testMove(size, to, shift);
      testMove(size, to, static_cast<long>(size));
      testMove(size, to, -static_cast<long>(size));
      testMove(size, to, 0);
      for (const int value : {0x00, 0x5A, 0xFF, 0x1A5, -1})
        testSet(size, to, value);
      testFind(size, to);
      testLength(size, to);
    }
  }
  put(failures == 0 ? "all " : "failed: ");
  putNumber(failures == 0 ? cases : failures);
  put(failures == 0 ? " cases pass\n" : " cases\n");
  return failures == 0 ? 0 : 1;
}

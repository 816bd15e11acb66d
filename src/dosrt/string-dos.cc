// The C library's memory, string and character functions that the program calls, or that
// the compiler calls for it. The C headers are not included: in C++ they declare some of
// these as overloads, and a definition must be the one C function.
#include <cstddef>

extern "C" {

void* memcpy(void* to, const void* from, std::size_t size) {
  char* out = static_cast<char*>(to);
  const char* in = static_cast<const char*>(from);
  while (size-- > 0)
    *out++ = *in++;
  return to;
}

void* memmove(void* to, const void* from, std::size_t size) {
  char* out = static_cast<char*>(to);
  const char* in = static_cast<const char*>(from);
  if (out <= in || out >= in + size)
    return memcpy(to, from, size);
  while (size-- > 0)
    out[size] = in[size];
  return to;
}

void* memset(void* to, int value, std::size_t size) {
  unsigned char* out = static_cast<unsigned char*>(to);
  while (size-- > 0)
    *out++ = static_cast<unsigned char>(value);
  return to;
}

int memcmp(const void* a, const void* b, std::size_t size) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (; size > 0; --size, ++x, ++y) {
    if (*x != *y)
      return *x < *y ? -1 : 1;
  }
  return 0;
}

void* memchr(const void* bytes, int value, std::size_t size) {
  const unsigned char* at = static_cast<const unsigned char*>(bytes);
  for (; size > 0; --size, ++at) {
    if (*at == static_cast<unsigned char>(value))
      return const_cast<unsigned char*>(at);
  }
  return nullptr;
}

std::size_t strlen(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0')
    ++length;
  return length;
}

// The "C" locale, the only one a DOS program of this runtime has.
int isspace(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

int isalpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int tolower(int c) {
  return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

int toupper(int c) {
  return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

}  // extern "C"

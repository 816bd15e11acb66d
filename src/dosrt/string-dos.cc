// The C library's character functions that the program calls; the memory and string
// functions are in memory-dos.S. The C headers are not included: in C++ they declare some
// of these as overloads, and a definition must be the one C function.

extern "C" {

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

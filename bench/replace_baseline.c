/* The file work that a run of harvex cannot avoid, and nothing else: a small file in one
 * folder replaced twice, each time written complete under a temporary name and renamed
 * over it, first with one short line, then with SIZE bytes.
 * Usage: replace_baseline FOLDER SIZE */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int replace(const char* tmp, const char* target, const char* bytes, size_t size) {
  int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return -1;
  if (write(fd, bytes, size) != (ssize_t)size) {
    close(fd);
    return -1;
  }
  if (close(fd) != 0)
    return -1;
  return rename(tmp, target);
}

int main(int argc, char** argv) {
  static char text[1 << 16];
  char tmp[4096], target[4096];
  size_t size = argc > 2 ? (size_t)strtoul(argv[2], NULL, 10) : 0;
  if (argc != 3 || size > sizeof text)
    return 2;
  snprintf(tmp, sizeof tmp, "%s/BASELINE.$$$", argv[1]);
  snprintf(target, sizeof target, "%s/BASELINE.SCR", argv[1]);
  memset(text, 'x', size);
  if (replace(tmp, target, "exit 0\r\n", 8) != 0 || replace(tmp, target, text, size) != 0)
    return 1;
  return 0;
}

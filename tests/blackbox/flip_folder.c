/* The other user of the race tests: flips a name in a shared folder, until stopped,
   between nothing, a real folder of this user's and this user's link to elsewhere.

   usage: flip_folder NAME OWN LINK PAUSE [CLEAN]

   OWN (a folder) and LINK (a link) are this user's own, kept outside the shared folder
   on the same file system; each step is one rename, so the name is always one of the
   three. PAUSE is the time between steps in microseconds; CLEAN, a name that is removed
   from OWN while it stands outside the shared folder (what a run of Harvex left there,
   so that the next run finds the folder as the first did). Any step that fails ends the
   program with status 1 and the reason; a stop by SIGTERM ends it with status 0. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

static volatile sig_atomic_t stopped;
static struct timespec pause_time;

static void stop(int signal_number) {
  (void)signal_number;
  stopped = 1;
}

static void step(int done, const char* what, const char* from, const char* to) {
  if (!done && !stopped) {
    fprintf(stderr, "flip_folder: %s %s to %s: %s\n", what, from, to, strerror(errno));
    exit(1);
  }
  nanosleep(&pause_time, NULL);
}

static int exchange(const char* a, const char* b) {
  return syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0;
}

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    fprintf(stderr, "usage: flip_folder NAME OWN LINK PAUSE [CLEAN]\n");
    return 2;
  }
  const char *name = argv[1], *own = argv[2], *link = argv[3];
  const long pause = atol(argv[4]);
  char clean[4096] = "";
  if (argc == 6)
    snprintf(clean, sizeof clean, "%s/%s", own, argv[5]);
  pause_time.tv_sec = pause / 1000000;
  pause_time.tv_nsec = pause % 1000000 * 1000;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = stop;
  sigaction(SIGTERM, &action, NULL);
  while (!stopped) {
    /* Nothing, then the real folder, the link in its place, the real folder again. */
    step(rename(own, name) == 0, "rename", own, name);
    step(exchange(name, link), "exchange", name, link);
    step(exchange(name, link), "exchange", name, link);
    step(rename(name, own) == 0, "rename", name, own);
    /* Nothing, then the link, then nothing. */
    step(rename(link, name) == 0, "rename", link, name);
    step(rename(name, link) == 0, "rename", name, link);
    if (clean[0] != '\0' && unlink(clean) != 0 && errno != ENOENT)
      step(0, "remove", clean, "nothing");
  }
  return 0;
}

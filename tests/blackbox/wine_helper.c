/* A Windows program of the Wine tests' own, for what another program does to Harvex's
   files and folders while it runs, and for rights that no host command shows.

   hold PATH SHARE   opens a file or a folder, sharing it as SHARE says (r read, w write,
                     d deletion, - nothing), writes "held", and keeps it open until its
                     standard input ends
   move FROM TO      renames as MoveFileExW does, without replacing; "moved" or "error N"
   acl PATH          writes the rights of a file or a folder as SDDL text

   Each ends with status 0 when its call succeeded, else 1 and the host's error. */
#include <windows.h>
/* After windows.h, which they need. */
#include <aclapi.h>
#include <sddl.h>
#include <stdio.h>
#include <string.h>

static wchar_t* widen(const char* text) {
  static wchar_t buffers[2][40000];
  static int next;
  wchar_t* buffer = buffers[next++ % 2];
  MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, 40000);
  return buffer;
}

static int fail(const char* what) {
  printf("error %lu in %s\n", GetLastError(), what);
  return 1;
}

static int hold(const char* path, const char* share) {
  DWORD mode = 0;
  if (strchr(share, 'r'))
    mode |= FILE_SHARE_READ;
  if (strchr(share, 'w'))
    mode |= FILE_SHARE_WRITE;
  if (strchr(share, 'd'))
    mode |= FILE_SHARE_DELETE;
  HANDLE file = CreateFileW(widen(path), GENERIC_READ, mode, NULL, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (file == INVALID_HANDLE_VALUE)
    return fail("hold");
  printf("held\n");
  fflush(stdout);
  char byte;
  DWORD count;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &count, NULL) && count > 0) {
  }
  CloseHandle(file);
  return 0;
}

static int move(const char* from, const char* to) {
  if (!MoveFileExW(widen(from), widen(to), 0))
    return fail("move");
  printf("moved\n");
  return 0;
}

static int showAcl(const char* path) {
  PSECURITY_DESCRIPTOR descriptor;
  wchar_t* text;
  DWORD error = GetNamedSecurityInfoW(widen(path), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL,
                                      NULL, NULL, NULL, &descriptor);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return fail("acl");
  }
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                            DACL_SECURITY_INFORMATION, &text, NULL))
    return fail("sddl");
  printf("%ls\n", text);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "hold") == 0)
    return hold(argv[2], argv[3]);
  if (argc == 4 && strcmp(argv[1], "move") == 0)
    return move(argv[2], argv[3]);
  if (argc == 3 && strcmp(argv[1], "acl") == 0)
    return showAcl(argv[2]);
  fprintf(stderr, "usage: wine_helper hold|move|acl ...\n");
  return 2;
}

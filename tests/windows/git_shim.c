// git.exe for the end-to-end tests under wine: runs the host's /usr/bin/git.
// A Linux program renamed git.exe is started by wine detached, without a
// process handle or an exit status, so this Windows program starts git with
// Linux system calls itself (wine runs it as an ordinary Linux process),
// waits for it and exits with its status. Drive paths in the arguments, the
// environment and the current folder become Unix paths; lines of standard
// output that are absolute Unix paths (rev-parse --show-toplevel) become
// drive paths again. Test support only: never shipped.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef char* (*__cdecl ToUnixFn)(const WCHAR*);
typedef WCHAR* (*__cdecl ToDosFn)(const char*);
typedef LONG (*__cdecl HandleToFdFn)(HANDLE, unsigned int, int*, unsigned int*);

static ToUnixFn toUnix;
static ToDosFn toDos;
static HandleToFdFn handleToFd;

enum { kRead = 0, kWrite = 1, kClose = 3, kDup2 = 33, kVfork = 58, kExecve = 59, kExit = 60, kWait4 = 61,
       kChdir = 80, kOpen = 2, kPipe2 = 293 };

// Linux's 64-bit registers; long is 32 bits on Windows.
typedef long long reg;

static reg sys3(reg n, reg a, reg b, reg c) {
  reg ret;
  __asm__ volatile("syscall" : "=a"(ret) : "a"(n), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
  return ret;
}

static reg sys4(reg n, reg a, reg b, reg c, reg d) {
  reg ret;
  register reg r10 __asm__("r10") = d;
  __asm__ volatile("syscall" : "=a"(ret) : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
  return ret;
}

// vfork, then in the child chdir(dir) and execve(path, argv, envp); the child
// shares our stack until execve, so it runs nothing outside this block.
static reg spawn(const char* path, char** argv, char** envp, const char* dir) {
  reg ret;
  register const char* r8 __asm__("r8") = dir;
  __asm__ volatile(
      "mov $58, %%eax\n\t"
      "syscall\n\t"
      "test %%rax, %%rax\n\t"
      "jnz 1f\n\t"
      "mov %%rdi, %%r9\n\t"
      "mov %%r8, %%rdi\n\t"
      "mov $80, %%eax\n\t"
      "syscall\n\t"
      "mov %%r9, %%rdi\n\t"
      "mov $59, %%eax\n\t"
      "syscall\n\t"
      "mov $127, %%edi\n\t"
      "mov $60, %%eax\n\t"
      "syscall\n\t"
      "1:\n\t"
      : "=a"(ret)
      : "D"(path), "S"(argv), "d"(envp), "r"(r8)
      : "rcx", "r9", "r11", "memory");
  return ret;
}

static char* utf8(const WCHAR* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, NULL, 0, NULL, NULL);
  char* s = malloc((size_t)n);
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s, n, NULL, NULL);
  return s;
}

static int isDrivePath(const WCHAR* w) {
  return ((w[0] >= L'A' && w[0] <= L'Z') || (w[0] >= L'a' && w[0] <= L'z')) && w[1] == L':' &&
         (w[2] == L'\\' || w[2] == L'/');
}

// A drive path as a Unix path; anything else as it is.
static char* unixForm(const WCHAR* w) {
  if (isDrivePath(w)) {
    char* u = toUnix(w);
    if (u != NULL) return u;
  }
  return utf8(w);
}

static int handleFd(DWORD which, unsigned int access) {
  int fd = -1;
  HANDLE h = GetStdHandle(which);
  if (h == NULL || h == INVALID_HANDLE_VALUE || handleToFd(h, access, &fd, NULL) != 0) return -1;
  return fd;
}

static void writeAll(HANDLE out, const char* data, size_t len) {
  while (len > 0) {
    DWORD done = 0;
    if (!WriteFile(out, data, (DWORD)len, &done, NULL) || done == 0) return;
    data += done;
    len -= done;
  }
}

int wmain(int argc, WCHAR** wargv) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  toUnix = (ToUnixFn)(void*)GetProcAddress(kernel, "wine_get_unix_file_name");
  toDos = (ToDosFn)(void*)GetProcAddress(kernel, "wine_get_dos_file_name");
  handleToFd = (HandleToFdFn)(void*)GetProcAddress(ntdll, "wine_server_handle_to_fd");
  if (toUnix == NULL || toDos == NULL || handleToFd == NULL) {
    fputs("git shim: runs under wine only\n", stderr);
    return 126;
  }

  char** argv = calloc((size_t)argc + 1, sizeof(char*));
  argv[0] = "git";
  for (int i = 1; i < argc; ++i) argv[i] = unixForm(wargv[i]);

  WCHAR* block = GetEnvironmentStringsW();
  size_t count = 0;
  for (const WCHAR* p = block; *p; p += wcslen(p) + 1) ++count;
  char** envp = calloc(count + 3, sizeof(char*));
  size_t n = 0;
  envp[n++] = "PATH=/usr/local/bin:/usr/bin:/bin";
  const char* profile = NULL;
  int hasHome = 0;
  for (const WCHAR* p = block; *p; p += wcslen(p) + 1) {
    const WCHAR* eq = wcschr(p + 1, L'=');
    if (p[0] == L'=' || eq == NULL || _wcsnicmp(p, L"PATH=", 5) == 0) continue;
    char* name = utf8(p);
    name[eq - p] = '\0';
    char* value = unixForm(eq + 1);
    char* entry = malloc(strlen(name) + strlen(value) + 2);
    sprintf(entry, "%s=%s", name, value);
    envp[n++] = entry;
    if (_stricmp(name, "HOME") == 0) hasHome = 1;
    if (_stricmp(name, "USERPROFILE") == 0) profile = value;
  }
  // Wine drops HOME; Git for Windows falls back to the profile folder too.
  if (!hasHome && profile != NULL) {
    char* entry = malloc(strlen(profile) + 6);
    sprintf(entry, "HOME=%s", profile);
    envp[n++] = entry;
  }

  WCHAR wdir[MAX_PATH * 4];
  GetCurrentDirectoryW(MAX_PATH * 4, wdir);
  const char* dir = unixForm(wdir);

  // Git's standard output comes back through a pipe of ours to be mapped;
  // standard input and error are the Unix ends of the handles we were given.
  int fds[2];
  if (sys3(kPipe2, (reg)fds, 0x80000 /* O_CLOEXEC */, 0) != 0) return 126;
  int in = handleFd(STD_INPUT_HANDLE, GENERIC_READ);
  int err = handleFd(STD_ERROR_HANDLE, GENERIC_WRITE);
  if (in < 0) in = (int)sys3(kOpen, (reg)"/dev/null", 0, 0);
  sys3(kDup2, in, 0, 0);
  sys3(kDup2, fds[1], 1, 0);
  if (err >= 0) sys3(kDup2, err, 2, 0);
  reg pid = spawn("/usr/bin/git", argv, envp, dir);
  if (pid < 0) {
    fprintf(stderr, "git shim: cannot start /usr/bin/git (%lld)\n", -pid);
    return 126;
  }
  sys3(kClose, fds[1], 0, 0);
  sys3(kDup2, (reg)sys3(kOpen, (reg)"/dev/null", 1, 0), 1, 0);

  size_t cap = 1 << 16, len = 0;
  char* out = malloc(cap);
  for (;;) {
    if (len == cap) out = realloc(out, cap *= 2);
    reg got = sys3(kRead, fds[0], (reg)(out + len), (reg)(cap - len));
    if (got == -4 /* EINTR */) continue;
    if (got <= 0) break;
    len += (size_t)got;
  }
  int status = 0;
  reg waited;
  do waited = sys4(kWait4, pid, (reg)&status, 0, 0);
  while (waited == -4);

  HANDLE stdoutHandle = GetStdHandle(STD_OUTPUT_HANDLE);
  for (size_t start = 0; start < len;) {
    char* nl = memchr(out + start, '\n', len - start);
    size_t end = nl ? (size_t)(nl - out) : len;
    if (out[start] == '/') {
      char* path = malloc(end - start + 1);
      memcpy(path, out + start, end - start);
      path[end - start] = '\0';
      WCHAR* dos = toDos(path);
      char* mapped = dos ? utf8(dos) : path;
      writeAll(stdoutHandle, mapped, strlen(mapped));
    } else {
      writeAll(stdoutHandle, out + start, end - start);
    }
    if (nl) writeAll(stdoutHandle, "\n", 1);
    start = nl ? end + 1 : len;
  }
  if (waited != pid) return 126;
  if ((status & 0x7f) == 0) return (status >> 8) & 0xff;
  return 128 + (status & 0x7f);
}

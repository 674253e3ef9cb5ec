/* What the table's programs need that only one of the two C libraries has,
   in one place: on DOS (bcc's library) rename(), the directory search by
   find first / find next, a command line run as system() runs it and a
   program run as spawnl(P_WAIT, ...) runs it, through the library's
   int86x(); on Linux the C library's own, and fork and exec. Every
   program of the table is one source over this. */
#ifndef COMPAT_H
#define COMPAT_H

#include <stdarg.h>
#include <stdio.h>

#define P_WAIT 0
#define MAX_ARGS 8

#ifdef __MSDOS__
#include <dos.h>
#include <string.h>

/* The file of the table's program `name` in the current directory. */
static void program_file(path, name)
char *path;
const char *name;
{
  sprintf(path, "%s.COM", name);
}

/* 56h: rename within the drive. */
static int rename(from, to)
const char *from;
const char *to;
{
  union REGS r;
  struct SREGS s;
  segread(&s);
  s.es = s.ds;
  r.h.ah = 0x56;
  r.x.dx = (unsigned)from;
  r.x.di = (unsigned)to;
  int86x(0x21, &r, &r, &s);
  return r.x.cflag ? -1 : 0;
}

/* The DTA as find first leaves it: 21 bytes of DOS's, then the entry. */
struct find_dta {
  char reserved[21];
  unsigned char attribute;
  unsigned short time, date;
  unsigned long size;
  char name[13];
};
static struct find_dta dir_dta;
static int dir_started;

/* The next file of the current directory: its name and size; 0 at the end. */
static int next_file(name, size)
char *name;
long *size;
{
  union REGS r;
  struct SREGS s;
  segread(&s);
  if (!dir_started) {
    r.h.ah = 0x1A; /* the DTA */
    r.x.dx = (unsigned)&dir_dta;
    int86x(0x21, &r, &r, &s);
    r.h.ah = 0x4E;
    r.x.cx = 0;
    r.x.dx = (unsigned)"*.*";
    dir_started = 1;
  } else {
    r.h.ah = 0x4F;
  }
  int86x(0x21, &r, &r, &s);
  if (r.x.cflag) return 0;
  strcpy(name, dir_dta.name);
  *size = (long)dir_dta.size;
  return 1;
}

/* The command tail being built: DOS's length byte, at most 126 bytes,
   then CR; and the two FCBs of the parameter block, blank (no drive, a
   name of spaces: this DOS has no 29h to parse the tail into them). */
static char exec_tail[128];
static char exec_fcb[16] = {0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

/* Words appended to exec_tail, each after a space; -1 when they do not fit. */
static int add_words(first, more)
const char *first;
va_list more;
{
  const char *word;
  unsigned n = (unsigned char)exec_tail[0], len;
  for (word = first; word; word = va_arg(more, const char *)) {
    len = strlen(word);
    if (n + 1 + len > 126) return -1;
    exec_tail[1 + n] = ' ';
    strcpy(exec_tail + 2 + n, word);
    n += 1 + len;
  }
  exec_tail[0] = (char)n;
  exec_tail[1 + n] = '\r';
  return 0;
}

/* 4Bh 00h of `path` with exec_tail: the program's memory shrunk to its
   64 KiB first (4Ah), as DOS's C libraries do, the environment the
   parent's (0); then 4Dh. The child's exit code, -1 when the EXEC failed. */
static int exec_program(path)
const char *path;
{
  static unsigned block[7];
  union REGS r;
  struct SREGS s;
  segread(&s);
  s.es = s.ds;
  r.h.ah = 0x4A;
  r.x.bx = 0x1000;
  int86x(0x21, &r, &r, &s);
  block[0] = 0;
  block[1] = (unsigned)exec_tail, block[2] = s.ds;
  block[3] = (unsigned)exec_fcb, block[4] = s.ds;
  block[5] = (unsigned)exec_fcb, block[6] = s.ds;
  r.x.ax = 0x4B00;
  r.x.dx = (unsigned)path;
  r.x.bx = (unsigned)block;
  int86x(0x21, &r, &r, &s);
  if (r.x.cflag) return -1;
  r.h.ah = 0x4D;
  int86x(0x21, &r, &r, &s);
  return r.h.al;
}

/* spawnl(P_WAIT, path, arg0, ..., NULL) as DOS's C libraries do it: no
   COMSPEC, the arguments after arg0 the command tail. */
static int spawnl(int mode, const char *path, const char *arg0, ...)
{
  va_list more;
  const char *first;
  int fits;
  if (mode != P_WAIT || !arg0) return -1;
  exec_tail[0] = 0;
  va_start(more, arg0);
  first = va_arg(more, const char *);
  fits = add_words(first, more);
  va_end(more);
  return fits == 0 ? exec_program(path) : -1;
}

/* system() as DOS's C libraries do it: 4Bh 00h of COMSPEC (C:\COMMAND.COM:
   this library has no getenv) with the tail " /C line"; the line's exit
   code, -1 when the EXEC failed. */
static int run_line(line)
const char *line;
{
  unsigned n = strlen(line);
  if (n > 122) return -1;
  exec_tail[0] = (char)(n + 4);
  strcpy(exec_tail + 1, " /C ");
  strcpy(exec_tail + 5, line);
  exec_tail[n + 5] = '\r';
  return exec_program("C:\\COMMAND.COM");
}

#else
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static void program_file(char *path, const char *name) { sprintf(path, "./%s", name); }

static DIR *dir_open;

/* spawnl(P_WAIT, ...) by fork and execv: the child's exit code, -1 when
   it could not run (execv failed: a close-on-exec pipe tells, as a DOS
   EXEC that fails returns at once). */
static int spawnl(int mode, const char *path, const char *arg0, ...) {
  const char *argv[MAX_ARGS + 1];
  va_list more;
  int n = 1, status, failed[2];
  char failure = 0;
  pid_t pid;
  if (mode != P_WAIT || !arg0) return -1;
  argv[0] = arg0;
  va_start(more, arg0);
  while (n <= MAX_ARGS && (argv[n] = va_arg(more, const char *)) != NULL) ++n;
  va_end(more);
  if (n > MAX_ARGS || pipe(failed) != 0) return -1;
  fcntl(failed[1], F_SETFD, FD_CLOEXEC);
  pid = fork();
  if (pid == 0) {
    execv(path, (char *const *)argv);
    (void)!write(failed[1], "x", 1);
    _exit(127);
  }
  close(failed[1]);
  if (pid < 0 || read(failed[0], &failure, 1) == 1) failure = 1;
  close(failed[0]);
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  return failure || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
}

/* The line's exit code, -1 when the shell did not run it. */
static int run_line(const char *line) {
  int status = system(line);
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* The next plain file of the current directory, its name upper-cased as
   DOS shows it; 0 at the end. */
static int next_file(char *name, long *size) {
  struct dirent *e;
  struct stat st;
  char *p;
  if (!dir_open) dir_open = opendir(".");
  while (dir_open && (e = readdir(dir_open)) != NULL) {
    if (stat(e->d_name, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    strcpy(name, e->d_name);
    for (p = name; *p; ++p) *p = (char)toupper((unsigned char)*p);
    *size = (long)st.st_size;
    return 1;
  }
  return 0;
}
#endif

#endif

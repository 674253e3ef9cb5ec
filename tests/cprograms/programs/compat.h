/* What the table's programs need that only one of the two C libraries has,
   in one place: on DOS (bcc's library) rename(), the directory search by
   find first / find next and a command line run as system() runs it,
   through the library's int86x(); on Linux the C library's own. Every
   program of the table is one source over this. */
#ifndef COMPAT_H
#define COMPAT_H

#ifdef __MSDOS__
#include <dos.h>
#include <string.h>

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

/* system() as DOS's C libraries do it: the program's memory shrunk to its
   64 KiB (4Ah), 4Bh 00h of COMSPEC (C:\COMMAND.COM: this library has no
   getenv) with the tail " /C line", then 4Dh; the line's exit code, -1
   when the EXEC failed. */
static int run_line(line)
const char *line;
{
  static char tail[128];
  static char fcb[16];
  static unsigned block[7];
  union REGS r;
  struct SREGS s;
  unsigned n = strlen(line);
  if (n > 122) return -1;
  tail[0] = (char)(n + 4);
  strcpy(tail + 1, " /C ");
  strcpy(tail + 5, line);
  tail[n + 5] = '\r';
  segread(&s);
  s.es = s.ds;
  r.h.ah = 0x4A;
  r.x.bx = 0x1000;
  int86x(0x21, &r, &r, &s);
  block[0] = 0;
  block[1] = (unsigned)tail, block[2] = s.ds;
  block[3] = (unsigned)fcb, block[4] = s.ds;
  block[5] = (unsigned)fcb, block[6] = s.ds;
  r.x.ax = 0x4B00;
  r.x.dx = (unsigned)"C:\\COMMAND.COM";
  r.x.bx = (unsigned)block;
  int86x(0x21, &r, &r, &s);
  if (r.x.cflag) return -1;
  r.h.ah = 0x4D;
  int86x(0x21, &r, &r, &s);
  return r.h.al;
}

#else
#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

static DIR *dir_open;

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

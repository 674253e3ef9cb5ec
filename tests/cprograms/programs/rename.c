/* Makes a file, renames it, deletes another; prints what open finds. */
#include <stdio.h>
#include <unistd.h>
#include "compat.h"

static void look(name)
const char *name;
{
  FILE *f = fopen(name, "rb");
  printf("%s: %s\n", name, f ? "there" : "missing");
  if (f) fclose(f);
}

int main() {
  FILE *f = fopen("FIRST.TXT", "wb");
  if (!f) return 2;
  fputs("moved\n", f);
  fclose(f);
  if (rename("FIRST.TXT", "SECOND.TXT") != 0) return 3;
  if (unlink("GONE.TXT") != 0) return 5;
  if (unlink("GONE.TXT") == 0) return 6;
  look("FIRST.TXT");
  look("SECOND.TXT");
  look("GONE.TXT");
  look("KEEP.TXT");
  return 0;
}

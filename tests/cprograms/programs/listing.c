/* Lists the plain files of the current directory, sorted by name (an
   insertion sort of its own), with sizes and the total, by the directory
   search (compat.h). */
#include <stdio.h>
#include <string.h>
#include "compat.h"

static char names[64][13];
static long sizes[64];

int main() {
  int n = 0, i;
  long total = 0, size;
  char name[13];
  while (n < 64 && next_file(name, &size)) {
    for (i = n; i > 0 && strcmp(names[i - 1], name) > 0; --i) {
      strcpy(names[i], names[i - 1]);
      sizes[i] = sizes[i - 1];
    }
    strcpy(names[i], name);
    sizes[i] = size;
    ++n;
  }
  for (i = 0; i < n; ++i) {
    printf("%-12s %6ld\n", names[i], sizes[i]);
    total += sizes[i];
  }
  printf("%d files, %ld bytes\n", n, total);
  return n;
}

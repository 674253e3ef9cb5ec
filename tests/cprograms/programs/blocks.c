/* malloc of growing blocks, each filled and checked, freed in turns, then
   one large block after the frees. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main() {
  char *p[12];
  unsigned size = 16, i, j;
  long sum = 0;
  for (i = 0; i < 12; ++i, size *= 2) {
    if (size > 12000) size = 12000;
    p[i] = malloc(size);
    if (!p[i]) {
      printf("block %u of %u bytes: none\n", i, size);
      return 2;
    }
    memset(p[i], (int)(i + 1), size);
    sum += size;
  }
  for (i = 0; i < 12; i += 2) free(p[i]);
  for (i = 1; i < 12; i += 2)
    for (j = 0; j < 16; ++j)
      if (p[i][j] != (char)(i + 1)) return 3;
  for (i = 1; i < 12; i += 2) free(p[i]);
  p[0] = malloc(20000);
  if (!p[0]) return 4;
  memset(p[0], 0x55, 20000);
  free(p[0]);
  printf("%ld bytes in 12 blocks, then 20000\n", sum);
  return 0;
}

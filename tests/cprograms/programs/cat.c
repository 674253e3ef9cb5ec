/* Standard input to standard output, byte by byte through stdio. */
#include <stdio.h>

int main() {
  int c;
  long n = 0;
  while ((c = getchar()) != EOF) {
    putchar(c);
    ++n;
  }
  fprintf(stderr, "%ld bytes\n", n);
  return n > 0 ? 0 : 1;
}

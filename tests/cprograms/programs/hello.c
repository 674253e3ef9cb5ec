/* Prints a line and ends with exit code 7. */
#include <stdio.h>

int main() {
  printf("hello, world\n");
  return 7;
}

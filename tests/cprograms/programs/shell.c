/* Runs a second program of the table through the command interpreter,
   its input and output redirected (system()), and ends with its code. */
#include <stdio.h>
#include "compat.h"

int main() {
  int code = run_line("lines <IN.TXT >OUT.TXT");
  printf("lines ended %d\n", code);
  return code + 10;
}

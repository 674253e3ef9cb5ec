/* Makes NAME.EXE from NAME.C in two steps, as a compiler driver runs its
   compiler and then its linker: each step a program of the table (copy,
   or the linker named second) started with spawnl, no command
   interpreter, its exit code checked. It stops at the first step that
   fails, says which, and ends with that step's code (1 when the step's
   program could not be run); 0 and "built NAME.EXE" when both ran. */
#include <stdio.h>
#include <string.h>
#include "compat.h"

static int step(n, program, from, to)
int n;
const char *program;
const char *from;
const char *to;
{
  char path[80];
  int code;
  printf("step %d: %s %s %s\n", n, program, from, to);
  fflush(stdout);
  program_file(path, program);
  code = spawnl(P_WAIT, path, program, from, to, (char *)0);
  if (code < 0) {
    printf("step %d: cannot run %s\n", n, program);
    return 1;
  }
  if (code != 0) printf("step %d: %s failed with %d\n", n, program, code);
  return code;
}

int main(argc, argv)
int argc;
char **argv;
{
  char source[20], object[20], target[20];
  int code;
  if (argc < 2 || argc > 3 || strlen(argv[1]) > 8) return 3;
  sprintf(source, "%s.C", argv[1]);
  sprintf(object, "%s.OBJ", argv[1]);
  sprintf(target, "%s.EXE", argv[1]);
  code = step(1, "copy", source, object);
  if (code == 0) code = step(2, argc == 3 ? argv[2] : "copy", object, target);
  if (code == 0) printf("built %s\n", target);
  return code;
}

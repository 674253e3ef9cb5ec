/* Echoes its arguments, one a line, with their count. */
#include <stdio.h>

int main(argc, argv)
int argc;
char **argv;
{
  int i;
  printf("%d arguments\n", argc - 1);
  for (i = 1; i < argc; ++i) printf("%d: [%s]\n", i, argv[i]);
  return argc - 1;
}

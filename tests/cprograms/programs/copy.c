/* Copies the file named first to the file named second with fread and
   fwrite in blocks of 100 bytes; prints the count. Exit 2 when the first
   cannot be opened. */
#include <stdio.h>

int main(argc, argv)
int argc;
char **argv;
{
  FILE *in, *out;
  char buf[100];
  int n;
  long total = 0;
  if (argc != 3) return 3;
  in = fopen(argv[1], "rb");
  if (!in) {
    printf("cannot open %s\n", argv[1]);
    return 2;
  }
  out = fopen(argv[2], "wb");
  if (!out) return 4;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) {
    fwrite(buf, 1, n, out);
    total += n;
  }
  fclose(in);
  if (fclose(out) != 0) return 5;
  printf("copied %ld bytes\n", total);
  return 0;
}

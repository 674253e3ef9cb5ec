/* Counts the lines, words and bytes of standard input, read by fgets. */
#include <stdio.h>
#include <string.h>

int main() {
  char line[200];
  long lines = 0, words = 0, bytes = 0;
  int in_word = 0;
  char *p;
  while (fgets(line, sizeof line, stdin)) {
    bytes += strlen(line);
    if (strchr(line, '\n')) ++lines;
    for (p = line; *p; ++p) {
      if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') {
        in_word = 0;
      } else if (!in_word) {
        in_word = 1;
        ++words;
      }
    }
  }
  printf("%ld %ld %ld\n", lines, words, bytes);
  return lines > 255 ? 255 : (int)lines;
}

/* The size of a file by seeking to its end, bytes read from places that
   lseek finds from the start, the current position and the end, and a
   file grown by a write after a seek past its end. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

static int byte_at(fd)
int fd;
{
  unsigned char c;
  return read(fd, &c, 1) == 1 ? c : -1;
}

int main() {
  int fd = open("DATA.BIN", O_RDONLY);
  long at;
  int c;
  if (fd < 0) return 2;
  at = lseek(fd, 0L, 2);
  printf("size %ld\n", at);
  at = lseek(fd, 10L, 0);
  c = byte_at(fd);
  printf("at %ld: %d\n", at, c);
  at = lseek(fd, 5L, 1);
  c = byte_at(fd);
  printf("at %ld: %d\n", at, c);
  at = lseek(fd, -1L, 2);
  c = byte_at(fd);
  printf("at %ld: %d, then %d\n", at, c, byte_at(fd));
  close(fd);
  fd = open("GROWN.BIN", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return 3;
  write(fd, "abc", 3);
  lseek(fd, 100L, 0);
  write(fd, "xyz", 3);
  printf("grown %ld\n", lseek(fd, 0L, 2));
  close(fd);
  return 0;
}

/* Formats fixed times with gmtime: a clock that never moves. */
#include <stdio.h>
#include <time.h>

int main() {
  /* 951782400 is midnight on 29 February 2000, day 60 of the year; 2147483647 is the largest
     signed 32-bit time, 2038-01-19 03:14:07. */
  static long when[] = {0L, 1000000000L, 951782400L, 2147483647L};
  static const char *days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday",
                               "Friday", "Saturday"};
  int i;
  time_t t;
  struct tm *tm;
  for (i = 0; i < 4; ++i) {
    t = (time_t)when[i];
    /* gmtime uses UTC, so the host's time zone cannot change the output. */
    tm = gmtime(&t);
    printf("%ld: %04d-%02d-%02d %02d:%02d:%02d, day %d of the year, %s\n", when[i],
           tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min,
           tm->tm_sec, tm->tm_yday + 1, days[tm->tm_wday]);
  }
  return 0;
}

// DOS's packed time and date of a host time, shared by every drive.
#include "dos_time.h"

#include <iterator>

namespace hostdos::internal {

namespace {

void Pack(time_t t, uint16_t* time, uint16_t* date) {
  tm lt;
  if (!localtime_r(&t, &lt) || lt.tm_year < 80) {
    *time = 0;
    *date = (1 << 5) | 1;  // 1980-01-01
    return;
  }
  if (lt.tm_year > 207) {
    *time = uint16_t((23 << 11) | (59 << 5) | 29);
    *date = uint16_t((127 << 9) | (12 << 5) | 31);
    return;
  }
  *time = uint16_t((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));
  *date = uint16_t(((lt.tm_year - 80) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
}

}  // namespace

// A listing converts the same few times again and again (files written
// together, met in the directory's order), and the zone's conversion costs
// more than the rest of a find: the times converted are kept with their
// answers, 16 slots by the time's low bits. The process's zone (TZ,
// /etc/localtime) is the same throughout a run.
void PackDosTime(time_t t, uint16_t* time, uint16_t* date) {
  struct Kept {
    time_t t;
    uint16_t time, date;
    bool kept;
  };
  thread_local Kept kept[16];
  Kept& k = kept[uint64_t(t) % std::size(kept)];
  if (!k.kept || k.t != t) {
    uint16_t packed_time, packed_date;
    Pack(t, &packed_time, &packed_date);
    k = {t, packed_time, packed_date, true};
  }
  *time = k.time;
  *date = k.date;
}

time_t UnpackDosTime(uint16_t time, uint16_t date) {
  tm lt{};
  lt.tm_year = 80 + (date >> 9);
  // tm_mon starts at 0; a month field of 0 becomes -1, which mktime carries into December of the
  // year before.
  lt.tm_mon = ((date >> 5) & 0x0F) - 1;
  lt.tm_mday = date & 0x1F;
  lt.tm_hour = time >> 11;
  lt.tm_min = (time >> 5) & 0x3F;
  lt.tm_sec = (time & 0x1F) * 2;
  // With -1, mktime works out whether daylight saving time applies.
  lt.tm_isdst = -1;
  return mktime(&lt);
}

}  // namespace hostdos::internal

// DOS's packed time and date (directory entries, the FCB search) of a host time.
#pragma once

#include <cstdint>
#include <ctime>

namespace hostdos::internal {

// In local time, clamped to the range DOS can hold (1980 to 2107): time is
// hours << 11 | minutes << 5 | seconds / 2, date (year - 1980) << 9 |
// month << 5 | day.
void PackDosTime(time_t t, uint16_t* time, uint16_t* date);
// The host time of DOS's packed time and date, in local time.
time_t UnpackDosTime(uint16_t time, uint16_t date);

}  // namespace hostdos::internal

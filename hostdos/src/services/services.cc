// The services that keep DOS's own state or read the host's clock (0Dh,
// 0Eh, 2Ah-2Fh, 33h, 38h, 4Dh, 50h, 51h, 54h, 59h, 62h), one entry each for
// dos.cc's table, and the kind of each DOS error that 59h reports.
#include <sys/time.h>

#include <cstddef>
#include <cstring>
#include <ctime>

#include "services/services.h"

namespace hostdos::internal {
namespace {

constexpr uint8_t kLogicalDrives = 5;  // A: to E:, as DOS's LASTDRIVE default
constexpr uint16_t kUnitedStates = 1;

// The 34 bytes that 38h fills.
struct CountryInfo {
  uint8_t date_format[2];  // 0 month-day-year, 1 day-month-year, 2 year-month-day
  char currency[5];        // ASCIZ
  char thousands[2];
  char decimal[2];
  char date_separator[2];
  char time_separator[2];
  uint8_t currency_format;  // bit 0: symbol after the amount, bit 1: a space between
  uint8_t currency_digits;
  uint8_t time_format;      // bit 0: 24-hour clock
  uint8_t case_map[4];      // far pointer to the case-map routine
  char list_separator[2];
  uint8_t reserved[10];
};
static_assert(offsetof(CountryInfo, currency) == 0x02);
static_assert(offsetof(CountryInfo, thousands) == 0x07);
static_assert(offsetof(CountryInfo, decimal) == 0x09);
static_assert(offsetof(CountryInfo, date_separator) == 0x0B);
static_assert(offsetof(CountryInfo, time_separator) == 0x0D);
static_assert(offsetof(CountryInfo, currency_format) == 0x0F);
static_assert(offsetof(CountryInfo, currency_digits) == 0x10);
static_assert(offsetof(CountryInfo, time_format) == 0x11);
static_assert(offsetof(CountryInfo, case_map) == 0x12);
static_assert(offsetof(CountryInfo, list_separator) == 0x16);
static_assert(sizeof(CountryInfo) == 34);

// 59h: class, suggested action and locus of each DOS error code.
struct ErrorKind {
  uint16_t code;
  uint8_t error_class, action, locus;
};
constexpr uint8_t kClassOutOfResource = 1, kClassAuthorization = 3, kClassInternal = 4,
                  kClassHardware = 5, kClassApplication = 7, kClassNotFound = 8,
                  kClassMedia = 0x0B, kClassExists = 0x0C, kClassUnknown = 0x0D;
constexpr uint8_t kActionAskUser = 3, kActionAbort = 4, kActionAbortNow = 5,
                  kActionUserRetry = 7;
constexpr uint8_t kLocusUnknown = 1, kLocusBlock = 2, kLocusMemory = 5;
constexpr ErrorKind kErrorKinds[] = {
    {dos_error::kInvalidFunction, kClassApplication, kActionAbort, kLocusUnknown},
    {dos_error::kFileNotFound, kClassNotFound, kActionAskUser, kLocusBlock},
    {dos_error::kPathNotFound, kClassNotFound, kActionAskUser, kLocusBlock},
    {dos_error::kTooManyOpenFiles, kClassOutOfResource, kActionAbort, kLocusUnknown},
    {dos_error::kAccessDenied, kClassAuthorization, kActionAskUser, kLocusBlock},
    {dos_error::kInvalidHandle, kClassApplication, kActionAbort, kLocusUnknown},
    {dos_error::kArenaDestroyed, kClassInternal, kActionAbortNow, kLocusMemory},
    {dos_error::kInsufficientMemory, kClassOutOfResource, kActionAbort, kLocusMemory},
    {dos_error::kInvalidBlock, kClassApplication, kActionAbort, kLocusMemory},
    {dos_error::kInvalidAccess, kClassApplication, kActionAbort, kLocusUnknown},
    {dos_error::kInvalidDrive, kClassNotFound, kActionAskUser, kLocusBlock},
    {dos_error::kCurrentDirectory, kClassAuthorization, kActionAskUser, kLocusBlock},
    {dos_error::kNotSameDevice, kClassUnknown, kActionAskUser, kLocusBlock},
    {dos_error::kNoMoreFiles, kClassNotFound, kActionAskUser, kLocusBlock},
    {dos_error::kFileExists, kClassExists, kActionAskUser, kLocusBlock},
    {dos_error::kFailOnInt24, kClassUnknown, kActionAbort, kLocusUnknown},
};

void Ok(Regs& r) { ClearCarry(r); }

}  // namespace

// 2Ah and 2Ch: the host's clock in local time.
Outcome GetDate(DosState&, Regs& r, Memory&) {
  time_t now = time(nullptr);
  tm lt{};
  localtime_r(&now, &lt);
  r.cx = uint16_t(lt.tm_year + 1900);
  r.dx = uint16_t((lt.tm_mon + 1) << 8 | lt.tm_mday);
  r.set_al(uint8_t(lt.tm_wday));
  return Outcome::kDone;
}

Outcome GetTime(DosState&, Regs& r, Memory&) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  time_t now = tv.tv_sec;
  tm lt{};
  localtime_r(&now, &lt);
  r.cx = uint16_t(lt.tm_hour << 8 | lt.tm_min);
  r.dx = uint16_t(lt.tm_sec << 8 | tv.tv_usec / 10000);
  return Outcome::kDone;
}

// 33h: the Ctrl-Break flag, the boot drive, the true version.
Outcome BreakFlag(DosState& s, Regs& r, Memory&) {
  const uint8_t dl = uint8_t(r.dx);
  switch (r.al()) {
    case 0x00: r.dx = uint16_t((r.dx & 0xFF00) | s.more.break_checking); break;
    case 0x01: s.more.break_checking = dl != 0; break;
    case 0x02:  // set, and give the old value
      r.dx = uint16_t((r.dx & 0xFF00) | s.more.break_checking);
      s.more.break_checking = dl != 0;
      break;
    case 0x05: r.dx = uint16_t((r.dx & 0xFF00) | CountOfDrive(kDriveC)); break;
    case 0x06:  // DOS 5.0, revision 0, not in the HMA or ROM
      r.bx = 0x0005;
      r.dx = 0x0000;
      break;
    default: return NotProvided(s, r, r.al());
  }
  return Outcome::kDone;
}

// 38h: the United States, for AL = 00h (the current country) or its code.
Outcome Country(DosState& s, Regs& r, Memory& m) {
  const uint16_t asked = r.al() == 0xFF ? r.bx : r.al();
  if (r.dx == 0xFFFF || (asked != 0 && asked != kUnitedStates)) {
    SetError(r, dos_error::kFileNotFound);  // DOS's "invalid country"
    return Outcome::kDone;
  }
  uint8_t* b = m.At(r.ds, r.dx, sizeof(CountryInfo));
  if (!b) {
    SetError(r, dos_error::kInvalidFunction);
    return Outcome::kDone;
  }
  CountryInfo c{};
  std::memcpy(c.currency, "$", 2);
  std::memcpy(c.thousands, ",", 2);
  std::memcpy(c.decimal, ".", 2);
  std::memcpy(c.date_separator, "-", 2);
  std::memcpy(c.time_separator, ":", 2);
  c.currency_digits = 2;
  StoreWord(c.case_map, uint16_t(s.config.case_map));
  StoreWord(c.case_map + 2, uint16_t(s.config.case_map >> 16));
  std::memcpy(c.list_separator, ",", 2);
  std::memcpy(b, &c, sizeof c);
  r.bx = kUnitedStates;
  ClearCarry(r);
  return Outcome::kDone;
}

// 59h: AX = the code of the last failure, and its kind.
Outcome ExtendedErrorInfo(DosState& s, Regs& r, Memory&) {
  const ExtendedError& e = s.more.last_error;
  r.ax = e.code;
  r.bx = uint16_t(e.error_class << 8 | e.action);
  r.cx = uint16_t(e.locus << 8 | (r.cx & 0xFF));
  return Outcome::kDone;
}

void NoteFailure(DosState& s, uint16_t code) {
  ExtendedError e{code, kClassUnknown, kActionAbort, kLocusUnknown};
  // A device error reported plainly: a write-protected disk is the medium's.
  if (code >= dos_error::kFirstCritical && code <= dos_error::kGeneralFailure) {
    const bool medium = code == dos_error::kFirstCritical + critical_error::kWriteProtect;
    e = {code, medium ? kClassMedia : kClassHardware, kActionUserRetry, kLocusBlock};
  }
  for (const ErrorKind& k : kErrorKinds)
    if (k.code == code) e = {code, k.error_class, k.action, k.locus};
  s.more.last_error = e;
}

Outcome FlushBuffers(DosState&, Regs&, Memory&) {
  return Outcome::kDone;  // every write went out at once: nothing waits
}

// 0Eh: DL the current drive from now, when there is one of that number
// (0 = A:); AL the number of drive letters, LASTDRIVE's E: or up to the
// last drive there is, as DOS counts them.
Outcome SelectDisk(DosState& s, Regs& r, Memory&) {
  const uint8_t dl = uint8_t(r.dx);
  if (DriveAt(s, dl)) s.current_drive = dl;
  uint8_t letters = kLogicalDrives;
  for (int i = kLogicalDrives; i < kDriveLetters; ++i)
    if (s.drives[i].drive) letters = uint8_t(i + 1);
  r.set_al(letters);
  return Outcome::kDone;
}

// 2Bh and 2Dh: the host's clock is not the program's to set.
Outcome SetClock(DosState&, Regs& r, Memory&) {
  r.set_al(0xFF);
  return Outcome::kDone;
}

Outcome SetVerify(DosState& s, Regs& r, Memory&) {
  s.more.verify = r.al() & 1;
  return Outcome::kDone;
}

Outcome GetDta(DosState& s, Regs& r, Memory&) {
  r.es = s.dta_seg;
  r.bx = s.dta_off;
  return Outcome::kDone;
}

// 4Dh: how the last child ended and its code, once (then 0).
Outcome ReturnCode(DosState& s, Regs& r, Memory&) {
  r.ax = s.exec.return_code;
  s.exec.return_code = 0;
  Ok(r);
  return Outcome::kDone;
}

Outcome SetPsp(DosState& s, Regs& r, Memory&) {
  s.more.current_psp = r.bx;
  return Outcome::kDone;
}

// 51h and 62h.
Outcome GetPsp(DosState& s, Regs& r, Memory&) {
  r.bx = s.more.current_psp;
  return Outcome::kDone;
}

Outcome GetVerify(DosState& s, Regs& r, Memory&) {
  r.set_al(s.more.verify);
  return Outcome::kDone;
}

}  // namespace hostdos::internal

// The BIOS of a headless PC: the screen is standard output, the keyboard
// standard input (both DOS's console, through hostdos), the clock the
// host's, and nothing else attached: no mouse, no EMS, no multiplex
// handler installed but the DPMI host's and the XMS driver's. Extended memory
// is there (--memory) and INT 15h E801h says how much. Each interrupt is one
// row of kBios.
#include "bios.h"

#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "dpmi.h"
#include "layout.h"

namespace dosrun {
namespace {

using hostdos::Regs;

constexpr uint16_t kCarry = hostdos::kCarryFlag, kZero = hostdos::kZeroFlag;

struct Context {
  hostdos::Dos& dos;
  Machine& machine;
};

void Carry(Regs& r, bool set) { r.flags = uint16_t(set ? r.flags | kCarry : r.flags & ~kCarry); }

// INT 10h: text to standard output; a fixed 80-column colour screen.
bool Video(Context& c, Regs& r) {
  switch (r.ah()) {
    case 0x02: return true;  // set the cursor: nothing to move
    case 0x03:               // the cursor: top left, the usual shape
      r.cx = 0x0607;
      r.dx = 0x0000;
      return true;
    case 0x0E: {
      const uint8_t ch = r.al();
      c.dos.WriteConsole(&ch, 1);
      return true;
    }
    case 0x0F:  // mode 3 (80 x 25 colour text), 80 columns, page 0
      r.ax = 0x5003;
      r.bx = uint16_t(r.bx & 0x00FF);
      return true;
    case 0x13: {  // ES:BP, CX characters; AL bit 1: a byte of attribute after each
      const bool attributes = r.al() & 0x02;
      for (uint16_t i = 0; i < r.cx; ++i) {
        const uint32_t at = uint32_t(r.es) * 16 + uint16_t(r.bp + (attributes ? 2 * i : i));
        const uint8_t ch = c.machine.Byte(at);
        c.dos.WriteConsole(&ch, 1);
      }
      return true;
    }
  }
  return false;
}

// The scan code a US keyboard gives with a character: rows of the keyboard
// from their first code.
uint8_t ScanCode(uint8_t ch) {
  struct Row {
    uint8_t first;
    const char* keys;
    const char* shifted;
  };
  static const Row kRows[] = {
      {0x02, "1234567890-=", "!@#$%^&*()_+"}, {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
      {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"}, {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
  };
  switch (ch) {
    case 0x1B: return 0x01;  // Esc
    case 0x08: return 0x0E;  // Backspace
    case 0x09: return 0x0F;  // Tab
    case 0x0D: case 0x0A: return 0x1C;  // Enter (LF: Ctrl-Enter)
    case ' ': return 0x39;
  }
  if (ch >= 0x01 && ch <= 0x1A) ch = uint8_t('a' + ch - 1);  // Ctrl and a letter
  for (const Row& row : kRows)
    for (size_t i = 0; row.keys[i]; ++i)
      if (row.keys[i] == char(ch) || row.shifted[i] == char(ch)) return uint8_t(row.first + i);
  return 0;
}

// INT 16h: keys from standard input. At its end a key reads as Ctrl-Z, as
// DOS's console reads the end of a file.
bool Keyboard(Context& c, Regs& r) {
  uint8_t key = 0;
  switch (r.ah()) {
    case 0x00:
    case 0x10:
      if (!c.dos.NextKey(&key)) key = 0x1A;
      r.ax = uint16_t(ScanCode(key) << 8 | key);
      return true;
    case 0x01:
    case 0x11:
      if (c.dos.KeyWaiting(&key)) {
        r.ax = uint16_t(ScanCode(key) << 8 | key);
        r.flags &= ~kZero;
      } else {
        r.flags |= kZero;
      }
      return true;
    case 0x02:
    case 0x12:
      r.set_al(0);  // no shift key held, no lock on
      if (r.ah() == 0x12) r.set_ah(0);
      return true;
  }
  return false;
}

uint8_t Bcd(int v) { return uint8_t((v / 10) << 4 | v % 10); }

// INT 1Ah: the host's clock in local time.
bool Clock(Context&, Regs& r) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  const time_t now = tv.tv_sec;
  tm lt{};
  localtime_r(&now, &lt);
  switch (r.ah()) {
    case 0x00: {  // ticks since midnight: 1800B0h a day
      const uint64_t ms = (uint64_t(lt.tm_hour) * 3600 + lt.tm_min * 60 + lt.tm_sec) * 1000 +
                          uint64_t(tv.tv_usec) / 1000;
      const uint32_t ticks = uint32_t(ms * 0x1800B0 / 86400000);
      r.cx = uint16_t(ticks >> 16);
      r.dx = uint16_t(ticks);
      r.set_al(0);  // midnight has not passed since the last read
      return true;
    }
    case 0x02:
      r.cx = uint16_t(Bcd(lt.tm_hour) << 8 | Bcd(lt.tm_min));
      r.dx = uint16_t(Bcd(lt.tm_sec) << 8 | (lt.tm_isdst > 0 ? 1 : 0));
      Carry(r, false);
      return true;
    case 0x04: {
      const int year = lt.tm_year + 1900;
      r.cx = uint16_t(Bcd(year / 100) << 8 | Bcd(year % 100));
      r.dx = uint16_t(Bcd(lt.tm_mon + 1) << 8 | Bcd(lt.tm_mday));
      Carry(r, false);
      return true;
    }
  }
  return false;
}

bool Equipment(Context&, Regs& r) {
  r.ax = 0x0021;  // one floppy drive, 80-column colour
  return true;
}

bool ConventionalMemory(Context&, Regs& r) {
  r.ax = 640;
  return true;
}

// INT 15h E801h: AX = CX = the KiB between 1 MiB and 16 MiB, BX = DX =
// the 64 KiB blocks above 16 MiB, as the BIOS of a PC with that memory
// answers (no hole at 15 MiB).
void ExtendedMemoryE801(const Machine& machine, Regs& r) {
  constexpr uint32_t k16MiB = 16u << 20;
  const uint32_t end = machine.ram_end();
  const uint32_t below = std::min(end, k16MiB) - kExtendedStart;
  const uint32_t above = end > k16MiB ? end - k16MiB : 0;
  r.ax = r.cx = uint16_t(below / 1024);
  r.bx = r.dx = uint16_t(above / 0x10000);
  static_assert((uint64_t(kMaxMemoryMiB) << 20) - k16MiB <= 0xFFFFull * 0x10000,
                "BX holds the blocks above 16 MiB of the most memory");
}

// INT 15h: 88h, extended memory for the BIOS's own way of using it, is 0:
// all of it is kept for an XMS driver, as HIMEM.SYS answers 88h, so that
// what a program is given there is never what another takes for itself
// (and 87h, the BIOS's block move, is not provided); E801h says what the
// machine has. The rest is not supported.
bool System(Context& c, Regs& r) {
  const uint8_t function = r.ah();
  if (function == 0x88) {
    r.ax = 0;
    Carry(r, false);
    return true;
  }
  if (r.ax == 0xE801) {
    ExtendedMemoryE801(c.machine, r);
    Carry(r, false);
    return true;
  }
  r.set_ah(0x86);
  Carry(r, true);
  return function == 0xC0;  // the configuration table asked for: answered
}

// INT 2Fh: DPMI's host (dpmi.h) answers 1687h, the XMS driver 4300h (AL =
// 80h) and 4310h (ES:BX its entry, xms.cc); nothing else is installed. Any
// other installation check (AL = 00h) says so with AL = 00h, and so does
// Windows' (1600h); the rest is not provided.
bool Multiplex(Context&, Regs& r) {
  if (r.ax == 0x1687) {
    r.ax = 0x0000;
    r.bx = 0x0001;  // 32-bit clients too
    r.cx = uint16_t((r.cx & 0xFF00) | kDpmiProcessor);
    r.dx = kDpmiVersion;
    r.si = dpmi_area::kPrivateSize / 16;
    r.es = kDpmiSeg;
    r.di = dpmi_area::kEntry;
    return true;
  }
  if (r.ax == 0x4300) {
    r.set_al(0x80);
    return true;
  }
  if (r.ax == 0x4310) {
    r.es = kDosSeg;
    r.bx = kXmsEntry;
    return true;
  }
  return r.al() == 0x00;
}

// INT 33h: no mouse driver.
bool Mouse(Context&, Regs& r) {
  if (r.ax != 0x0000) return false;
  r.bx = 0;
  return true;  // AX = 0000h: none installed
}

// INT 67h: no EMS (the vector's segment holds no "EMMXXXX0"); any call is
// not provided.
bool Ems(Context&, Regs&) { return false; }

struct Interrupt {
  uint8_t n;
  bool (*call)(Context& c, Regs& r);
};
constexpr Interrupt kBios[] = {
    {0x10, Video},    {0x11, Equipment}, {0x12, ConventionalMemory}, {0x15, System},
    {0x16, Keyboard}, {0x1A, Clock},     {0x2F, Multiplex},          {0x33, Mouse},
    {0x67, Ems},
};

}  // namespace

BiosAnswer CallBios(uint8_t n, Regs& r, hostdos::Dos& dos, Machine& machine) {
  const uint16_t function = n == 0x2F || n == 0x33 ? r.ax : r.ah();
  for (const Interrupt& i : kBios) {
    if (i.n != n) continue;
    Context c{dos, machine};
    Regs in = r;
    const bool provided = i.call(c, r);
    if (!provided && n != 0x15) r = in;  // INT 15h's "not supported" is its answer
    return {true, provided, function};
  }
  return {false, false, function};
}

}  // namespace dosrun

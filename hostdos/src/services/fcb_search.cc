// 11h, Find First Matching File with a normal FCB, in the current directory
// of the FCB's drive.
#include <cstring>

#include "services/dos_state.h"
#include "services/program_files.h"

namespace hostdos::internal {

namespace {

Outcome NoneFound(Regs& r) {
  r.set_al(0xFF);
  return Outcome::kDone;
}

}  // namespace

Outcome FindFirstFcb(DosState& s, Regs& r, Memory& m) {
  const uint8_t* fcb = m.At(r.ds, r.dx, 12);
  const int n = fcb ? DriveOfCount(s, fcb[0]) : -1;
  if (n < 0) return NoneFound(r);  // no such drive
  uint8_t pattern[11];
  std::memcpy(pattern, fcb + 1, 11);
  uint8_t entry[1 + dir_entry::kLength];
  DosError e;
  // DOS searches the current directory of the drive (3Bh sets it).
  const DosPath& cwd = s.drives[n].cwd;
  const DosPath* dir = cwd.count ? &cwd : nullptr;
  DriveSpan span;
  switch (UseDrive(s, uint8_t(n)).FindFirst(dir, pattern, entry + 1, &e)) {
    case Found::kYes:
      break;
    case Found::kNo:
      return NoneFound(r);
    case Found::kError:
      if (e.critical) return RaiseCritical(s, e.code, false, r.ah());
      return NoneFound(r);
  }
  uint8_t* dta = m.At(s.dta_seg, s.dta_off, sizeof entry);
  if (!dta) return NoneFound(r);
  entry[0] = CountOfDrive(uint8_t(n));
  std::memcpy(dta, entry, sizeof entry);
  r.set_al(0x00);
  return Outcome::kDone;
}

}  // namespace hostdos::internal

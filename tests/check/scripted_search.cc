// check's main flow with the find-first search answered by a script:
// CHECK_SEARCH_STATUS is the AL the search returns (default 0) and
// CHECK_START_CLUSTER the entry's starting-cluster word (hex).
#include <cstdlib>
#include <cstring>

#include "hostdos/native.h"

extern "C" void ProgramMain();

namespace {

uint16_t dta_seg, dta_off;

bool ScriptedService(hostdos::Regs& regs) {
  if (regs.ah() == 0x1A) {
    dta_seg = regs.ds;
    dta_off = regs.dx;
    return false;  // DOS keeps the address as well
  }
  if (regs.ah() != 0x11) return false;
  const char* status = std::getenv("CHECK_SEARCH_STATUS");
  regs.set_al(status ? uint8_t(std::strtoul(status, nullptr, 16)) : 0);
  if (regs.al() == 0) {
    uint8_t* dta = hostdos::native::Resolve(dta_seg, dta_off, 33);
    const uint8_t* fcb = hostdos::native::Resolve(regs.ds, regs.dx, 37);
    if (!dta || !fcb) std::abort();
    const char* cluster = std::getenv("CHECK_START_CLUSTER");
    unsigned value = cluster ? std::strtoul(cluster, nullptr, 16) : 0;
    std::memset(dta, 0x5A, 33);
    dta[0] = 3;
    std::memcpy(dta + 1, fcb + 1, 11);
    dta[27] = uint8_t(value);
    dta[28] = uint8_t(value >> 8);
  }
  return true;
}

}  // namespace

int main() {
  hostdos::native::SetServiceOverride(ScriptedService);
  ProgramMain();
}

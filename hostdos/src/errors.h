// Host errors as DOS sees them: the one errno table (errors.cc).
#pragma once

#include <cstdint>

#include "hostdos/drive.h"

namespace hostdos::internal {

// What the service was doing when the host refused.
enum class HostOp { kOpen, kCreate, kRead, kWrite, kClose, kSearch };

DosError MapErrno(int err, HostOp op);

// A critical error met after the service has changed something cannot go to
// INT 24h any more; DOS's extended error code for it is 13h + the code.
uint8_t PlainCode(const DosError& error);

}  // namespace hostdos::internal

// Host errors as DOS sees them: the one errno table (errors.cc).
#pragma once

#include <cstdint>

#include "hostdos/drive.h"

namespace hostdos::internal {

// What the service was doing when the host refused.
enum class HostOp { kOpen, kCreate, kRead, kWrite, kClose, kSearch };

DosError MapErrno(int err, HostOp op);

}  // namespace hostdos::internal

// Host fds: hostdos's own kept above the standard ones (host_fd.cc),
// whether one has input waiting, and 42h on a host file, for every service
// that asks.
#pragma once

#include <cstdint>

namespace hostdos::internal {

// A host fd of our own never sits at 0, 1 or 2, where handles 0-2 would
// find it when the process was started with one of them closed. Takes fd
// (closing it when it moves); -1 stays -1.
int AboveStandard(int fd);

// Whether a read of fd would find a byte now, without waiting: a regular
// file not at its end, anything else readable by poll (a pipe, a terminal).
bool InputReady(int fd);

// 42h on a regular host file: origin (0 start, 1 current, 2 end) + offset
// in DOS's 32-bit arithmetic, from a base DOS can hold (a file or position
// beyond 4 GiB - 1 counts as kLastDosPosition), so the position the host
// keeps is the one *pos reports, except that a handle only asked where it
// is (origin 1, offset 0) never moves. One lseek when the kernel's answer
// is DOS's. false: errno says why.
bool SeekAsDos(int fd, uint8_t origin, int32_t offset, uint32_t* pos);

}  // namespace hostdos::internal

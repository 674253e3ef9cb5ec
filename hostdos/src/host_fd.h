// Host fds: hostdos's own kept above the standard ones (host_fd.cc), and
// whether one has input waiting, for every service that asks.
#pragma once

namespace hostdos::internal {

// A host fd of our own never sits at 0, 1 or 2, where handles 0-2 would
// find it when the process was started with one of them closed. Takes fd
// (closing it when it moves); -1 stays -1.
int AboveStandard(int fd);

// Whether a read of fd would find a byte now, without waiting: a regular
// file not at its end, anything else readable by poll (a pipe, a terminal).
bool InputReady(int fd);

}  // namespace hostdos::internal

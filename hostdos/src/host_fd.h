// Host fds that hostdos opens for itself (host_fd.cc), for every drive.
#pragma once

namespace hostdos::internal {

// A host fd of our own never sits at 0, 1 or 2, where handles 0-2 would
// find it when the process was started with one of them closed. Takes fd
// (closing it when it moves); -1 stays -1.
int AboveStandard(int fd);

}  // namespace hostdos::internal

// Host fds: hostdos's own kept above the standard ones (host_fd.cc),
// whether one has input waiting, 42h, 3Fh and 40h at DOS's 32-bit edge
// on a host file and the write loop, for every service and drive that asks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostdos/drive.h"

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

// The one write loop of a host fd: len bytes at its position, over partial
// and interrupted writes, waiting while a non-blocking fd is not ready. It
// stops short (*written bytes went) at a full disk (ENOSPC, EDQUOT, EFBIG),
// a write of 0, or an error once bytes went, since the file has changed.
// Returns 0, or the errno of a write that failed before any byte went;
// with stop_at_signal, EINTR too: a signal before any byte (after some, a
// short count).
int WriteToHost(int fd, const uint8_t* buf, size_t len, bool stop_at_signal, size_t* written);

// How many of len bytes a transfer at host position `at` may move: none
// at or past kLastDosPosition, where a DOS file ends. (Inline: the drive
// asks at every 3Fh and 40h.)
inline uint16_t WithinDos(uint64_t at, uint16_t len) {
  if (at >= kLastDosPosition) return 0;
  const uint64_t room = kLastDosPosition - at;
  return room < len ? uint16_t(room) : len;
}

// The same on a regular host file that the process was given (a standard
// handle the user's shell opened): whoever else holds that open file
// shares its position, so it is asked at each transfer; a write to one
// opened for appending lands at its end (`at_end`: its size counts).
// false: errno says why.
bool RoomOnHost(int fd, bool at_end, uint16_t* len);

// 40h's cut (no bytes) at host position `at`: the file ends there, or at
// kLastDosPosition for a position beyond it; a file that is already that
// long is left as it is (its bytes past the edge are never changed).
// false: errno says why.
bool CutAsDos(int fd, uint64_t at);

}  // namespace hostdos::internal

// The host machine's physical memory, read through /dev/mem: the one home of
// that read, for romsum's native ROM source and dosrun's window of the host.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostdos {

// Fills buf with the len bytes at physical address `at`; false when they
// cannot all be read (no /dev/mem, no permission, a short read).
bool ReadHostMemory(uint32_t at, uint8_t* buf, size_t len);

}  // namespace hostdos

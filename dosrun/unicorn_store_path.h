// What the store-path wraps (unicorn_store_path.cc) know of the guest's
// pages, for the host side's writes.
#pragma once

#include <cstdint>

namespace dosrun {

// False when no block was ever translated from any of the bytes
// [begin, end) of guest RAM: a host write there changes no code, and the
// engine need not be told. Without the wraps linked it is always true
// (machine.cc's fall-back).
bool MayHoldCode(uint32_t begin, uint32_t end);

// The machine's buffer of guest memory, `size` bytes, in which the byte of
// physical address a is memory[a]: every RAM block the engine is given is
// a part of it. Told before the engine translates anything; without it
// (or without the wraps) every store takes the slow path.
void NoteGuestMemory(const uint8_t* memory, uint64_t size);

}  // namespace dosrun

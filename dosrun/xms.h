// The XMS 3.0 driver: called at its entry (layout.h's kXmsEntry) by a far call, served on the registers.
#pragma once

#include <cstdint>

#include "extended_memory.h"
#include "machine.h"

namespace dosrun {

class Xms {
 public:
  Xms(Machine& machine, ExtendedMemory& memory) : machine_(machine), memory_(memory) {}

  // Serves the call with the function in AH and its registers in the
  // machine's (held) registers, answers in them. False for a function
  // that is not provided (AX = 0, BL = 80h, as XMS answers one it does
  // not implement); *function is AH.
  bool Call(uint8_t* function);

 private:
  // An answer of AX = 0 with the error code in BL (XMS's way); false.
  bool Fail(uint8_t error);
  bool Succeed();  // AX = 1, BL = 0
  bool Hma(uint8_t function);
  bool A20(uint8_t function);
  bool QueryFree(bool wide);
  bool Allocate(uint32_t kib);
  bool FreeBlock();
  bool Move();
  struct MoveEnd {
    uint32_t linear;
    uint8_t error;  // 0: none
  };
  MoveEnd End(uint16_t handle, uint32_t offset, uint32_t length, bool source);
  bool AllRam(uint32_t at, uint32_t length) const;
  bool Lock(bool lock);
  bool Info(bool wide);
  bool Reallocate(uint32_t kib);

  static constexpr int kHandles = 128;  // as many as HIMEM.SYS gives at most
  struct Handle {
    uint32_t id = 0;  // the allocator's block, 0: a free handle
    uint8_t locks = 0;
  };
  // The handle in DX: its slot, or null (an error answered) for one that
  // names no block.
  Handle* Named(uint16_t handle, uint8_t error);
  int FreeHandles() const;

  Machine& machine_;
  ExtendedMemory& memory_;
  Handle handles_[kHandles];
  bool hma_taken_ = false;
  int local_a20_ = 0;  // local enables less disables
};

}  // namespace dosrun

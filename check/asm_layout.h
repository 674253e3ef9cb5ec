// The layouts that check's real-mode assembly (platform_dos.S) indexes: each
// offset is named once here, for the assembler, and checked below against
// the struct that it indexes, so that no offset is counted by hand.
#pragma once

// DosRegisters (dos_access.h): ten words in the order of its fields.
#define REGS_AX 0
#define REGS_BX 2
#define REGS_CX 4
#define REGS_DX 6
#define REGS_BP 8
#define REGS_SI 10
#define REGS_DI 12
#define REGS_DS 14
#define REGS_ES 16
#define REGS_FLAGS 18
#define REGS_WORDS 10

// IssueInt21ThroughVector's stack once the registers that DOS returned are pushed:
// they lie in DosRegisters's order, then the block's address and the ES
// and DS of the caller. Dropping the registers and the block leaves ES on
// top.
#define CALL_FRAME_BLOCK 20
#define CALL_FRAME_SAVED_ES 22
#define CALL_FRAME_SAVED_DS 24

// The critical-error handler's stack once DOS's own return frame (IP, CS,
// FLAGS of its INT 24h) is dropped and BP pushed: the registers of the
// program's INT 21h as DOS saved them, then that INT's return frame.
#define DOS_INT24_FRAME_SIZE 6
#define CRITICAL_FRAME_AX 2
#define CRITICAL_FRAME_AH 3
#define CRITICAL_FRAME_FLAGS 24

// One entry of the table of swapped vectors: the vector's number and the far
// pointer that is not in the vector table right now.
#define SWAP_NUMBER 0
#define SWAP_OFFSET 1
#define SWAP_SEGMENT 3
#define SWAP_ENTRY_SIZE 5

// The vector of INT 21h in the real-mode vector table at 0000:0000.
#define INT21_VECTOR (0x21 * 4)

#ifndef __ASSEMBLER__
#include <stddef.h>
#include <stdint.h>

#include "check/dos_access.h"

namespace asm_layout {

struct VectorCallFrame {
  DosRegisters returned;
  uint16_t block;
  uint16_t saved_es;
  uint16_t saved_ds;
};

struct CriticalErrorFrame {
  uint16_t pushed_bp;
  uint16_t ax, bx, cx, dx, si, di, bp, ds, es;
  uint16_t ip, cs, flags;
};

struct DosReturnFrame {
  uint16_t ip, cs, flags;
};

struct __attribute__((packed)) SwappedVector {
  uint8_t number;
  uint16_t offset;
  uint16_t segment;
};

static_assert(offsetof(DosRegisters, AX) == REGS_AX);
static_assert(offsetof(DosRegisters, BX) == REGS_BX);
static_assert(offsetof(DosRegisters, CX) == REGS_CX);
static_assert(offsetof(DosRegisters, DX) == REGS_DX);
static_assert(offsetof(DosRegisters, BP) == REGS_BP);
static_assert(offsetof(DosRegisters, SI) == REGS_SI);
static_assert(offsetof(DosRegisters, DI) == REGS_DI);
static_assert(offsetof(DosRegisters, DS) == REGS_DS);
static_assert(offsetof(DosRegisters, ES) == REGS_ES);
static_assert(offsetof(DosRegisters, Flags) == REGS_FLAGS);
static_assert(sizeof(DosRegisters) == REGS_WORDS * 2);

static_assert(offsetof(VectorCallFrame, block) == CALL_FRAME_BLOCK);
static_assert(offsetof(VectorCallFrame, saved_es) == CALL_FRAME_SAVED_ES);
static_assert(offsetof(VectorCallFrame, saved_ds) == CALL_FRAME_SAVED_DS);

static_assert(sizeof(DosReturnFrame) == DOS_INT24_FRAME_SIZE);
static_assert(offsetof(CriticalErrorFrame, ax) == CRITICAL_FRAME_AX);
static_assert(offsetof(CriticalErrorFrame, ax) + 1 == CRITICAL_FRAME_AH, "AH: AX's high byte");
static_assert(offsetof(CriticalErrorFrame, flags) == CRITICAL_FRAME_FLAGS);

static_assert(offsetof(SwappedVector, number) == SWAP_NUMBER);
static_assert(offsetof(SwappedVector, offset) == SWAP_OFFSET);
static_assert(offsetof(SwappedVector, segment) == SWAP_SEGMENT);
static_assert(sizeof(SwappedVector) == SWAP_ENTRY_SIZE);

}  // namespace asm_layout
#endif

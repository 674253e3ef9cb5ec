// The DOS of a native program: one Dos for the process, far addresses for
// host pointers, and the program's Ctrl-Break and critical-error handlers as
// plain functions instead of interrupt vectors.
#pragma once

#include <cstdint>

#include "hostdos/dos.h"

namespace hostdos::native {

// A real-mode style address of a host object. Each distinct pointer gets a
// segment of its own (offset 0), so DS:DX can carry it through a register
// block; the table holds a few dozen objects, enough for any program here.
struct FarAddress {
  uint16_t seg, off;
};
FarAddress AddressOf(const void* object);

// How the program's critical-error handler answers: either to DOS, or by
// returning straight to the caller of the service with carry set and the
// given AX.
struct CriticalReply {
  enum Kind { kAnswer, kReturnToCaller } kind;
  CriticalAnswer answer;  // for kAnswer
  uint16_t ax;            // for kReturnToCaller
};
using CriticalHandler = CriticalReply (*)(const CriticalError& error,
                                          const Regs& at_call);
// May end the program instead of returning; a return restarts the service.
using BreakHandler = void (*)();

// nullptr puts back DOS's own handling: AskOperator for critical errors, and
// the host's default SIGINT disposition for Ctrl-Break.
void SetCriticalHandler(CriticalHandler handler);
void SetBreakHandler(BreakHandler handler);

// Issues INT 21h. Ctrl-Break and critical errors are dispatched to the
// handlers above before this returns; 4Ch ends the process.
void IssueInt21(Regs& regs);

// Test hook: a service answered by the caller instead of the host. Returns
// true when it handled the call.
using ServiceOverride = bool (*)(Regs& regs);
void SetServiceOverride(ServiceOverride service);

// Host pointer for a far address made by AddressOf (nullptr if unknown).
uint8_t* Resolve(uint16_t seg, uint16_t off, uint32_t len);

// The Config of the process's Dos (write_protect, critical, as dosrun
// has them). A Dos already made is dropped (its handles closed) and the next
// use makes a new one with this Config.
void Configure(const Config& config);

}  // namespace hostdos::native

// check as a native program: DOS services from hostdos, the handlers as
// plain functions.
#include "check/platform.h"
#include "check/run_error.h"
#include "hostdos/native.h"

namespace {

hostdos::Regs ToHost(const DosRegisters& r) {
  return {r.AX, r.BX, r.CX, r.DX, r.BP, r.SI, r.DI, r.DS, r.ES, r.Flags};
}

void FromHost(const hostdos::Regs& h, DosRegisters& r) {
  r = {h.ax, h.bx, h.cx, h.dx, h.bp, h.si, h.di, h.ds, h.es, h.flags};
}

// Nobody is asked: the caller of the service sees it fail at once.
hostdos::native::CriticalReply OnCriticalError(const hostdos::CriticalError& error,
                                               const hostdos::Regs& at_call) {
  uint16_t ax = at_call.ah() >= 0x39 ? uint16_t(150 + (error.code & 0x1F)) : 0xFFFF;
  return {hostdos::native::CriticalReply::kReturnToCaller, hostdos::CriticalAnswer::kFail, ax};
}

extern "C" char __executable_start;

}  // namespace

bool IssueInt21(uint16_t& ax, uint16_t bx, uint16_t cx, uint16_t& dx, uint16_t ds) {
  hostdos::Regs host{};
  host.ax = ax;
  host.bx = bx;
  host.cx = cx;
  host.dx = dx;
  host.ds = ds;
  hostdos::native::IssueInt21(host);
  ax = host.ax;
  dx = host.dx;
  return (host.flags & hostdos::kCarryFlag) == 0;
}

// The host has no vector table to enter through.
void IssueInt21ThroughVector(DosRegisters* regs) {
  hostdos::Regs host = ToHost(*regs);
  hostdos::native::IssueInt21(host);
  FromHost(host, *regs);
}

FarAddress FarAddressOf(const void* object) {
  hostdos::native::FarAddress a = hostdos::native::AddressOf(object);
  return {a.seg, a.off};
}

void TakeOverInterrupts() {
  hostdos::native::SetBreakHandler([] { EndProgram(255); });
  hostdos::native::SetCriticalHandler(OnCriticalError);
}

void RestoreInterrupts() {
  hostdos::native::SetBreakHandler(nullptr);
  hostdos::native::SetCriticalHandler(nullptr);
}

// Offsets from the start of the executable, in 64 KiB segments.
CodeLocation LocationOf(const void* return_address) {
  uintptr_t offset = uintptr_t(return_address) - uintptr_t(&__executable_start);
  return {uint16_t((offset >> 16) << 12), uint16_t(offset)};
}

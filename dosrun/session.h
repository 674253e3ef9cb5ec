// One run of a program: the machine, the DOS, and what the interrupt hook
// does with each INT.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "bios.h"
#include "dpmi.h"
#include "extended_memory.h"
#include "hostdos/dos.h"
#include "machine.h"
#include "rep_pin.h"
#include "xms.h"

namespace dosrun {

class Session {
 public:
  // `program` is the program file as the command line named it, for
  // messages about the run.
  Session(Machine& machine, hostdos::Dos& dos, const std::string& program)
      : machine_(machine), dos_(dos), memory_(machine), program_(program), extended_(machine),
        xms_(machine, extended_), dpmi_(machine, extended_) {}

  // Runs from CS:IP until the program ends or the machine faults.
  void Run();
  bool ended() const { return ended_; }
  // A machine fault, or an engine call that failed (Machine::failed).
  bool faulted() const { return faulted_ || machine_.failed(); }
  int exit_code() const { return exit_code_; }
  void CountInstructions() { count_ = true; }
  // --trace: a line on stderr for each INT 21h (trace.cc).
  void Trace() { trace_ = true; }
  // --break-at: Ctrl-C pressed just before the first call of `service`.
  void BreakAt(uint8_t service) { break_at_ = service; }
  uint64_t instructions() const { return instructions_; }

  // Called from the UC_HOOK_INTR hook.
  void OnInterrupt(uint32_t n);
  void OnInstruction() { ++instructions_; }
  void OnBlock(uint64_t address, uint32_t size);
  void OnInvalidMemory(uc_mem_type type, uint64_t address);

 private:
  // A real INT n: FLAGS, CS, IP pushed, IF and TF cleared, on to the vector.
  // A vector still at its stub is served at once, as if the stub had run.
  void Interrupt(uint8_t n, uint16_t ret_cs, uint16_t ret_ip);
  // An INT or an exception in protected mode: nothing serves it there yet,
  // a fault at CS:EIP.
  void ProtectedModeInterrupt(uint32_t n, uint16_t cs, uint32_t eip);
  // The frame of an INT that returns to ret_cs:ret_ip, IF and TF cleared.
  void PushFrame(uint16_t ret_cs, uint16_t ret_ip);
  // A real INT 21h that can be served where it stands (int21.cc).
  bool InPlace();
  // At the stub of vector n, just after its INT n; the caller's frame is at
  // SS:SP.
  void StubAction(uint8_t n);
  // Notes for the crash message where the run goes on (crash.h).
  void NoteResume();

  // int21.cc: the service bridge, at the stub's INT 21h with the caller's
  // frame at SS:SP, or (in_place) just after the program's own INT 21h,
  // with no frame laid.
  void Service(bool in_place = false);
  void Complete(const hostdos::Regs& regs, uint8_t n);  // the answer of INT n's stub
  void CompleteInPlace(const hostdos::Regs& regs);
  void NoteNotProvided(const hostdos::Unprovided& what);
  void NoteCommandLine(const hostdos::CommandNote& note);
  void StartChild(const hostdos::Regs& regs);
  void ResumeParent(const hostdos::Regs& regs);
  void EndByDos(uint8_t code, hostdos::EndKind how, int exit);
  // The BIOS and multiplex interrupts (bios.h) at their stubs; false for
  // an interrupt that is none of them.
  bool ServeBios(uint8_t n);
  // A far call of the XMS driver's entry, at its INT FDh (xms.h).
  void ServeXms();
  void TraceBios(uint8_t n, const hostdos::Regs& in, const hostdos::Regs& out);
  void TraceXms(const hostdos::Regs& in, const hostdos::Regs& out);

  // How the current INT 21h reached DOS's stub.
  enum class Came { kInt, kVector, kRestart, kRetry };
  // ret_cs:ret_ip is the caller's return address; from protected mode the
  // client's INT 21h is told in its place.
  void TraceCall(const hostdos::Regs& in, hostdos::Outcome outcome, const hostdos::Regs& out,
                 uint16_t ret_cs, uint16_t ret_ip);
  void TraceNote(const char* what);

  // frames.cc: INT 23h and INT 24h.
  void IssueBreak();
  bool ReturnFromBreak();
  // Drops the notes of handlers left another way; true when a call with
  // its frame at ss:sp is an INT 23h handler's return (IRET or RETF).
  bool BreakReturnAt(uint16_t ss, uint16_t sp);
  void DefaultBreak();
  void IssueCritical();
  void DefaultCritical();
  void CriticalReturn();

  // rep_pin.cc: a REP string store over its own bytes, run from a copy.
  void StartRepPin();
  void EndRepPin();
  bool AtRepPinEnd(uint32_t here) const;
  RepPin rep_pin_;
  uint16_t saved_fs_ = 0;

  // dpmi.cc: the DPMI host's control flow.
  bool AtHostCall();
  bool ClientRuns();
  void DpmiInterrupt(uint8_t n);
  void DpmiEntry(Machine::Cpu& c);
  void InReal(Machine::Cpu& c);
  void GoDown(Machine::Cpu& c, Dpmi::DownFor why);
  void ProtectedInterrupt(uint8_t n, Machine::Cpu& c);
  void DeliverProtected(uint8_t n, Machine::Cpu& c);
  void ServeProtected(uint8_t n, Machine::Cpu& c, bool at_stub);
  void FinishProtected(Machine::Cpu& c, uint16_t flags, bool at_stub);
  // CF and ZF of a service's answer into c's EFLAGS, or at a stub into the
  // frame the client's handler's IRET takes.
  void SetResultFlags(Machine::Cpu& c, uint16_t flags, bool at_stub);
  void ExecForClient(Machine::Cpu& c, bool at_stub);
  void ProtectedException(uint8_t n, Machine::Cpu& c);
  void ExceptionReturn(Machine::Cpu& c);
  void LoadSegmentsAndGo(Machine::Cpu& c, const dpmi_area::Block& b);
  // dpmi_real.cc: to real mode and back.
  void GoUp(Machine::Cpu& c, const dpmi_area::Block& b);
  void LoadRealState(Machine::Cpu& c);
  void SimulateReal(Machine::Cpu& c);
  void RealReturn(Machine::Cpu& c);
  void CallbackEntry(int i, Machine::Cpu& c);
  void CallbackReturn(Machine::Cpu& c);
  void RawToProtected(Machine::Cpu& c);
  void RawToReal(Machine::Cpu& c);
  void ProtectedStop(uc_err err);
  uint32_t StackLinear(const Machine::Cpu& c);
  static hostdos::Regs LowRegs(const Machine::Cpu& c);
  static void SetLowRegs(Machine::Cpu& c, const hostdos::Regs& r);
  // dpmi_services.cc: INT 31h.
  void ProtectedDpmi(Machine::Cpu& c, bool at_stub);
  // dpmi_dos.cc: INT 21h from protected mode.
  void ProtectedDos(Machine::Cpu& c, bool at_stub);
  void ServeDosRow(int kind, Machine::Cpu& c, hostdos::Regs& r, bool at_stub);
  void PointerFault(Machine::Cpu& c, const std::string& what);
  void ServeClientOwn(int kind, Machine::Cpu& c, hostdos::Regs& r, bool at_stub);
  bool ReadWriteClient(bool write, Machine::Cpu& c, hostdos::Regs& r);
  bool DollarClient(Machine::Cpu& c, hostdos::Regs& r);
  bool DosForClient(hostdos::Regs& r);
  void BreakClient(hostdos::Regs& r);
  void EndClient(const hostdos::Regs& r);
  void EndClientByDos(Machine::Cpu& c, hostdos::EndKind how, int exit);
  void IssueCriticalToClient(const hostdos::Regs& r);
  void CriticalReturnFromClient(Machine::Cpu& c);
  void IssueBreakToClient();
  void BreakReturnFromClient(Machine::Cpu& c);
  void ReflectBreak();
  void BreakReturnFromReal(Machine::Cpu& c, const Dpmi::Pending& p);
  uint32_t PushClientFrame(Machine::Cpu& c, uint16_t return_offset);
  struct { uint16_t cs; uint32_t ip; } pm_caller_{};  // the client's INT 21h, for --trace
  void NameIn(uint16_t sel, uint32_t off, uint16_t to);
  void TransferIn(uint16_t sel, uint32_t off, uint16_t to, uint32_t len);
  void TransferOut(uint16_t from, uint16_t sel, uint32_t off, uint32_t len);
  void NoteBiosNotProvided(uint8_t n, const BiosAnswer& answer);

  void End(int code);
  // The one line of a fault: "dosrun: CS:IP: reason" (selector:EIP, eight
  // digits, in protected mode).
  void Fault(uint16_t cs, uint32_t ip, const std::string& reason);

  Machine& machine_;
  hostdos::Dos& dos_;
  GuestMemory memory_;
  std::string program_;
  // The memory above the HMA, for XMS (and protected mode) alike.
  ExtendedMemory extended_;
  Xms xms_;
  // Told already: service << 9 | subfunction (100h: none); a BIOS
  // function (n + 1) << 20 | function; an XMS function 101h << 20 | function.
  std::set<int> not_provided_;
  bool ended_ = false, faulted_ = false;
  int exit_code_ = 0;
  bool count_ = false;
  bool trace_ = false;
  int break_at_ = -1;
  Came came_ = Came::kInt;
  uint64_t instructions_ = 0;
  // A block that runs past offset FFFFh of its code segment: run up to there
  // on its own, then on at offset 0 (IP wraps as on the 8086).
  bool straddle_ = false;
  bool RunToSegmentEnd();
  bool called_dos_ = false;  // an INT 21h has reached DOS (see Fault)
  uint64_t bad_address_ = 0;
  bool bad_write_ = false;

  // INT 23h issued: SS:SP before its frame, to tell IRET from RETF.
  struct PendingBreak { uint16_t ss, sp; };
  std::vector<PendingBreak> breaks_;
  Dpmi dpmi_;

  // INT 24h issued: SS:SP of the nine saved registers, and the error.
  struct PendingCritical { uint16_t ss, sp; hostdos::CriticalError error; };
  std::vector<PendingCritical> criticals_;
};

// "CS:IP", or with 8 digits for an offset past FFFFh or when asked
// (selector:EIP in protected mode).
std::string CsIp(uint16_t cs, uint32_t ip, bool eight_digits = false);
// A processor exception by its manual's name, or "processor exception N".
std::string ExceptionText(uint32_t n);

}  // namespace dosrun

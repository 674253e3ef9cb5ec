// DOS services with DOS semantics over a Linux host.
//
// One interface serves two callers: the native programs (through
// hostdos/native.h) and dosrun, which hands it the registers of an
// emulated real-mode machine. A service sees the caller's memory only
// through Memory, so the same code serves host pointers and guest memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostdos/drive.h"

namespace hostdos {

// The register block of an INT 21h call, in the order the programs keep it.
struct Regs {
  uint16_t ax, bx, cx, dx, bp, si, di, ds, es, flags;

  uint8_t ah() const { return ax >> 8; }
  uint8_t al() const { return ax & 0xFF; }
  void set_ah(uint8_t v) { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
  void set_al(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
};

constexpr uint16_t kCarryFlag = 0x0001;
constexpr uint16_t kZeroFlag = 0x0040;

// The caller's memory as seg:off addresses.
class Memory {
 public:
  // Host pointer to `len` bytes at seg:off, or nullptr when they are not all
  // addressable. Segment 0 holds the interrupt vector table.
  virtual uint8_t* At(uint16_t seg, uint16_t off, size_t len) = 0;

 protected:
  ~Memory() = default;  // never deleted through Memory*
};

// Drive C: (0 = A:), as INT 24h's AL and 19h name it: the default drive,
// and the one there is unless the caller gives more (Config::drives).
constexpr uint8_t kDriveC = 2;

// A drive beside C: that the caller gives the Dos.
struct DriveConfig {
  Drive* drive = nullptr;      // nullptr: no drive of that letter
  bool write_protect = false;  // every write or create on it: critical 00h
};

// A device error that DOS reports through INT 24h.
struct CriticalError {
  uint8_t code;     // 00h write-protected ... 0Ch general failure
  bool write;       // met while writing
  uint8_t drive;    // 0 = A:
  uint8_t service;  // AH of the call that met it
};

// What the INT 24h handler answered, as AL.
enum class CriticalAnswer : uint8_t { kIgnore = 0, kRetry = 1, kAbort = 2, kFail = 3 };

enum class Outcome {
  kDone,       // the registers hold the service's result
  kCritical,   // a critical error before the service changed anything:
               // critical() tells it; the registers are untouched
  kBreak,      // Ctrl-Break to act on before the service: the caller
               // issues INT 23h; the registers are untouched
  kTerminate,  // the program ended (00h, 4Ch); exit_code() holds its code
  kExec,       // 4Bh started a child: the registers hold its start, and
               // entry() its CS:IP and SS:SP
  kResume,     // a child ended and its parent goes on after its 4Bh: the
               // registers are the parent's (carry clear), entry() its SS:SP,
               // at which its INT 21h frame now returns to the terminate address
};

// How a program ended, as 4Dh tells its parent (AH).
enum class EndKind : uint8_t { kNormal = 0, kBreak = 1, kCritical = 2, kResident = 3 };

// Where the machine goes on after kExec or kResume.
struct Entry {
  uint16_t cs, ip, ss, sp;
};

// A call of what hostdos does not provide: a service (AH) it does not have,
// or a subfunction (AL) that a service it has does not. DOS's answer to an
// unknown function, carry set and AX = 1, is in the registers.
struct Unprovided {
  static constexpr int16_t kWhole = -1;
  // 4Bh of a COMMAND.COM that is not on the drive: its /C is not provided
  // (AX = 2, file not found, as DOS answers a missing program).
  static constexpr int16_t kCommandInterpreter = -3;
  // 4Bh 01h (load, do not run) of such a COMMAND.COM: there is no image of
  // it to load and hand over (AX = 2 as well); /C runs by 4Bh 00h only.
  static constexpr int16_t kCommandInterpreterLoad = -4;
  uint8_t service;      // AH
  int16_t subfunction;  // AL, or kWhole: the service itself
};

// What a COMMAND.COM /C line (4Bh of a COMMAND.COM that is not on the
// drive) asked for and did not get: the command is not run and 4Dh answers
// 1. `what` names the command, or the file of a redirection.
struct CommandNote {
  enum class Kind : uint8_t {
    kNone,
    kBatch,        // a batch file: not provided
    kPipe,         // '|' in the line: not provided
    kInternal,     // an internal command (DIR, COPY, ...): not provided
    kNotFound,     // no such program in the current directory or PATH's
    kRedirection,  // a redirection's file refused (outside the drive,
                   // write-protected, missing for '<')
  };
  Kind kind = Kind::kNone;
  char what[128] = "";
};

// Service (AH) -> the critical-error code that every call of it meets, or
// kNone: config.critical[0x3D] = 0x02.
struct CriticalTable {
  static constexpr uint16_t kNone = 0xFFFF;
  uint16_t code[256];

  constexpr CriticalTable() : code{} {
    for (uint16_t& c : code) c = kNone;
  }
  uint16_t& operator[](uint8_t service) { return code[service]; }
  uint16_t operator[](uint8_t service) const { return code[service]; }
};

struct Config {
  bool write_protect = false;  // every write or create on drive C:: critical 00h
  CriticalTable critical;      // forced critical errors, before the service
  uint16_t psp_segment = 0;    // where the default DTA (PSP:80h) is
  // Drive C:, the default drive. nullptr: the host's current directory (the
  // Dos's own local drive). Otherwise the caller's drive (a FAT image, see
  // hostdos/README.md), which must outlive the Dos.
  Drive* drive = nullptr;
  // The drives beside C:, by number (0 = A:): the caller's, which must
  // outlive the Dos. drives[kDriveC] is not looked at: C: is `drive` and
  // `write_protect` above.
  DriveConfig drives[kDriveLetters];
  // The segment of the first memory control block of the caller's arena
  // (hostdos/arena.h) for 48h-4Ah and 4Bh; 0: no arena (every request fails with
  // error 8, insufficient memory).
  uint16_t arena = 0;
  // The far pointer (segment << 16 | offset) that 38h gives as the
  // country's case-map routine: a RETF of the caller's.
  uint32_t case_map = 0;
};

class Dos {
 public:
  explicit Dos(const Config& config = {});
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  // Runs INT 21h service regs.ah().
  Outcome Call(Regs& regs, Memory& mem);

  // The error of the last kCritical outcome.
  const CriticalError& critical() const;

  // Completes the service that met a critical error with the handler's
  // answer "fail" (or "ignore"): carry set and AX = 83 (53h) for handle
  // services, AL = FFh for FCB services.
  void CompleteFailed(Regs& regs) const;

  int exit_code() const;

  // SS:SP at the caller's INT 21h, its frame (IP, CS, FLAGS) on top: 4Bh
  // saves it in the parent's PSP and returns there at the child's end.
  void NoteCallerStack(uint16_t ss, uint16_t sp);
  // After kExec or kResume: where the machine goes on.
  const Entry& entry() const;
  // Whether the program that runs is a child of another (4Bh).
  bool RunsChild() const;
  // The ends that are not a service's (INT 20h, INT 23h's default end, a
  // critical-error abort): as 4Ch with AL = code ends it, kTerminate for
  // the first program, kResume (the parent's registers in r) for a child.
  Outcome EndProgram(uint8_t code, EndKind how, Regs& r, Memory& m);

  // After Call: true when the call asked for what is not provided (see
  // Unprovided), which *what then names.
  bool LastCallNotProvided(Unprovided* what) const;
  // After Call: true when a COMMAND.COM /C line was not run (*note says
  // why).
  bool LastCommandNote(CommandNote* note) const;

  // The PC's BIOS (dosrun's INT 10h and 16h) over the same console as
  // DOS's: standard input and output. WriteConsole: bytes to standard
  // output through the one write path of the console services. NextKey:
  // the next key (a byte of standard input, a terminal's in key mode),
  // waiting for it; false at the end of input. KeyWaiting: whether a key
  // waits (then *key, left for the next read).
  void WriteConsole(const uint8_t* bytes, uint16_t len);
  bool NextKey(uint8_t* key);
  bool KeyWaiting(uint8_t* key);

  // From now on SIGINT is caught and acted on as Ctrl-Break (kBreak at the
  // next service, or a blocking console read cut short). Until then SIGINT
  // keeps the host's default disposition.
  void CatchBreak();

  // SIGINT acts as its default disposition again (undoes CatchBreak: death
  // by SIGINT, the terminal put back first) and a Ctrl-Break not yet acted
  // on is dropped. hostdos's handler stays installed and does that itself,
  // so SIGINT is set once a process.
  void ReleaseBreak();

  // Puts a terminal that a console read changed back as it was.
  void RestoreConsole();

 private:
  struct State;
  // Most of it is the local drive's eight searches' directory buffers, then
  // the handles of the parents that wait for a child (4Bh) and each drive
  // letter's current directory.
  static constexpr size_t kStateBytes = 88 * 1024;
  State& state();
  const State& state() const;
  // The state lives inside the Dos: no allocation (dos.cc checks the size).
  alignas(8) unsigned char storage_[kStateBytes];
};

// The answer of the command interpreter's own INT 24h handler: on a terminal
// it asks "Abort, Retry, Fail?" as DOS does; with no terminal it answers
// Fail at once.
CriticalAnswer AskOperator(const CriticalError& error);

// Both are of the process, not of one Dos (a signal reaches the process,
// and there is one terminal), and both are async-signal-safe, for signal
// handlers too.
//
// Puts a terminal that a console read has in key mode back as it was
// before the read.
void PutConsoleBack();
// Whether a Ctrl-Break caught (Dos::CatchBreak) waits, not yet acted on
// (INT 23h at a service that looks) nor read as the key 03h.
bool BreakWaiting();
// Ends the process by `sig` (SIGINT: as an interrupted host program ends)
// at its default disposition: the console put back first (SIGTTOU ignored,
// so also from a background process group), the signal let in.
[[noreturn]] void EndBySignal(int sig);

// The ends that are not the program's own (a signal, a crash), as
// hostdos/README.md's "How a program ends" promises: the program's files
// are those of the drive that the handles of the last Dos made hold. Both
// are async-signal-safe. CloseProgramFiles closes them as 4Ch does; false,
// and nothing closed, while a call of the drive is under way (its records
// may be half changed). EndProgramBySignal closes them and ends by `sig`
// (EndBySignal); during a call of the drive it returns at once, and the
// end comes at the call's end.
bool CloseProgramFiles();
void EndProgramBySignal(int sig);

}  // namespace hostdos

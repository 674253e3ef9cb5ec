// Dos: the INT 21h dispatch and its table of services, and the small
// services that need no module of their own (00h, 19h, 1Ah, 25h, 30h, 35h,
// 4Ch).
#include <signal.h>
#include <time.h>

#include <new>

#include "host/terminal.h"
#include "local/drive_local.h"
#include "services/dos_state.h"
#include "services/program_files.h"
#include "services/services.h"

namespace hostdos {

// The one place that knows the kinds of disk: drive C: is the caller's
// drive, or the host's current directory; the others are the caller's.
struct Dos::State : internal::DosState {
  internal::LocalDrive local;
};

namespace internal {

Outcome RaiseCritical(DosState& s, uint8_t code, bool write, uint8_t service) {
  s.critical = {code, write, s.call_drive, service};
  return Outcome::kCritical;
}

Outcome NotProvided(DosState& s, Regs& r, int subfunction) {
  const bool long_names = r.ah() == 0x71;
  s.not_provided = {true, {r.ah(), int16_t(subfunction)}};
  SetError(r, dos_error::kInvalidFunction);
  // A DOS without long names answers their services with AX = 7100h (AH
  // kept, AL 0), by which programs know to take the short-name service.
  if (long_names) r.ax = 0x7100;
  return Outcome::kDone;
}

Outcome HostFailure(DosState& s, Regs& r, int err, HostOp op) {
  DosError e = MapErrno(err, op);
  if (e.critical) return RaiseCritical(s, e.code, e.write, r.ah());
  SetError(r, e.code);
  return Outcome::kDone;
}

}  // namespace internal

namespace {

using internal::DosState;

Outcome SetDta(DosState& s, Regs& r, Memory&) {
  s.dta_seg = r.ds;
  s.dta_off = r.dx;
  return Outcome::kDone;
}

Outcome SetVector(DosState&, Regs& r, Memory& m) {
  if (uint8_t* v = m.At(0, uint16_t(4 * r.al()), 4)) {
    StoreWord(v, r.dx);
    StoreWord(v + 2, r.ds);
  }
  return Outcome::kDone;
}

Outcome GetVector(DosState&, Regs& r, Memory& m) {
  if (const uint8_t* v = m.At(0, uint16_t(4 * r.al()), 4)) {
    r.bx = LoadWord(v);
    r.es = LoadWord(v + 2);
  }
  return Outcome::kDone;
}

// 19h: the drive that 0Eh selected, C: at first.
Outcome CurrentDrive(DosState& s, Regs& r, Memory&) {
  r.set_al(s.current_drive);
  return Outcome::kDone;
}

// 30h: DOS 5.0. BH is the OEM number (AL = 00h) or the version flags
// (AL = 01h: not in ROM, not in the HMA), 0 either way; BL:CX, the user's
// serial number, is 0: there is none.
Outcome DosVersion(DosState&, Regs& r, Memory&) {
  r.ax = 0x0005;  // AL major, AH minor
  r.bx = 0;
  r.cx = 0;
  return Outcome::kDone;
}

// The services whose handlers need no memory.
template <Outcome (*F)(DosState&, Regs&)>
Outcome WithoutMemory(DosState& s, Regs& r, Memory&) {
  return F(s, r);
}

Outcome DirectConsoleOutput(DosState& s, Regs& r, Memory&) {
  internal::DirectConsoleOutput(s, r);
  return Outcome::kDone;
}

// 4Ch ends with the code in AL; 00h, the old end (CS the PSP's segment, as
// for INT 20h; it ends the program that runs, whatever CS holds), with 0.
Outcome Terminate(DosState& s, Regs& r, Memory& m) {
  return internal::EndProgram(s, r, m, r.ah() == 0x4C ? r.al() : 0, EndKind::kNormal);
}

// Every service there is, in the order of AH: a new service is one line
// here. A service not here is answered as DOS answers one it does not know
// (carry, AX = 1) and noted as not provided (Dos::LastCallNotProvided); a
// service that lacks a subfunction says so with internal::NotProvided.
// A row takes its handler by reference, so none can be left without one
// (a null or missing handler does not compile).
struct Service {
  using Handler = Outcome(DosState& s, Regs& r, Memory& m);
  constexpr Service(uint8_t service, Handler& handler, uint8_t its_traits)
      : ah(service), run(&handler), traits(its_traits) {}
  uint8_t ah;
  Handler* run;
  uint8_t traits;
};
constexpr uint8_t kChecksBreak = 1;  // DOS looks for Ctrl-Break before it
constexpr uint8_t kWrites = 2;       // a forced critical error is met writing
constexpr uint8_t kSetWrites = 4;    // so is one of subfunction 01h (set), not 00h (get)

namespace in = internal;

constexpr Service kServices[] = {
    {0x00, Terminate, 0},
    {0x01, in::ReadWithEcho, kChecksBreak},
    {0x02, in::CharacterOutput, kChecksBreak},
    {0x06, DirectConsoleOutput, 0},
    {0x07, in::ReadDirect, 0},
    {0x08, in::ReadWithoutEcho, kChecksBreak},
    {0x09, in::StringOutput, kChecksBreak},
    {0x0A, in::BufferedInput, kChecksBreak},
    {0x0B, in::ConsoleInputStatus, kChecksBreak},
    {0x0C, in::FlushInput, kChecksBreak},
    {0x0D, in::FlushBuffers, kChecksBreak},
    {0x0E, in::SelectDisk, kChecksBreak},
    {0x11, in::FindFirstFcb, kChecksBreak},
    {0x19, CurrentDrive, kChecksBreak},
    {0x1A, SetDta, kChecksBreak},
    {0x25, SetVector, 0},
    {0x2A, in::GetDate, kChecksBreak},
    {0x2B, in::SetClock, kChecksBreak},
    {0x2C, in::GetTime, kChecksBreak},
    {0x2D, in::SetClock, kChecksBreak},
    {0x2E, in::SetVerify, kChecksBreak},
    {0x2F, in::GetDta, kChecksBreak},
    {0x30, DosVersion, kChecksBreak},
    {0x31, in::KeepResident, 0},
    {0x33, in::BreakFlag, 0},
    {0x35, GetVector, 0},
    {0x36, in::DiskFreeSpace, kChecksBreak},
    {0x38, in::Country, kChecksBreak},
    {0x39, in::MakeDirectory, kChecksBreak | kWrites},
    {0x3A, in::RemoveDirectory, kChecksBreak | kWrites},
    {0x3B, in::ChangeDirectory, kChecksBreak},
    {0x3C, in::CreateFile, kChecksBreak | kWrites},
    {0x3D, in::OpenFile, kChecksBreak},
    {0x3E, WithoutMemory<in::CloseHandle>, kChecksBreak},
    {0x3F, in::ReadHandle, kChecksBreak},
    {0x40, in::WriteHandle, kChecksBreak | kWrites},
    {0x41, in::DeleteFile, kChecksBreak | kWrites},
    {0x42, in::MoveFilePointer, kChecksBreak},
    {0x43, in::FileAttributes, kChecksBreak | kSetWrites},
    {0x44, WithoutMemory<in::DeviceInformation>, kChecksBreak},
    {0x45, in::DuplicateHandle, kChecksBreak},
    {0x46, in::ForceDuplicateHandle, kChecksBreak},
    {0x47, in::GetCurrentDirectory, kChecksBreak},
    {0x48, in::AllocateMemory, kChecksBreak},
    {0x49, in::FreeMemory, kChecksBreak},
    {0x4A, in::ResizeMemory, kChecksBreak},
    {0x4B, in::Exec, kChecksBreak},
    {0x4C, Terminate, 0},
    {0x4D, in::ReturnCode, kChecksBreak},
    {0x4E, in::FindFirstFile, kChecksBreak},
    {0x4F, in::FindNextFile, kChecksBreak},
    {0x50, in::SetPsp, 0},
    {0x51, in::GetPsp, 0},
    {0x54, in::GetVerify, kChecksBreak},
    {0x56, in::RenameFile, kChecksBreak | kWrites},
    {0x57, in::FileDateTime, kChecksBreak | kSetWrites},
    {0x59, in::ExtendedErrorInfo, 0},
    {0x5A, in::CreateUniqueFile, kChecksBreak | kWrites},
    {0x5B, in::CreateNewFile, kChecksBreak | kWrites},
    {0x62, in::GetPsp, 0},
};

constexpr bool InOrder() {
  for (size_t i = 1; i < sizeof kServices / sizeof kServices[0]; ++i)
    if (kServices[i - 1].ah >= kServices[i].ah) return false;
  return true;
}
static_assert(InOrder(), "kServices is kept in the order of AH, each service once");

// Each AH's row, counted from 1 (0: none), made at compile time: a walk
// of the table at every call passed some sixty rows before 4Fh.
constexpr size_t kRows = sizeof kServices / sizeof kServices[0];
static_assert(kRows < 256, "a row's number fits a byte");
struct RowOf {
  uint8_t of[256] = {};
  constexpr RowOf() {
    for (size_t i = 0; i < kRows; ++i) of[kServices[i].ah] = uint8_t(i + 1);
  }
};
constexpr RowOf kRowOf;

const Service* Find(uint8_t ah) {
  return kRowOf.of[ah] ? &kServices[kRowOf.of[ah] - 1] : nullptr;
}

}  // namespace

Dos::State& Dos::state() { return *reinterpret_cast<State*>(storage_); }
const Dos::State& Dos::state() const { return *reinterpret_cast<const State*>(storage_); }

Dos::Dos(const Config& config) {
  static_assert(sizeof(State) <= kStateBytes, "Dos::kStateBytes holds the state");
  static_assert(alignof(State) <= 8, "the state's storage is 8-aligned");
  // The program's files may be closed from a signal handler, and a close of
  // a drive that dates its entries (a FAT image's) uses localtime_r: the
  // first use of the time zone reads it with the C library's allocator, so
  // it is read now, and only then (a host directory's close dates nothing).
  bool dates = config.drive && config.drive->DatesAtClose();
  for (const DriveConfig& d : config.drives) dates = dates || (d.drive && d.drive->DatesAtClose());
  if (dates) tzset();
  State* s = ::new (storage_) State;
  s->config = config;
  for (int i = 0; i < kDriveLetters; ++i)
    s->drives[i] = {config.drives[i].drive, config.drives[i].write_protect, {}};
  s->drives[kDriveC] = {config.drive ? config.drive : &s->local, config.write_protect, {}};
  s->dta_seg = config.psp_segment;  // DTA at PSP:0080h
  s->more.current_psp = config.psp_segment;
  // A write to a pipe whose reader has gone is an error, not death; a file
  // past the host's size limit (ulimit -f) is a full disk (EFBIG). Once for
  // the process.
  static bool ignoring = false;
  if (!ignoring) {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    ignoring = true;
  }
  internal::OpenStandardHandles(*s);
  internal::HoldProgramFiles(*s);
}

Dos::~Dos() {
  internal::RestoreTerminal();
  internal::CloseAllHandles(state());
  internal::ReleaseProgramFiles(state());
  internal::EndAllSearches(state());
  state().~State();
}

Outcome Dos::Call(Regs& r, Memory& m) {
  State& s = state();
  s.not_provided = {};
  s.command_note = {};
  s.call_drive = s.current_drive;
  const Service* service = Find(r.ah());
  // An unknown service is checked as DOS checks most: at every call.
  const uint8_t traits = service ? service->traits : kChecksBreak;
  if ((traits & kChecksBreak) && internal::TakeBreak()) return Outcome::kBreak;
  const uint16_t forced = s.config.critical[r.ah()];
  if (forced != CriticalTable::kNone) {
    const bool writes = (traits & kWrites) || ((traits & kSetWrites) && r.al() == 0x01);
    return internal::RaiseCritical(s, uint8_t(forced), writes, r.ah());
  }
  if (!service) return internal::NotProvided(s, r, Unprovided::kWhole);
  const uint8_t ah = r.ah();
  const Outcome o = service->run(s, r, m);
  // The services from 39h on fail with carry and the code in AX: 59h tells
  // of the last such failure.
  if (o == Outcome::kDone && ah >= 0x39 && ah != 0x59 && (r.flags & kCarryFlag))
    internal::NoteFailure(s, r.ax);
  return o;
}

const CriticalError& Dos::critical() const { return state().critical; }

void Dos::CompleteFailed(Regs& r) const {
  if (state().critical.service >= 0x39) {
    internal::SetError(r, dos_error::kFailOnInt24);
  } else {
    r.set_al(0xFF);
  }
}

bool Dos::LastCallNotProvided(Unprovided* what) const {
  if (!state().not_provided.happened) return false;
  *what = state().not_provided.what;
  return true;
}

bool Dos::LastCommandNote(CommandNote* note) const {
  if (state().command_note.kind == CommandNote::Kind::kNone) return false;
  *note = state().command_note;
  return true;
}

void Dos::WriteConsole(const uint8_t* bytes, uint16_t len) {
  internal::ConsoleOutput(state(), bytes, len);
}

bool Dos::NextKey(uint8_t* key) { return internal::NextKey(state(), key); }

bool Dos::KeyWaiting(uint8_t* key) { return internal::KeyWaiting(state(), key); }

int Dos::exit_code() const { return state().exit_code; }

void Dos::NoteCallerStack(uint16_t ss, uint16_t sp) {
  state().exec.caller_ss = ss;
  state().exec.caller_sp = sp;
}

const Entry& Dos::entry() const { return state().exec.entry; }

bool Dos::RunsChild() const { return state().exec.depth > 0; }

Outcome Dos::EndProgram(uint8_t code, EndKind how, Regs& r, Memory& m) {
  return internal::EndProgram(state(), r, m, code, how);
}

void Dos::CatchBreak() { internal::InstallBreakCatcher(); }

void Dos::ReleaseBreak() { internal::ReleaseBreakCatcher(); }

void Dos::RestoreConsole() { internal::RestoreTerminal(); }

}  // namespace hostdos

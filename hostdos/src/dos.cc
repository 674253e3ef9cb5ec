// Dos: the INT 21h dispatch, and the small services that need no module of
// their own (1Ah, 25h, 35h, 4Ch).
#include <signal.h>

#include <new>

#include "drive_local.h"
#include "internal.h"

namespace hostdos {

// The one place that knows the kinds of disk: drive C: is the caller's
// drive, or the host's current directory.
struct Dos::State : internal::DosState {
  internal::LocalDrive local;
};

namespace internal {

Outcome RaiseCritical(DosState& s, uint8_t code, bool write, uint8_t service) {
  s.critical = {code, write, kDriveC, service};
  return Outcome::kCritical;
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

void SetDta(DosState& s, Regs& r) {
  s.dta_seg = r.ds;
  s.dta_off = r.dx;
}

void SetVector(Regs& r, Memory& m) {
  if (uint8_t* v = m.At(0, uint16_t(4 * r.al()), 4)) {
    v[0] = uint8_t(r.dx);
    v[1] = uint8_t(r.dx >> 8);
    v[2] = uint8_t(r.ds);
    v[3] = uint8_t(r.ds >> 8);
  }
}

void GetVector(Regs& r, Memory& m) {
  if (const uint8_t* v = m.At(0, uint16_t(4 * r.al()), 4)) {
    r.bx = uint16_t(v[0] | v[1] << 8);
    r.es = uint16_t(v[2] | v[3] << 8);
  }
}

// The services at which DOS does not look for Ctrl-Break.
bool ChecksBreak(uint8_t ah) {
  return ah != 0x06 && ah != 0x25 && ah != 0x35 && ah != 0x4C;
}

bool IsWriteService(uint8_t ah) { return ah == 0x3C || ah == 0x40; }

}  // namespace

Dos::State& Dos::state() { return *reinterpret_cast<State*>(storage_); }
const Dos::State& Dos::state() const { return *reinterpret_cast<const State*>(storage_); }

Dos::Dos(const Config& config) {
  static_assert(sizeof(State) <= kStateBytes, "Dos::kStateBytes holds the state");
  static_assert(alignof(State) <= 8, "the state's storage is 8-aligned");
  State* s = ::new (storage_) State;
  s->config = config;
  s->drive = config.drive ? config.drive : &s->local;
  s->dta_seg = config.psp_segment;  // DTA at PSP:0080h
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
}

Dos::~Dos() {
  internal::RestoreTerminal();
  internal::CloseAllHandles(state());
  state().~State();
}

Outcome Dos::Call(Regs& r, Memory& m) {
  State& s = state();
  const uint8_t ah = r.ah();
  if (ChecksBreak(ah) && internal::TakeBreak()) return Outcome::kBreak;
  const uint16_t forced = s.config.critical[ah];
  if (forced != CriticalTable::kNone)
    return internal::RaiseCritical(s, uint8_t(forced), IsWriteService(ah), ah);

  switch (ah) {
    case 0x06:
      internal::DirectConsoleOutput(s, r);
      return Outcome::kDone;
    case 0x11:
      return internal::FindFirstFcb(s, r, m);
    case 0x1A:
      SetDta(s, r);
      return Outcome::kDone;
    case 0x25:
      SetVector(r, m);
      return Outcome::kDone;
    case 0x35:
      GetVector(r, m);
      return Outcome::kDone;
    case 0x3C:
      return internal::CreateFile(s, r, m);
    case 0x3D:
      return internal::OpenFile(s, r, m);
    case 0x3E:
      return internal::CloseHandle(s, r);
    case 0x3F:
      return internal::ReadHandle(s, r, m);
    case 0x40:
      return internal::WriteHandle(s, r, m);
    case 0x44:
      return internal::DeviceInformation(s, r);
    case 0x4C:
      s.exit_code = r.al();
      internal::RestoreTerminal();
      internal::CloseAllHandles(s);
      return Outcome::kTerminate;
    default:
      internal::SetError(r, dos_error::kInvalidFunction);
      return Outcome::kDone;
  }
}

const CriticalError& Dos::critical() const { return state().critical; }

void Dos::CompleteFailed(Regs& r) const {
  if (state().critical.service >= 0x39) {
    internal::SetError(r, dos_error::kFailOnInt24);
  } else {
    r.set_al(0xFF);
  }
}

int Dos::exit_code() const { return state().exit_code; }

void Dos::CatchBreak() { internal::InstallBreakCatcher(); }

void Dos::ReleaseBreak() { internal::ReleaseBreakCatcher(); }

void Dos::RestoreConsole() { internal::RestoreTerminal(); }

}  // namespace hostdos

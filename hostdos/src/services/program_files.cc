// The program's files closed by hostdos itself, however the program ends:
// at 4Ch and the Dos's end through the handle table, and at an end that is
// not the program's own (a signal, a crash) from the same table, held off
// while a call of the drive is under way.
#include "services/program_files.h"

#include <signal.h>

namespace hostdos {
namespace internal {
namespace {

volatile sig_atomic_t g_spans = 0;    // calls of the drive under way (nested)
volatile sig_atomic_t g_pending = 0;  // the ending signal that waits for their end
DosState* volatile g_program = nullptr;

}  // namespace

DriveSpan::DriveSpan() { g_spans = g_spans + 1; }

DriveSpan::~DriveSpan() {
  g_spans = g_spans - 1;
  if (g_spans == 0 && g_pending) EndProgramBySignal(g_pending);
}

void HoldProgramFiles(DosState& s) { g_program = &s; }

void ReleaseProgramFiles(DosState& s) {
  if (g_program == &s) g_program = nullptr;
}

}  // namespace internal

bool CloseProgramFiles() {
  if (internal::g_spans) return false;
  if (internal::DosState* s = internal::g_program) internal::CloseAllHandles(*s);
  return true;
}

void EndProgramBySignal(int sig) {
  if (internal::g_spans) {
    internal::g_pending = sig;
    return;
  }
  internal::g_pending = 0;
  CloseProgramFiles();
  EndBySignal(sig);
}

}  // namespace hostdos

// The crash handler: the CPU emulator's death by a signal made a machine
// fault with dosrun's own message, in dosrun's own process.
#include "crash.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "exit_codes.h"
#include "hostdos/dos.h"
#include "messages.h"

namespace dosrun {
namespace {

// Noted by the run, read by the handler.
volatile uint16_t g_cs;
volatile uint32_t g_ip;
volatile bool g_protected;  // g_ip is an EIP
volatile uint32_t g_block;
volatile bool g_known, g_block_known;
volatile uint32_t g_store;
volatile bool g_storing;  // the engine handles a store into code
volatile bool g_called_dos;  // as Session::Fault asks: no DOS call yet, no DOS program?

// The message's stream, taken before any crash (fdopen is no call for a
// signal handler).
int g_fd = 2;

constexpr struct {
  int sig;
  const char* name;
} kCrashes[] = {{SIGABRT, "SIGABRT"}, {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},
                {SIGILL, "SIGILL"},   {SIGFPE, "SIGFPE"}};

// The handler's own stack: a crash may come from a stack that is used up.
alignas(16) char g_stack[64 * 1024];

// A text built in a fixed buffer without the C library's formatting.
struct Line {
  char text[192];
  size_t len = 0;
  void Add(const char* s) {
    while (*s && len < sizeof text) text[len++] = *s++;
  }
  // At least `digits` upper-case hex digits, more where the value needs them.
  void Hex(uint32_t value, int digits) {
    int n = 1;
    while (n < 8 && value >> (4 * n)) ++n;
    if (n < digits) n = digits;
    for (int i = n - 1; i >= 0 && len < sizeof text; --i)
      text[len++] = "0123456789ABCDEF"[(value >> (4 * i)) & 0xF];
  }
};

// A console read that the crash cut short leaves its terminal in key mode.
void PutTerminalBack() {
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;  // also from a background group
  sigaction(SIGTTOU, &ignore, nullptr);
  hostdos::PutConsoleBack();
}

// What the emulator died on: the program's store into its code, or an
// instruction (then asking whether it is a DOS program at all before its
// first DOS call).
void AddCause(Line& line) {
  if (g_storing) {
    line.Add(" while the program wrote over code it runs (a store at ");
    line.Hex(g_store, 5);
    line.Add("h)");
    return;
  }
  line.Add(" on an instruction it cannot execute");
  if (g_block_known) {
    line.Add(" (at or after the block at ");
    line.Hex(g_block, 5);
    line.Add("h)");
  }
  if (!g_called_dos) line.Add(" (is it a DOS program?)");
}

// "dosrun: CS:IP: the CPU emulator died by SIGABRT ... (at or after the
// block at XXXXXh)", CS:IP where the run of code started; the program
// file instead when no code ran yet.
void OnCrash(int sig) {
  // The emulator died, not the DOS: the drive's records are whole unless a
  // call of the drive was under way (then they are left as they are).
  hostdos::CloseProgramFiles();
  PutTerminalBack();
  Line line;
  line.Add("dosrun: ");
  if (g_known) {
    line.Hex(g_cs, 4);
    line.Add(":");
    line.Hex(g_ip, g_protected ? 8 : 4);
  } else {
    line.Add(ProgramName());
  }
  line.Add(": the CPU emulator died by ");
  const char* name = "a signal";
  for (const auto& c : kCrashes)
    if (c.sig == sig) name = c.name;
  line.Add(name);
  AddCause(line);
  if (line.len == sizeof line.text) --line.len;  // a long name cut: the line still ends
  line.text[line.len++] = '\n';
  ssize_t n = write(g_fd, line.text, line.len);
  (void)n;
  _exit(exit_code::kFault);
}

}  // namespace

void NoteRunningAt(uint16_t cs, uint32_t ip, bool protected_mode) {
  g_cs = cs;
  g_ip = ip;
  g_protected = protected_mode;
  g_known = true;
  g_block_known = false;  // none of this run yet
  g_storing = false;
}

void NoteDosCalled() { g_called_dos = true; }

void NoteStoreIntoCode(uint32_t linear) {
  g_store = linear;
  g_storing = true;
}

void NoteStoreDone() { g_storing = false; }

void NoteBlock(uint32_t linear) {
  g_block = linear;
  g_block_known = true;
}

void CatchCrashes() {
  g_fd = fileno(Messages());
  stack_t stack;
  stack.ss_sp = g_stack;
  stack.ss_size = sizeof g_stack;
  stack.ss_flags = 0;
  sigaltstack(&stack, nullptr);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnCrash;
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (const auto& c : kCrashes) sigaddset(&sa.sa_mask, c.sig);  // one message
  for (const auto& c : kCrashes) {
    struct sigaction old;
    if (sigaction(c.sig, &sa, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
      sigaction(c.sig, &old, nullptr);  // taken already: left as it was
  }
}

}  // namespace dosrun

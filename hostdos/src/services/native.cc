// The DOS of a native program: one Dos for the process, far addresses for
// host pointers, and the program's handlers as plain functions.
#include "hostdos/native.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace hostdos::native {
namespace {

constexpr int kObjects = 64;
constexpr size_t kVectorTable = 1024;

const void* g_objects[kObjects];
int g_object_count = 0;
uint8_t g_vectors[kVectorTable];

Config g_config;
// The process's Dos, made at the first use in storage of its own.
alignas(Dos) unsigned char g_dos_storage[sizeof(Dos)];
Dos* g_dos = nullptr;
CriticalHandler g_critical = nullptr;
BreakHandler g_break = nullptr;
ServiceOverride g_override = nullptr;

Dos& TheDos() {
  if (!g_dos) g_dos = ::new (g_dos_storage) Dos(g_config);
  return *g_dos;
}

class NativeMemory : public Memory {
 public:
  uint8_t* At(uint16_t seg, uint16_t off, size_t len) override {
    return Resolve(seg, off, uint32_t(len));
  }
};

[[noreturn]] void Terminate(int code) {
  TheDos().RestoreConsole();
  _exit(code);
}

}  // namespace

FarAddress AddressOf(const void* object) {
  for (int i = 0; i < g_object_count; ++i)
    if (g_objects[i] == object) return {uint16_t(i + 1), 0};
  if (g_object_count == kObjects) {
    std::fputs("hostdos: too many far addresses\n", stderr);
    std::abort();
  }
  g_objects[g_object_count++] = object;
  return {uint16_t(g_object_count), 0};
}

uint8_t* Resolve(uint16_t seg, uint16_t off, uint32_t len) {
  if (seg == 0) {
    if (size_t(off) + len > kVectorTable) return nullptr;
    return g_vectors + off;
  }
  if (seg > g_object_count) return nullptr;
  return static_cast<uint8_t*>(const_cast<void*>(g_objects[seg - 1])) + off;
}

void SetCriticalHandler(CriticalHandler handler) { g_critical = handler; }

void SetBreakHandler(BreakHandler handler) {
  g_break = handler;
  if (handler) {
    TheDos().CatchBreak();
  } else {
    TheDos().ReleaseBreak();
  }
}

void SetServiceOverride(ServiceOverride service) { g_override = service; }

void Configure(const Config& config) {
  g_config = config;
  if (g_dos) {  // the next use makes a new one with this Config
    g_dos->~Dos();
    g_dos = nullptr;
  }
}

void IssueInt21(Regs& regs) {
  if (g_override && g_override(regs)) return;
  Dos& dos = TheDos();
  NativeMemory memory;
  for (;;) {
    switch (dos.Call(regs, memory)) {
      case Outcome::kDone:
      // A native program has no arena: 4Bh answers 8 and starts no child,
      // so no child ends either.
      case Outcome::kExec:
      case Outcome::kResume:
        return;
      case Outcome::kTerminate:
        Terminate(dos.exit_code());
      case Outcome::kBreak:
        if (!g_break) EndBySignal(SIGINT);
        g_break();
        continue;  // the handler returned: the service again
      case Outcome::kCritical: {
        CriticalAnswer answer;
        if (g_critical) {
          CriticalReply reply = g_critical(dos.critical(), regs);
          if (reply.kind == CriticalReply::kReturnToCaller) {
            regs.ax = reply.ax;
            regs.flags |= kCarryFlag;
            return;
          }
          answer = reply.answer;
        } else {
          answer = AskOperator(dos.critical());
        }
        switch (answer) {
          case CriticalAnswer::kRetry:
            continue;
          case CriticalAnswer::kAbort:
            Terminate(255);
          case CriticalAnswer::kIgnore:
          case CriticalAnswer::kFail:
            dos.CompleteFailed(regs);
            return;
        }
        return;
      }
    }
  }
}

}  // namespace hostdos::native

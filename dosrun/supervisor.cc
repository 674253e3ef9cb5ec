// The supervising parent: waits for the child that runs the program, and
// turns the child's death by a crash signal into a machine fault.
#include "supervisor.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dosrun {
namespace {

// Shared between parent and child: written by the child, read by the parent
// once the child is gone.
struct Where {
  volatile uint16_t cs, ip;
  volatile uint32_t block;
  volatile bool known, block_known;
};
Where* g_where = nullptr;

pid_t g_child = -1;

// Signals that a person or a program sends to dosrun. Sent by a process to
// the parent (kill PID), they go on to the child; typed at the terminal they
// reach the whole foreground group, the child too, and the parent lets them
// pass.
constexpr int kForwarded[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

constexpr int kCrashes[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// The sender goes along as the value, so that the child can tell this copy
// from the one that a kill of the whole process group gave it directly.
void Forward(int sig, siginfo_t* info, void*) {
  int saved_errno = errno;
  if (g_child > 0 && (info->si_code == SI_USER || info->si_code == SI_QUEUE) &&
      info->si_pid != g_child) {
    sigval sender;
    sender.sival_int = info->si_pid;
    sigqueue(g_child, sig, sender);
  }
  errno = saved_errno;
}

bool IsCrash(int sig) {
  for (int c : kCrashes)
    if (c == sig) return true;
  return false;
}

// The terminal on stdin as it was at the start; a child killed while a
// console read had it in key mode could not put it back.
struct Terminal {
  bool saved = false;
  termios mode;
  void Save() { saved = isatty(0) && tcgetattr(0, &mode) == 0; }
  void Restore() {
    termios now;
    if (!saved || tcgetattr(0, &now) != 0 || std::memcmp(&now, &mode, sizeof now) == 0) return;
    signal(SIGTTOU, SIG_IGN);  // also from a background group
    tcsetattr(0, TCSANOW, &mode);
    signal(SIGTTOU, SIG_DFL);
  }
};

void ReportCrash(int sig) {
  char where[80] = "";
  if (g_where && g_where->block_known)
    std::snprintf(where, sizeof where, " at or after the block at %05Xh (in the run from %04X:%04X)",
                  g_where->block, g_where->cs, g_where->ip);
  else if (g_where && g_where->known)
    std::snprintf(where, sizeof where, " at %04X:%04X", g_where->cs, g_where->ip);
  std::fprintf(stderr,
               "dosrun: fault%s: the CPU emulator died by SIG%s on an instruction it "
               "cannot execute\n",
               where, sigabbrev_np(sig) ? sigabbrev_np(sig) : "?");
}

// Dies as the child died, so that a shell sees an interrupted dosrun.
int DieLike(int sig) {
  rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);  // the child's dump, if any, is enough
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  return 128 + sig;  // a signal whose default is not to end the process
}

int Wait(Terminal& terminal) {
  int status = 0;
  while (waitpid(g_child, &status, 0) < 0)
    if (errno != EINTR) return kFault;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  int sig = WTERMSIG(status);
  terminal.Restore();
  if (!IsCrash(sig)) return DieLike(sig);
  ReportCrash(sig);
  return kFault;
}

}  // namespace

void NoteRunningAt(uint16_t cs, uint16_t ip) {
  if (!g_where) return;
  g_where->cs = cs;
  g_where->ip = ip;
  g_where->known = true;
  g_where->block_known = false;  // none of this run yet
}

void NoteBlock(uint32_t linear) {
  if (!g_where) return;
  g_where->block = linear;
  g_where->block_known = true;
}

int RunSupervised(int (*work)(int, char**), int argc, char** argv) {
  void* page = mmap(nullptr, sizeof(Where), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                    -1, 0);
  if (page != MAP_FAILED) g_where = static_cast<Where*>(page);
  Terminal terminal;
  terminal.Save();
  pid_t parent = getpid();
  std::fflush(nullptr);
  g_child = fork();
  if (g_child < 0) return work(argc, argv);
  if (g_child == 0) {
    // The child ends with the parent, also when the parent is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(kFault);
    return work(argc, argv);
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = Forward;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : kForwarded) sigaction(sig, &sa, nullptr);
  return Wait(terminal);
}

}  // namespace dosrun

// The second Ctrl-C: a SIGINT handler in front of hostdos's.
#include "ctrl_c.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "messages.h"

namespace dosrun {
namespace {

struct sigaction g_dos_catcher;
volatile sig_atomic_t g_waiting = 0;
int g_note_fd = 2;

constexpr char kNote[] =
    "dosrun: Ctrl-C again, and the program has made no DOS call since the first: ended\n";

// The process that sent this SIGINT (0: the terminal or the kernel). A copy
// forwarded by dosrun's parent carries the original sender.
pid_t Sender(const siginfo_t* info) {
  if (info->si_code == SI_QUEUE && info->si_pid == getppid()) return info->si_value.sival_int;
  if (info->si_code == SI_USER || info->si_code == SI_QUEUE) return info->si_pid;
  return 0;
}

// A kill of dosrun's whole process group reaches the machine's process
// twice, directly and through the parent: one sender within a short time
// counts once.
bool Duplicate(const siginfo_t* info) {
  static pid_t last_sender = 0;
  static timespec last_time;
  pid_t sender = Sender(info);
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  bool twice = sender != 0 && sender == last_sender &&
               (now.tv_sec - last_time.tv_sec) * 1000000000L +
                       (now.tv_nsec - last_time.tv_nsec) < 200000000L;
  last_sender = sender;
  last_time = now;
  return twice;
}

void OnSigint(int sig, siginfo_t* info, void* context) {
  if (Duplicate(info)) return;
  if (g_waiting) {
    ssize_t n = write(g_note_fd, kNote, sizeof kNote - 1);
    (void)n;
    signal(SIGINT, SIG_DFL);  // ends as an interrupted host program ends
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGINT);
    return;
  }
  g_waiting = 1;
  if (g_dos_catcher.sa_flags & SA_SIGINFO) {
    if (g_dos_catcher.sa_sigaction) g_dos_catcher.sa_sigaction(sig, info, context);
  } else if (g_dos_catcher.sa_handler != SIG_DFL && g_dos_catcher.sa_handler != SIG_IGN) {
    g_dos_catcher.sa_handler(sig);
  }
}

void OnSigintKeepingErrno(int sig, siginfo_t* info, void* context) {
  int saved_errno = errno;
  OnSigint(sig, info, context);
  errno = saved_errno;
}

}  // namespace

void WatchSecondCtrlC() {
  g_note_fd = fileno(Messages());
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = OnSigintKeepingErrno;
  sa.sa_flags = SA_SIGINFO;  // no SA_RESTART: hostdos's waits end with EINTR
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &g_dos_catcher);
}

void CtrlCTaken() { g_waiting = 0; }

}  // namespace dosrun

// The second Ctrl-C: a SIGINT handler in front of hostdos's.
#include "ctrl_c.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hostdos/dos.h"
#include "messages.h"

namespace dosrun {
namespace {

struct sigaction g_dos_catcher;
int g_note_fd = 2;

// "dosrun: PROG.EXE: Ctrl-C again, ...", made before any Ctrl-C can come.
char g_note[512];
size_t g_note_len = 0;

void OnSigint(int sig, siginfo_t* info, void* context) {
  // The first Ctrl-C still waits in hostdos: no service has acted on it nor
  // read it as a key since.
  if (hostdos::BreakWaiting()) {
    ssize_t n = write(g_note_fd, g_note, g_note_len);
    (void)n;
    // Ends as an interrupted host program ends, its files closed first (at
    // the end of a drive call under way).
    hostdos::EndProgramBySignal(SIGINT);
    return;
  }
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
  int n = std::snprintf(g_note, sizeof g_note,
                        "dosrun: %.400s: Ctrl-C again, and the program has made no DOS call "
                        "since the first: ended\n",
                        ProgramName());
  g_note_len = n > 0 && size_t(n) < sizeof g_note ? size_t(n) : 0;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = OnSigintKeepingErrno;
  sa.sa_flags = SA_SIGINFO;  // no SA_RESTART: hostdos's waits end with EINTR
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &g_dos_catcher);
}

}  // namespace dosrun

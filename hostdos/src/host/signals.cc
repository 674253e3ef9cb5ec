// Ctrl-Break (SIGINT) and the terminal mode that a console read changes.
// Both are of the process, not of one Dos: a signal reaches the process, and
// there is one terminal to put back.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "hostdos/dos.h"
#include "host/terminal.h"

namespace hostdos::internal {
namespace {

volatile sig_atomic_t g_break = 0;
volatile sig_atomic_t g_catching = 0;
// OnBreak is SIGINT's handler. It is installed at the first CatchBreak and
// stays: ReleaseBreak only stops catching, and OnBreak then does what the
// default disposition would. (A host program that sets SIGINT itself after
// that does so for good.)
volatile sig_atomic_t g_installed = 0;

// The terminal in key mode, and how it was before.
volatile sig_atomic_t g_mode_active = 0;
int g_mode_fd = -1;
termios g_saved_mode;

// Fatal signals that must not leave the terminal in key mode. A signal that
// the host program handles itself is left alone.
constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
bool g_restorer_installed[sizeof(kFatalSignals) / sizeof(int)];

void OnBreak(int) {
  if (g_catching) {
    g_break = 1;
    return;
  }
  EndBySignal(SIGINT);  // not caught any more
}

void RestoreAndDie(int sig) {
  PutConsoleBack();
  // SA_RESETHAND put back the default disposition, SA_NODEFER lets the
  // signal through at once.
  raise(sig);
}

void InstallRestorers() {
  for (size_t i = 0; i < sizeof(kFatalSignals) / sizeof(int); ++i) {
    g_restorer_installed[i] = false;
    struct sigaction old;
    if (sigaction(kFatalSignals[i], nullptr, &old) != 0) continue;
    if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)) continue;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = RestoreAndDie;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    if (sigaction(kFatalSignals[i], &sa, nullptr) == 0) g_restorer_installed[i] = true;
  }
}

void RemoveRestorers() {
  for (size_t i = 0; i < sizeof(kFatalSignals) / sizeof(int); ++i) {
    if (!g_restorer_installed[i]) continue;
    g_restorer_installed[i] = false;
    struct sigaction old;
    if (sigaction(kFatalSignals[i], nullptr, &old) != 0) continue;
    if (old.sa_handler != RestoreAndDie) continue;  // replaced meanwhile
    signal(kFatalSignals[i], SIG_DFL);
  }
}

}  // namespace

void InstallBreakCatcher() {
  g_catching = 1;
  if (!g_installed) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnBreak;
    sa.sa_flags = 0;  // no SA_RESTART: a blocking read ends with EINTR
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    g_installed = 1;
  }
  // A restorer for SIGINT installed by a console read in progress is gone.
  g_restorer_installed[0] = false;
}

void ReleaseBreakCatcher() {
  g_catching = 0;
  g_break = 0;
}

bool TakeBreak() {
  if (!g_break) return false;
  g_break = 0;
  return true;
}

bool WaitReadable(int fd) {
  if (!g_catching) return true;
  // SIGINT is blocked between the look at the flag and the wait, and let in
  // by ppoll only, so a Ctrl-Break cannot slip in between.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  sigset_t during = old;
  sigdelset(&during, SIGINT);
  bool ready = false;
  for (;;) {
    if (g_break) break;
    pollfd p = {fd, POLLIN, 0};
    int n = ppoll(&p, 1, nullptr, &during);
    if (n > 0) {
      ready = true;
      break;
    }
    if (n < 0 && errno != EINTR) {
      ready = true;  // let the read report it
      break;
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // A Ctrl-Break that came while ppoll was already returning with input (the
  // end of a pipe, say) stayed pending until the mask above was put back: it
  // wins over the input, as a Ctrl-C typed before the read would.
  return ready && !g_break;
}

void WaitReady(int fd, short events) {
  pollfd p = {fd, events, 0};
  poll(&p, 1, -1);
}

bool EnterKeyMode(int fd) {
  // Already there (a key read left it so): no toggle, in which a key typed
  // would meet the terminal's own echo.
  if (g_mode_active && g_mode_fd == fd) return true;
  if (g_mode_active) RestoreTerminal();
  termios mode;
  if (tcgetattr(fd, &mode) != 0) return false;
  g_saved_mode = mode;
  g_mode_fd = fd;
  mode.c_lflag &= ~(ICANON | ECHO);
  mode.c_lflag |= ISIG;
  mode.c_iflag &= ~ICRNL;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  // Ctrl-Z is a key (1Ah) to DOS, not a job-control stop.
  mode.c_cc[VSUSP] = _POSIX_VDISABLE;
  InstallRestorers();
  g_mode_active = 1;
  if (tcsetattr(fd, TCSANOW, &mode) != 0) {
    g_mode_active = 0;
    RemoveRestorers();
    return false;
  }
  return true;
}

void RestoreTerminal() {
  PutConsoleBack();
  RemoveRestorers();
}

int ReadKey(int fd, uint8_t* key, BreakIs on_break) {
  for (;;) {
    // The wait lets SIGINT in only while it waits, so a Ctrl-C typed before
    // the read or during it is met here, never held behind a key.
    if (on_break != BreakIs::kHeld && !WaitReadable(fd)) {
      if (on_break == BreakIs::kBreak) return -2;
      TakeBreak();
      *key = kCtrlCKey;
      return 1;
    }
    ssize_t n = read(fd, key, 1);
    if (n == 1) return 1;
    if (n == 0) return 0;
    if (errno == EINTR) continue;  // the wait above looks at the break, or it is held
    if (errno == EAGAIN) {
      WaitReady(fd, POLLIN);
      continue;
    }
    if (errno == EIO) return 0;  // the terminal hung up
    return -1;
  }
}

int EchoFd(int fd, bool* opened) {
  *opened = false;
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0 && (fl & O_ACCMODE) != O_RDONLY) return fd;
  char name[256];
  if (ttyname_r(fd, name, sizeof name) != 0) return fd;
  int out = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (out < 0) return fd;
  *opened = true;
  return out;
}

void WriteAll(int fd, const char* text, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, text, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    len -= size_t(n);
  }
}

}  // namespace hostdos::internal

namespace hostdos {

bool BreakWaiting() { return internal::g_break; }

void PutConsoleBack() {
  if (internal::g_mode_active) {
    tcsetattr(internal::g_mode_fd, TCSANOW, &internal::g_saved_mode);
    internal::g_mode_active = 0;
  }
}

void EndBySignal(int sig) {
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTTOU, &ignore, nullptr);
  PutConsoleBack();
  signal(sig, SIG_DFL);
  if (sig == SIGINT) internal::g_installed = 0;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);  // not reached: the default disposition ends the process
}

}  // namespace hostdos

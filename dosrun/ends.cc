// SIGTERM, SIGHUP and SIGQUIT: the program's files closed by hostdos, then
// dosrun ended by the signal.
#include "ends.h"

#include <signal.h>

#include <cerrno>
#include <cstring>

#include "hostdos/dos.h"

namespace dosrun {
namespace {

void OnEndSignal(int sig) {
  const int saved_errno = errno;
  hostdos::EndProgramBySignal(sig);  // returns only when a call of the drive is under way
  errno = saved_errno;
}

}  // namespace

void WatchEndSignals() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnEndSignal;
  sa.sa_flags = SA_RESTART;  // a drive call held off goes on undisturbed
  // Every signal that ends dosrun by default and can be caught; SIGINT has
  // its own road through INT 23h.
  static const int kEnds[] = {SIGTERM, SIGHUP, SIGQUIT};
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);  // one end at a time
  for (int sig : kEnds) sigaddset(&sa.sa_mask, sig);
  for (int sig : kEnds) {
    // One that dosrun was started ignoring (nohup: SIGHUP) stays ignored.
    struct sigaction was;
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

}  // namespace dosrun

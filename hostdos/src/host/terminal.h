// The host's terminal and Ctrl-Break as the services and the operator's
// prompt use them (signals.cc): SIGINT caught as a Ctrl-Break, waits on a
// host fd, key mode and its restoration, one key read, the echo. Of the
// process, not of one Dos: nothing here knows the services' state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostdos::internal {

void InstallBreakCatcher();
void ReleaseBreakCatcher();
bool TakeBreak();  // true (and cleared) when a Ctrl-Break waits
// Waits until fd is readable. false when a Ctrl-Break came first (only while
// Ctrl-Break is caught; otherwise it returns true at once).
bool WaitReadable(int fd);
// Waits, without regard to Ctrl-Break, until a non-blocking fd that said
// EAGAIN is ready for `events` (POLLIN or POLLOUT).
void WaitReady(int fd, short events);
// Key mode: ICANON, ECHO, ICRNL off, ISIG on, VSUSP off. Saves the mode for
// RestoreTerminal and makes fatal signals restore it.
bool EnterKeyMode(int fd);
void RestoreTerminal();
// One key from a terminal in key mode: 1 = a key, 0 = end of input (or a
// hung-up terminal), -1 = error (errno), -2 = Ctrl-Break (BreakIs::kBreak).
// Key mode keeps ISIG, so a Ctrl-C typed reaches the process as SIGINT; a
// read that does not look for Ctrl-C (07h, INT 16h) gets it as the key it
// is, 03h, and the break is taken: DOS issues INT 23h only for the services
// that look. kHeld (the operator's prompt) reads on and leaves the break
// for a later service.
constexpr uint8_t kCtrlCKey = 0x03;
enum class BreakIs : uint8_t { kBreak, kKey, kHeld };
int ReadKey(int fd, uint8_t* key, BreakIs on_break);
// Where to echo for a terminal read through fd (fd itself, or the terminal
// opened for writing when fd is read-only; then *opened is set).
int EchoFd(int fd, bool* opened);
void WriteAll(int fd, const char* text, size_t len);

}  // namespace hostdos::internal

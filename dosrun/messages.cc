// dosrun's message stream, apart from the C library's stderr stream.
#include "messages.h"

#include <fcntl.h>
#include <unistd.h>

namespace dosrun {
namespace {

std::FILE* g_messages = nullptr;
const char* g_program = "dosrun";

}  // namespace

std::FILE* Messages() {
  if (!g_messages) {
    int fd = fcntl(2, F_DUPFD_CLOEXEC, 3);
    g_messages = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!g_messages) {
      if (fd >= 0) close(fd);
      return stderr;
    }
    setvbuf(g_messages, nullptr, _IONBF, 0);
  }
  return g_messages;
}

void NameProgram(const char* program) { g_program = program; }

const char* ProgramName() { return g_program; }

void MuteLibraryStderr() {
  Messages();  // its own descriptor, before stderr goes
  // Never on 0, 1 or 2 (closed ones are the program's handles, closed).
  int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  if (high < 0) return;
  // glibc lets a program set stderr to a stream of its choice.
  if (std::FILE* null = fdopen(high, "w")) stderr = null;
  else close(high);
}

}  // namespace dosrun

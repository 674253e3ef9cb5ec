// dosrun's message stream, apart from the C library's stderr stream.
#include "messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dosrun {
namespace {

std::FILE* g_messages = nullptr;
std::FILE* g_trace = nullptr;
const char* g_program = "dosrun";

// A descriptor of fd's file above 2 (0, 1 and 2 are the program's handles,
// even when closed), close-on-exec; fd itself is closed. -1 on failure.
int AboveStandard(int fd) {
  if (fd < 0) return -1;
  int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return high;
}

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

std::FILE* TraceLines() { return g_trace ? g_trace : Messages(); }

bool OpenTraceFile(const char* path, const char** why) {
  int fd = AboveStandard(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  std::FILE* file = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!file) {
    *why = std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  setvbuf(file, nullptr, _IONBF, 0);
  g_trace = file;
  return true;
}

void NameProgram(const char* program) { g_program = program; }

const char* ProgramName() { return g_program; }

void MuteLibraryStderr() {
  Messages();  // its own descriptor, before stderr goes
  // Never on 0, 1 or 2 (closed ones are the program's handles, closed).
  int high = AboveStandard(open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (high < 0) return;
  // glibc lets a program set stderr to a stream of its choice.
  if (std::FILE* null = fdopen(high, "w")) stderr = null;
  else close(high);
}

}  // namespace dosrun

// Drives a started Machine into engine calls that fail (ranges of code to
// drop that end before they begin, which unicorn refuses): the line on
// stderr is the first failure's alone, and failed() holds from then on.
// Ends 1 when the machine failed, 0 when it did not. Run by tests/dosrun.
#include <cstdio>
#include <string>

#include "machine.h"
#include "messages.h"

int main() {
  dosrun::NameProgram("PROG.EXE");
  dosrun::Machine machine;
  std::string error;
  if (!machine.Init(dosrun::kDefaultMemoryMiB, &error) || !machine.StartEngine(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  machine.DropCode(0x1000, 0x2000);  // a good range: no failure
  if (machine.failed()) return 0;
  machine.DropCode(0x2000, 0x1000);
  machine.DropCode(0x3000, 0x1000);
  return machine.failed() ? 1 : 0;
}

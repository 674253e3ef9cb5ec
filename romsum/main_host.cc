// The native entry: --help or --version alone is answered the GNU way;
// otherwise the arguments are not looked at, and the program's exit code
// ends the process through the DOS service, as the real-mode start-up does.
#include "hostdos/about.h"
#include "romsum/platform.h"

extern "C" int ProgramMain();

namespace {

const char kHelp[] =
    "Usage: romsum\n"
    "  or:  romsum --help | --version\n"
    "Add up the 8,192 bytes of ROM at FE00:0000 (physical 000FE000h, read\n"
    "through /dev/mem, which needs root) and write the total as decimal digits\n"
    "to qd271.txt in the current directory. It prints nothing, and any other\n"
    "arguments are ignored.\n"
    "\n"
    "Exit status: 0 the file was written; 1 a file step failed, or there is no\n"
    "ROM window to read (no /dev/mem, as on most virtual machines: try\n"
    "dosrun --rom FILE ROMSUM.EXE, which sums a saved window).\n";

}  // namespace

int main(int argc, char** argv) {
  int answered = hostdos::about::AnswerAlone(argc, argv, "romsum", kHelp);
  if (answered >= 0) return answered;
  EndProcess(uint8_t(ProgramMain()));
}

// The native entry of check: --help or --version alone is answered the GNU
// way; otherwise the arguments are not looked at, as on DOS.
#include "hostdos/about.h"

extern "C" void ProgramMain();

namespace {

const char kHelp[] =
    "Usage: check\n"
    "  or:  check --help | --version\n"
    "Create or empty CHECK.VAL in the current directory and write to it the\n"
    "starting cluster of TALMIR.EXE, found there with the DOS FCB search; when\n"
    "TALMIR.EXE is missing, print a report and wait for RETURN. Any other\n"
    "arguments are ignored.\n"
    "\n"
    "Exit status: 0 done; a DOS error number when a file or console step\n"
    "failed (\"Runtime error NNN at SSSS:OOOO.\"); 150 + code for a critical\n"
    "device error (150: a write-protected disk); 255 Ctrl-C.\n";

}  // namespace

int main(int argc, char** argv) {
  int answered = hostdos::about::AnswerAlone(argc, argv, "check", kHelp);
  if (answered >= 0) return answered;
  ProgramMain();
  return 0;
}

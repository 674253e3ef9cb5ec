// The native entry: arguments are not looked at; the program's exit code
// ends the process through the DOS service, as the real-mode start-up does.
#include "romsum/platform.h"

extern "C" int ProgramMain();

int main() { EndProcess(uint8_t(ProgramMain())); }

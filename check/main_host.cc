// Runs ProgramMain as a native process; it leaves through EndProgram or StopWithError, never
// returning here.
extern "C" void ProgramMain();

int main() {
  ProgramMain();
  return 0;
}

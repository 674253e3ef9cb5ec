// The native entry: arguments are not looked at; the program ends the
// process itself.
extern "C" int ProgramMain();

int main() { return ProgramMain(); }

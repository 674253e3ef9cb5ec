// dosrun's own messages, and the CPU emulator's kept off the screen.
#pragma once

#include <cstdio>

namespace dosrun {

// The stream for every message of dosrun's own: standard error (fd 2),
// unbuffered, through a stream that is dosrun's alone.
std::FILE* Messages();

// Where the --trace lines go: Messages(), or the file that OpenTraceFile
// made, so that they do not mix with the program's own standard error.
std::FILE* TraceLines();

// --trace=FILE: FILE (a host path) is created or emptied, and written
// unbuffered, on a descriptor above 2 that no program handle is; on
// failure false, with the reason (strerror's words) in *why.
bool OpenTraceFile(const char* path, const char** why);

// The program file as the command line names it: the subject of the
// messages about the run as a whole ("dosrun: PROG.EXE: ..."), also of those
// written where nothing else knows it.
void NameProgram(const char* program);
const char* ProgramName();

// From now on the C library's stderr stream, which the CPU emulator library
// prints to (its "tcg fatal error" before it aborts, its text before it
// exits), writes nowhere; dosrun says what happened in words of its own.
void MuteLibraryStderr();

}  // namespace dosrun

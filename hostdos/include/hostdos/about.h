// What the host programs (check, romsum, dosrun) say about themselves, the
// GNU way: the --version text and the closing lines of --help.
//
// The build gives the sources that include this the package's version and
// the installed documentation's directory (dosutils_about in CMakeLists.txt).
#pragma once

#include <cstdio>
#include <cstring>

#if !defined(DOSUTILS_VERSION) || !defined(DOSUTILS_DOCDIR)
#error "built without DOSUTILS_VERSION and DOSUTILS_DOCDIR (dosutils_about)"
#endif

namespace hostdos::about {

// LICENSE's copyright line, as --version shows it.
inline constexpr char kCopyright[] = "Copyright (C) 2026 the dosutils authors";

// The licence of the native programs, check and romsum.
inline constexpr char kMitLicence[] =
    "License MIT (Expat): see " DOSUTILS_DOCDIR "/LICENSE.\n";

// The last lines of every --help: the manual page, and where to report bugs.
inline void PrintHelpEnd(const char* program) {
  std::printf("Full documentation: man %s\n"
              "Report bugs: see \"Reporting bugs\" in " DOSUTILS_DOCDIR "/README.md\n",
              program);
}

// --version: "PROGRAM (dosutils) VERSION", the copyright, `licence` (its
// own lines), and the free-software and NO WARRANTY sentences.
inline void PrintVersion(const char* program, const char* licence) {
  std::printf("%s (dosutils) %s\n%s.\n%s", program, DOSUTILS_VERSION, kCopyright, licence);
  std::fputs("This is free software: you are free to change and redistribute it.\n"
             "There is NO WARRANTY, to the extent permitted by law.\n",
             stdout);
}

// For check and romsum, which otherwise look at no argument: --help or
// --version as the only argument is answered on standard output, and the
// exit code returned (0, or 1 when standard output failed); for anything
// else -1, and the program runs as it always has.
inline int AnswerAlone(int argc, char** argv, const char* program, const char* help) {
  if (argc != 2) return -1;
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(help, stdout);
    PrintHelpEnd(program);
  } else if (std::strcmp(argv[1], "--version") == 0) {
    PrintVersion(program, kMitLicence);
  } else {
    return -1;
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace hostdos::about

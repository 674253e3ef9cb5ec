// The command line of dosrun, the GNU way (getopt_long), and --help and
// --version.
#include "options.h"

#include <getopt.h>

#include <cstdlib>
#include <cstring>

#include "hostdos/dos.h"

// The option parser stays apart from the CPU emulator: cpu.h names a Cpu
// without the engine's headers, and this says so when one comes back in.
#ifdef UNICORN_ENGINE_H
#error "the option parser includes unicorn's headers"
#endif

namespace dosrun {

// What --help prints: one screen (24 lines), one line per option; dosrun(1)
// has the rest. Its first line is dosrun(1)'s SYNOPSIS; the lines that name
// the page and where to report bugs follow (hostdos/about.h).
const char kUsage[] =
    "Usage: dosrun [OPTION]... [--] PROGRAM [ARG]...\n"
    "Run the DOS program PROGRAM (MZ or COM, real mode or DPMI) on an emulated PC,\n"
    "drive C: the current directory. The ARGs form its command tail.\n"
    "\n"
    "  -h, --help               print this help and exit\n"
    "  -V, --version            print the version and the licence and exit\n"
    "      --disk IMAGE         drive C: is the FAT12/FAT16 IMAGE, C:\\X.EXE on it\n"
    "      --drive L:PATH[:ro]  L: is the directory or FAT image PATH, :ro protected\n"
    "      --write-protect      every write or create on C: fails (00h)\n"
    "      --env NAME[=VALUE]   NAME in the environment (the host's value without =)\n"
    "      --critical SVC=CODE  SVC meets critical error CODE (hex; may be repeated)\n"
    "      --rom FILE           the 8,192 bytes at FE00:0000 (else /dev/mem)\n"
    "      --cpu 8086|286       PUSHF stores FLAGS as that processor does\n"
    "      --memory MB          MB MiB of RAM, extended from 1 MiB on (1-3072; 16)\n"
    "      --check-vectors      at exit, report each vector left changed\n"
    "      --count-instructions at exit, print how many instructions ran\n"
    "      --trace[=FILE]       a line per DOS, BIOS or XMS call, to stderr or FILE\n"
    "      --break-at SVC       Ctrl-C just before the first call of SVC (hex)\n"
    "Exit status: the program's own, or\n"
    "  124  a vector left changed        125  a machine fault\n"
    "  126  a program it cannot load     127  a missing program\n"
    "  2    bad options, --rom, --disk, --drive, --memory or --trace FILE\n";

// What --version prints after the version and the copyright: the licence
// of the binary as distributed, as debian/copyright gives it.
const char kLicence[] =
    "License GPLv2: GNU GPL version 2 <https://gnu.org/licenses/gpl-2.0.html>,\n"
    "as it links unicorn statically; dosutils' own sources are MIT (Expat).\n";

namespace {

enum Id {
  kHelp = 'h',
  kShowVersion = 'V',
  kDisk = 256,
  kWriteProtect,
  kCritical,
  kRom,
  kCheckVectors,
  kCountInstructions,
  kTrace,
  kBreakAt,
  kCpu,
  kEnv,
  kDrive,
  kMemory,
};

const option kLong[] = {
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kShowVersion},
    {"disk", required_argument, nullptr, kDisk},
    {"write-protect", no_argument, nullptr, kWriteProtect},
    {"critical", required_argument, nullptr, kCritical},
    {"rom", required_argument, nullptr, kRom},
    {"check-vectors", no_argument, nullptr, kCheckVectors},
    {"count-instructions", no_argument, nullptr, kCountInstructions},
    {"trace", optional_argument, nullptr, kTrace},
    {"break-at", required_argument, nullptr, kBreakAt},
    {"cpu", required_argument, nullptr, kCpu},
    {"env", required_argument, nullptr, kEnv},
    {"drive", required_argument, nullptr, kDrive},
    {"memory", required_argument, nullptr, kMemory},
    {nullptr, 0, nullptr, 0},
};

std::string NameOf(int id) {
  for (const option* o = kLong; o->name; ++o)
    if (o->val == id) return std::string("--") + o->name;
  return "-" + std::string(1, char(id));
}

// What a value names, for the messages: "--disk IMAGE".
const char* ValueName(int id) {
  switch (id) {
    case kDisk: return "an IMAGE";
    case kCritical: return "SERVICE=CODE in hex, e.g. 11h=02h";
    case kRom: return "a FILE";
    case kBreakAt: return "a SERVICE in hex, e.g. 3Fh";
    case kCpu: return "8086 or 286";
    case kEnv: return "NAME=VALUE or NAME";
    case kDrive: return "L:PATH, a drive letter, a colon and a directory or an image";
    case kMemory: return "a size in MiB from 1 to 3072 (the default 16)";
    default: return "a value";
  }
}

// Hex byte with an optional h suffix: "11h", "2", "0Ch".
bool ParseHexByte(const std::string& text, uint8_t* value) {
  std::string digits = text;
  if (!digits.empty() && (digits.back() == 'h' || digits.back() == 'H')) digits.pop_back();
  if (digits.empty() || digits.size() > 2) return false;
  unsigned v = 0;
  for (char c : digits) {
    v *= 16;
    if (c >= '0' && c <= '9') v += c - '0';
    else if (c >= 'a' && c <= 'f') v += c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v += c - 'A' + 10;
    else return false;
  }
  *value = uint8_t(v);
  return true;
}

bool ParseCritical(const std::string& text, Options* options) {
  size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  uint8_t service, code;
  if (!ParseHexByte(text.substr(0, eq), &service) ||
      !ParseHexByte(text.substr(eq + 1), &code))
    return false;
  options->critical[service] = code;
  return true;
}

// --env NAME=VALUE as given, --env NAME with the host's value: "NAME=VALUE"
// for the environment (environment.h makes the block).
bool TakeVariable(const std::string& value, Options* options, std::string* error) {
  const size_t eq = value.find('=');
  if (eq == 0 || value.empty()) {
    *error = (value.empty() ? "--env" : "--env " + value) + ": needs a NAME, not an empty one";
    return false;
  }
  if (eq != std::string::npos) {
    options->env.push_back(value);
    return true;
  }
  const char* host = std::getenv(value.c_str());
  if (!host) {
    *error = "--env " + value + ": not set in dosrun's environment, so there is no value to take";
    return false;
  }
  options->env.push_back(value + "=" + host);
  return true;
}

// --drive L:PATH or L:PATH:ro. C: is the current directory or --disk's
// image, and each letter is given once.
bool TakeDrive(const std::string& value, Options* options, std::string* error) {
  const std::string subject = "--drive " + value;
  const int letter = hostdos::DriveInName(value.c_str());
  std::string path = value.size() > 2 ? value.substr(2) : "";
  if (letter < 0 || letter == hostdos::kNotADrive || path.empty()) {
    *error = subject + ": expected " + ValueName(kDrive);
    return false;
  }
  if (letter == hostdos::kDriveC) {
    *error = subject + ": C: is the current directory, or --disk's IMAGE";
    return false;
  }
  const uint8_t number = uint8_t(letter);
  const char upper = char('A' + letter);
  for (const DriveOption& d : options->drives)
    if (d.number == number) {
      *error = subject + ": " + std::string(1, upper) + ": is given twice (" + d.path +
               ", then " + path + ")";
      return false;
    }
  const bool read_only = path.size() > 3 && path.compare(path.size() - 3, 3, ":ro") == 0;
  if (read_only) path.resize(path.size() - 3);
  options->drives.push_back({number, path, read_only});
  return true;
}

// One value of an option that takes it once: a second one is an error, so
// that "--disk A.IMG --disk B.IMG" cannot quietly run on B.
bool Once(const std::string& name, const std::string& value, std::string* field,
          std::string* error) {
  if (!field->empty()) {
    *error = name + ": given twice (" + *field + ", then " + value + "); it takes one";
    return false;
  }
  *field = value;
  return true;
}

static_assert(kMinMemoryMiB == 1 && kMaxMemoryMiB == 3072 && kDefaultMemoryMiB == 16,
              "--help and --memory's message give the range and the default");

// --memory's MB: decimal digits, kMinMemoryMiB to kMaxMemoryMiB.
bool ParseMemory(const std::string& text, uint32_t* mib) {
  if (text.empty() || text.size() > 4) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint32_t(c - '0');
  }
  if (v < kMinMemoryMiB || v > kMaxMemoryMiB) return false;
  *mib = v;
  return true;
}

// Option `id` with its value (optarg). The options seen so far are in
// options, and `seen` holds the values given to --cpu, --break-at and
// --memory.
bool Take(int id, const std::string& value, Options* options, std::string seen[3],
          std::string* error) {
  const std::string name = NameOf(id);
  const std::string subject = value.empty() ? name : name + " " + value;
  uint8_t service;
  switch (id) {
    case kDisk:
    case kRom:
      if (value.empty()) {
        *error = name + ": needs " + ValueName(id) + ", not an empty name";
        return false;
      }
      return Once(name, value, id == kDisk ? &options->disk : &options->rom, error);
    case kWriteProtect: options->write_protect = true; return true;
    case kEnv: return TakeVariable(value, options, error);
    case kDrive: return TakeDrive(value, options, error);
    case kCheckVectors: options->check_vectors = true; return true;
    case kCountInstructions: options->count_instructions = true; return true;
    case kTrace:
      options->trace = true;
      // getopt_long's optarg tells "--trace" (none) from "--trace=" (empty).
      if (optarg == nullptr) return true;
      if (value.empty()) {
        *error = name + ": needs a FILE after the =, not an empty name";
        return false;
      }
      return Once(name, value, &options->trace_file, error);
    case kCritical:
      if (ParseCritical(value, options)) return true;
      *error = subject + ": expected " + ValueName(id);
      return false;
    case kBreakAt:
      if (!Once(name, value, &seen[0], error)) return false;
      if (!ParseHexByte(value, &service)) {
        *error = subject + ": expected " + ValueName(id);
        return false;
      }
      options->break_at = service;
      return true;
    case kCpu:
      if (!Once(name, value, &seen[1], error)) return false;
      if (value != "8086" && value != "286") {
        *error = subject + ": expected " + ValueName(id);
        return false;
      }
      options->cpu = value == "8086" ? Cpu::k8086 : Cpu::k286;
      return true;
    case kMemory:
      if (!Once(name, value, &seen[2], error)) return false;
      if (!ParseMemory(value, &options->memory_mib)) {
        *error = subject + ": expected " + ValueName(id);
        return false;
      }
      return true;
  }
  return false;
}

// What getopt_long refused, in words: the argument it was reading, `arg`,
// is a long option (optopt: its Id, or 0 when unknown or ambiguous), or
// else the short option optopt in it is unknown.
std::string Refused(int got, const std::string& arg) {
  if (arg.compare(0, 2, "--") != 0) return "-" + std::string(1, char(optopt)) + ": unknown option";
  const std::string name = arg.substr(0, arg.find('='));
  if (got == ':') return NameOf(optopt) + ": needs " + ValueName(optopt);
  if (optopt != 0) return NameOf(optopt) + ": takes no value";
  std::string matches;
  int count = 0;
  for (const option* o = kLong; o->name; ++o) {
    if (std::strncmp(o->name, name.c_str() + 2, name.size() - 2) != 0) continue;
    matches += (count++ ? ", --" : "--") + std::string(o->name);
  }
  if (count > 1) return name + ": ambiguous, it could be " + matches;
  return name + ": unknown option";
}

}  // namespace

Parsed ParseOptions(int argc, char** argv, Options* options, std::string* error) {
  opterr = 0;  // the messages are dosrun's own, in one line
  std::string seen[3];
  // "+": the first word that is no option is PROGRAM, and what follows is
  // its own; ":": a missing value is told from an unknown option.
  // The word getopt_long reads is argv[optind] as it was before the call
  // (nothing is moved with "+"; a cluster of short options keeps optind).
  for (int at = optind, id; (id = getopt_long(argc, argv, "+:hV", kLong, nullptr)) != -1;
       at = optind) {
    if (id == kHelp) return Parsed::kHelp;
    if (id == kShowVersion) return Parsed::kVersion;
    if (id == '?' || id == ':') {
      *error = Refused(id, argv[at]) + " (see dosrun --help)";
      return Parsed::kError;
    }
    if (!Take(id, optarg ? optarg : "", options, seen, error)) return Parsed::kError;
  }
  if (optind >= argc) {
    *error = "no PROGRAM given (see dosrun --help)";
    return Parsed::kError;
  }
  options->program = argv[optind++];
  for (; optind < argc; ++optind) options->args.push_back(argv[optind]);
  return Parsed::kRun;
}

}  // namespace dosrun

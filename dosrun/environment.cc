// The environment block: the default variables, --env's, the program's name.
#include "environment.h"

#include "hostdos/dos_case.h"

namespace dosrun {

namespace {

// What every program finds before --env adds to it: the command interpreter
// (which a program that looks for it takes as a sign that it was started
// from a shell, not from CONFIG.SYS) and the search path, the root of C:.
const char* const kDefaults[] = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\"};

// SET NAME=VALUE on the strings so far.
void Set(std::vector<std::string>& strings, const std::string& var) {
  const size_t eq = var.find('=');
  // COMMAND.COM upper-cases a name on SET, as DOS upper-cases.
  const std::string name = hostdos::UpperText(var.substr(0, eq));
  const std::string value = eq == std::string::npos ? "" : var.substr(eq + 1);
  for (auto it = strings.begin(); it != strings.end(); ++it) {
    if (it->compare(0, name.size() + 1, name + "=") != 0) continue;
    if (value.empty()) {
      strings.erase(it);
    } else {
      *it = name + "=" + value;
    }
    return;
  }
  if (!value.empty()) strings.push_back(name + "=" + value);
}

}  // namespace

bool EnvironmentBlock(const std::vector<std::string>& vars, const std::string& program,
                      std::string* block, std::string* error) {
  std::vector<std::string> strings(std::begin(kDefaults), std::end(kDefaults));
  for (const std::string& var : vars) Set(strings, var);
  block->clear();
  for (const std::string& s : strings) {
    *block += s;
    *block += '\0';
  }
  *block += '\0';
  *block += std::string("\x01\x00", 2);  // one string follows: the program's name
  *block += program;
  *block += '\0';
  if (block->size() <= kMaxEnvironment) return true;
  *error = "--env: the environment of " + std::to_string(block->size()) +
           " bytes (its variables and the program's name) exceeds DOS's " +
           std::to_string(kMaxEnvironment);
  return false;
}

}  // namespace dosrun

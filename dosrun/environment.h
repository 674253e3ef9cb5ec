// The environment block a program gets: its variables, then its own name.
#pragma once

#include <string>
#include <vector>

namespace dosrun {

// DOS's limit on an environment block.
constexpr size_t kMaxEnvironment = 32 * 1024;

// The block as it lies in memory: COMSPEC=C:\COMMAND.COM, PATH=C:\ and then
// each of `vars` (NAME=VALUE, from --env) as COMMAND.COM's SET makes them:
// the name upper-cased, the value as given; a name given again takes the
// place of the one before, an empty value removes the name. Each string
// ends in 00h, one more 00h ends them, then the count of strings that
// follow (1) and `program`, the program's own name, with its 00h. false
// (*error the one line, without "dosrun: ") when the block exceeds
// kMaxEnvironment.
bool EnvironmentBlock(const std::vector<std::string>& vars, const std::string& program,
                      std::string* block, std::string* error);

}  // namespace dosrun

// The qeljpeg commands. Each returns the process exit status:
// 0 success, 1 decoding or I/O failure (or a refused stream), 2 usage error.
#ifndef QEL_TOOL_COMMANDS_H
#define QEL_TOOL_COMMANDS_H

#include <cstddef>
#include <string>
#include <vector>

#include "cli_args.h"

enum { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

struct Command {
    const char *name;
    const char *summary;
    const char *synopsis;    // what follows "usage: qeljpeg NAME "
    std::string description; // what the command does, before the option list
    std::vector<OptionSpec> options;
    size_t min_positional;
    long max_positional; // < 0: any number
    int (*run)(const ParsedArgs &args);
};

const std::vector<Command> &all_commands();
const Command *find_command(const char *name);
// The full help text: synopsis, description, every option, exit statuses.
std::string command_usage(const Command &c);

#endif

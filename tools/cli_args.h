// Command-line parsing for qeljpeg, kept apart from the commands themselves.
#ifndef QEL_TOOL_CLI_ARGS_H
#define QEL_TOOL_CLI_ARGS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct OptionSpec {
    const char *name;       // canonical spelling, e.g. "--scale"
    const char *alias;      // short spelling or nullptr, e.g. "-o"
    const char *value_name; // e.g. "N" for an option that takes a value; nullptr for a flag
    const char *help;       // one line for the usage text
    bool takes_value() const { return value_name != nullptr; }
};

// "  -o, --output OUT  write the picture to OUT\n" for every option, aligned.
std::string option_list(const std::vector<OptionSpec> &options);

struct ParsedArgs {
    std::map<std::string, std::string> values; // canonical name -> value
    std::set<std::string> flags;               // canonical names of value-less options given
    std::vector<std::string> positionals;
    bool help = false;

    bool has(const std::string &name) const { return values.count(name) || flags.count(name); }
    const std::string *value(const std::string &name) const;
};

// Parses argv[0..argc-1] (the words after the command name). "--" ends the
// options; "--name=value" and "--name value" are both accepted. Returns false
// with a message in `error` on an unknown option, a missing value or a wrong
// number of positional arguments (max_positional < 0: no limit). "--help" /
// "-h" anywhere sets `help` and skips the positional count check.
bool parse_args(const std::vector<OptionSpec> &options, size_t min_positional, long max_positional,
                int argc, char **argv, ParsedArgs &out, std::string &error);

// Whole-string decimal integer in [lo, hi]; false otherwise.
bool parse_int(const std::string &text, long lo, long hi, long &out);

// Comma-separated integers in [lo, hi], 1..max_count of them.
bool parse_int_list(const std::string &text, long lo, long hi, size_t max_count, std::vector<long> &out);

#endif

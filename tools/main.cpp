// qeljpeg: command-line client of the decoder library.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli_args.h"
#include "commands.h"
#include "qeljpegdec.h"

// Turns a command line into one run of a command and its exit status. The command name in argv[1]
// is looked up in the command table, then the remaining arguments are parsed against that
// command's own option list and positional limits. Requested help goes to stdout with status 0,
// while usage errors print the reason and the help to stderr and return 2.
static void print_overview(FILE *to)
{
    std::fputs("usage: qeljpeg COMMAND [options] [FILE...]\ncommands:\n", to);
    for (const Command &c : all_commands())
        std::fprintf(to, "  %-8s %s\n", c.name, c.summary);
    std::fputs("Run 'qeljpeg COMMAND --help' for a command's options.\n"
               "Exit status: 0 success, 1 decoding or I/O failure (or a refused stream), 2 usage error.\n",
               to);
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        print_overview(stderr);
        return EXIT_USAGE;
    }
    const char *name = argv[1];
    if (!std::strcmp(name, "--help") || !std::strcmp(name, "-h") || !std::strcmp(name, "help")) {
        print_overview(stdout);
        return EXIT_OK;
    }
    const Command *cmd = find_command(name);
    if (!cmd) {
        std::fprintf(stderr, "qeljpeg: unknown command '%s'\n", name);
        print_overview(stderr);
        return EXIT_USAGE;
    }
    ParsedArgs args;
    std::string error;
    if (!parse_args(cmd->options, cmd->min_positional, cmd->max_positional, argc - 2, argv + 2, args, error)) {
        std::fprintf(stderr, "qeljpeg %s: %s\n", cmd->name, error.c_str());
        std::fputs(command_usage(*cmd).c_str(), stderr);
        return EXIT_USAGE;
    }
    if (args.help) {
        std::fputs(command_usage(*cmd).c_str(), stdout);
        return EXIT_OK;
    }
    // The decoder library is set up only once a command is certain to run, so the earlier returns
    // need no teardown. The status is held in rc so that teardown and the flush still happen
    // before returning.
    JPEG_Dec_Init();
    const int rc = cmd->run(args);
    JPEG_Dec_DeInit();
    std::fflush(stdout);
    return rc;
}

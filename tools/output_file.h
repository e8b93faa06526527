// Where a command's output goes: a named file or standard output ("-").
//
// A regular file is written to a temporary beside it and renamed into place
// only once complete, so a failed decode or write never leaves a partial file
// under the target's name (and leaves an existing file untouched). Devices
// and pipes named on the command line are written directly.
#ifndef QEL_TOOL_OUTPUT_FILE_H
#define QEL_TOOL_OUTPUT_FILE_H

#include <cstdio>
#include <string>

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile(); // removes a temporary that was never committed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Opens `path`, or standard output for "-". For standard output the
    // process's file descriptor 1 is pointed at standard error from then
    // on, so that messages (the library's included) cannot mix with the
    // data. False with a message in `why`.
    bool open(const std::string &path, std::string &why);
    FILE *get() const { return file_; }
    // "standard output" or the path.
    const std::string &name() const { return name_; }

    // Flushes and closes, then renames the temporary into place. False with
    // a message in `why` (the temporary is then removed).
    bool commit(std::string &why);

private:
    void discard();

    FILE *file_ = nullptr;
    std::string name_;
    std::string temp_path_; // empty: written in place
};

// "-" names standard output.
bool is_stdout_name(const std::string &path);
bool stdout_is_terminal();

#endif

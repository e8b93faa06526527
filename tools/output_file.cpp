/*
 * Writes a command's output so that a regular file appears under its name only when complete.
 * open() picks standard output, a special file written in place, or a temporary beside the target;
 * the caller writes through get() and ends with commit(), which closes and renames. Whatever is
 * not committed is cleaned up by discard(), also run by the destructor and by a new open(). An
 * empty temp_path_ means there is nothing to rename or remove.
 */
#include "output_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool is_stdout_name(const std::string &path) { return path == "-"; }

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

namespace {

// Creates a new file beside `path` (same directory, so that the rename
// stays within one file system). Returns its descriptor, or -1 with errno.
int create_temporary(const std::string &path, std::string &temp_path)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_path = path + ".tmp-" + std::to_string(static_cast<long>(getpid())) + "-" + std::to_string(attempt);
        // O_EXCL makes the call fail if the name exists, so another process's file is never
        // reused; only that failure leads to the next attempt number.
        const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// A path that does not exist gives false, so a new file goes through a temporary.
bool names_special_file(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

} // namespace

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard()
{
    if (file_ && file_ != stdout)
        std::fclose(file_);
    file_ = nullptr;
    if (!temp_path_.empty())
        ::unlink(temp_path_.c_str());
    temp_path_.clear();
}

bool OutputFile::open(const std::string &path, std::string &why)
{
    discard();
    if (is_stdout_name(path)) {
        name_ = "standard output";
        // Text already buffered must reach the real standard output before descriptor 1 is pointed
        // elsewhere.
        std::fflush(stdout);
        const int data_fd = ::dup(STDOUT_FILENO);
        if (data_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0 || !(file_ = ::fdopen(data_fd, "wb"))) {
            why = std::string("cannot use standard output: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    name_ = path;
    if (names_special_file(path)) {
        file_ = std::fopen(path.c_str(), "wb");
    } else {
        const int fd = create_temporary(path, temp_path_);
        if (fd >= 0 && !(file_ = ::fdopen(fd, "wb")))
            ::close(fd);
        // After a failed creation the last name tried may be somebody else's file; discard() must
        // not unlink it.
        if (!file_)
            temp_path_.clear();
    }
    if (!file_) {
        why = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool OutputFile::commit(std::string &why)
{
    FILE *f = file_;
    // Cleared before the close, so that discard() cannot close f a second time.
    file_ = nullptr;
    if (!f) {
        why = "no output open";
        return false;
    }
    const bool written = std::fflush(f) == 0 && std::ferror(f) == 0;
    // Saved because fclose() may overwrite errno.
    const int write_errno = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        why = "cannot write " + name_ + ": " + std::strerror(written ? errno : write_errno);
        why += temp_path_.empty() ? " (the output is incomplete)" : " (nothing written)";
        discard();
        return false;
    }
    if (!temp_path_.empty() && std::rename(temp_path_.c_str(), name_.c_str()) != 0) {
        why = "cannot replace " + name_ + ": " + std::strerror(errno) + " (nothing written)";
        discard();
        return false;
    }
    // The temporary now bears the target's name, so there is nothing left for discard() to remove.
    temp_path_.clear();
    return true;
}

#pragma once

// The processor logs every step to standard output; a benchmark's table must not drown in it.

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace BenchQuiet
{
/** Standard output goes to /dev/null while it lives. */
class StandardOutput
{
public:
    StandardOutput()
    {
        std::fflush (stdout);
        saved = ::dup (STDOUT_FILENO);
        const int devNull = ::open ("/dev/null", O_WRONLY);
        ::dup2 (devNull, STDOUT_FILENO);
        ::close (devNull);
    }

    ~StandardOutput()
    {
        std::fflush (stdout);
        ::dup2 (saved, STDOUT_FILENO);
        ::close (saved);
    }

    StandardOutput (const StandardOutput&) = delete;
    StandardOutput& operator= (const StandardOutput&) = delete;

private:
    int saved = -1;
};
} // namespace BenchQuiet

#pragma once

#include <cstdio>
#include <unistd.h>

/** Sends standard output to /dev/null for the object's lifetime: the processor logs its set-up there,
    which would break up a benchmark's report. */
class QuietStandardOutput
{
public:
    QuietStandardOutput()
    {
        std::fflush (stdout);
        saved = ::dup (STDOUT_FILENO);

        if (auto* null = std::fopen ("/dev/null", "w"))
        {
            ::dup2 (::fileno (null), STDOUT_FILENO);
            std::fclose (null);
        }
    }

    ~QuietStandardOutput()
    {
        std::fflush (stdout);
        ::dup2 (saved, STDOUT_FILENO);
        ::close (saved);
    }

private:
    int saved = -1;
};

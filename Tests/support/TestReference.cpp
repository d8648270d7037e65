/*
 * Loads comma-separated reference rows, running a Python script beforehand when the environment
 * asks for it, and computes a hash-based test signal from integers alone.
 */
#include "TestReference.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace TestReference
{
std::vector<Row> readRows (const std::string& fileName, const std::string& scriptName)
{
    const std::string path = std::string (KESMO_TEST_DATA_DIR) + "/" + fileName;
    static std::set<std::string> regenerated;

    // The insertion stands last, so a name is recorded only when regeneration is on, and its
    // result is true just for the first request.
    if (const char* regenerate = std::getenv ("KESMO_REGENERATE_REFERENCES");
        regenerate != nullptr && std::string (regenerate) == "1" && regenerated.insert (fileName).second)
    {
        const std::string python = std::ifstream ("/usr/bin/python3").good() ? "/usr/bin/python3" : "python3";
        const std::string command = python + " " + KESMO_TEST_SOURCE_DIR + "/reference/" + scriptName + " " + path;

        if (std::system (command.c_str()) != 0)
            throw std::runtime_error ("reference script failed: " + command);
    }

    std::vector<Row> rows;
    std::ifstream in (path);
    std::string line;

    while (std::getline (in, line))
    {
        Row row;
        std::stringstream stream (line);
        std::string field;

        while (std::getline (stream, field, ','))
            row.fields.push_back (field);

        // Blank lines have no fields and are dropped. A file that cannot be opened gives an empty
        // result, not an exception.
        if (! row.fields.empty())
            rows.push_back (std::move (row));
    }

    return rows;
}

double hashedSignal (int salt, int index)
{
    constexpr std::uint64_t mask = 0xFFFFFFFFu;
    // Masking after each multiplication gives 32-bit wraparound in 64-bit arithmetic.
    std::uint64_t h = ((std::uint64_t) index * 2654435761u + (std::uint64_t) (salt * 40503 + 12345)) & mask;

    for (int round = 0; round < 2; ++round)
    {
        h ^= h >> 16;
        h = (h * 0x45D9F3Bu) & mask;
    }

    h ^= h >> 16;
    // A double holds each quotient exactly: h = 0 gives -0.5 and h = 2^31 gives 0.
    return (double) h / 4294967296.0 - 0.5;
}
} // namespace TestReference

/*
 * Reads comma-separated reference rows as strings and picks them out by their leading fields. load
 * can first have a script rewrite the file, and throws rather than return no rows; select copies
 * the matches and may return none.
 */
#include "ReferenceData.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ReferenceData
{
std::vector<Row> load (const std::string& dataFile, const std::string& script)
{
    const std::string path = std::string (KESMO_TEST_DATA_DIR) + "/" + dataFile;

    if (const char* regenerate = std::getenv ("KESMO_REGENERATE_REFERENCES");
        regenerate != nullptr && std::string (regenerate) == "1")
    {
        const std::string python = std::ifstream ("/usr/bin/python3").good() ? "/usr/bin/python3" : "python3";
        const std::string command = python + " " + KESMO_TEST_SOURCE_DIR + "/reference/" + script + " " + path;

        // A failed script stops the load, so old rows are not mistaken for regenerated ones.
        if (std::system (command.c_str()) != 0)
            throw std::runtime_error ("could not regenerate " + path);
    }

    std::vector<Row> rows;
    std::ifstream in (path);
    std::string line;

    while (std::getline (in, line))
    {
        Row row;
        std::stringstream stream (line);
        std::string field;

        // "a,,b" gives three fields, the middle one empty; a trailing comma adds none.
        while (std::getline (stream, field, ','))
            row.fields.push_back (field);

        if (! row.fields.empty())
            rows.push_back (std::move (row));
    }

    // A file that cannot be opened also ends here, since its stream yields no lines.
    if (rows.empty())
        throw std::runtime_error ("no reference rows in " + path);

    return rows;
}

std::vector<Row> select (const std::vector<Row>& rows, const std::string& kind, const std::string& name)
{
    std::vector<Row> result;

    // The size check keeps text (1) from throwing on a one-field row.
    for (const auto& row : rows)
        if (row.text (0) == kind && (name.empty() || (row.fields.size() > 1 && row.text (1) == name)))
            result.push_back (row);

    return result;
}
} // namespace ReferenceData

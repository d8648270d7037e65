#pragma once

#include <string>
#include <vector>

/** Outside reference values written by the scripts under Tests/reference into Tests/data. */
namespace TestReference
{
/** One comma-separated row; field 0 names the kind of row. */
struct Row
{
    std::vector<std::string> fields;

    const std::string& text (size_t i) const { return fields.at (i); }
    double number (size_t i) const { return std::stod (fields.at (i)); }
    int integer (size_t i) const { return std::stoi (fields.at (i)); }
};

/** Reads Tests/data/<fileName>. With KESMO_REGENERATE_REFERENCES=1 in the environment the script
    Tests/reference/<scriptName> rewrites the file first (once per process); a failing script throws.
*/
std::vector<Row> readRows (const std::string& fileName, const std::string& scriptName);

/** The reference scripts' test signal: an integer hash of (salt, index) mapped exactly to
    [-0.5, 0.5), so both sides compute the same values without storing them.
*/
double hashedSignal (int salt, int index);
} // namespace TestReference

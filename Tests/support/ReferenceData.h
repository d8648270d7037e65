#pragma once

#include <string>
#include <vector>

/** Reference values written by the scripts under Tests/reference into small files under Tests/data. */
namespace ReferenceData
{
/** One comma-separated row; the first field names the kind of row. */
struct Row
{
    std::vector<std::string> fields;

    const std::string& text (size_t i) const { return fields.at (i); }
    double number (size_t i) const { return std::stod (fields.at (i)); }
};

/** Reads Tests/data/<dataFile>. With KESMO_REGENERATE_REFERENCES=1 in the environment the file is first
    rewritten by Tests/reference/<script> (which needs python3 with scipy).
*/
std::vector<Row> load (const std::string& dataFile, const std::string& script);

/** The rows whose first field is kind and, when given, whose second field is name. */
std::vector<Row> select (const std::vector<Row>& rows, const std::string& kind, const std::string& name = {});
} // namespace ReferenceData

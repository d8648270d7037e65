#pragma once

#include <cstddef>
#include <iterator>

/**
    Comparisons of large buffers (files read back, rendered audio) that report where they differ
    instead of printing them: a failed CHECK on two 10 MiB strings would otherwise spend minutes
    expanding both into the report.

        CHECK (actual.size() == expected.size());
        CHECK (TestCompare::firstDifference (actual, expected) == -1);
*/
namespace TestCompare
{
/** The index of the first element at which the two sequences differ, the length of the shorter one
    when it is a prefix of the other, or -1 when they are equal. Elements compare with ==. */
template <typename A, typename B>
long long firstDifference (const A& a, const B& b)
{
    const auto sizeA = (long long) std::size (a), sizeB = (long long) std::size (b);
    auto itA = std::begin (a);
    auto itB = std::begin (b);

    for (long long i = 0; i < sizeA && i < sizeB; ++i, ++itA, ++itB)
        if (! (*itA == *itB))
            return i;

    return sizeA == sizeB ? -1 : (sizeA < sizeB ? sizeA : sizeB);
}
} // namespace TestCompare

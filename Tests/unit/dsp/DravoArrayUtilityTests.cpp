// The library's array and number utilities: circular shifts, range fitting, the zero-crossing search
// and the prime table.

#include <catch2/catch.hpp>

#include <dravo/dravo.h>

#include <limits>
#include <vector>

namespace
{
constexpr double guard = -777.0; // written after every array

// Takes v by copy and appends one sentinel, so n values occupy n + 1 elements and a write past the
// end shows at index n. Wrapping the expected values too lets one == compare values and sentinel
// together.
std::vector<double> withGuard (std::vector<double> v)
{
    v.push_back (guard);
    return v;
}
} // namespace

TEST_CASE ("Circular shifts by whole and fractional amounts", "[dravo][arrays]")
{
    struct Case
    {
        bool fractional;
        double amount;
        std::vector<double> expected;
    };

    // The two functions turn in opposite directions: a whole shift of 1 moves values one place up,
    // an interpolated shift of 1 reads one place ahead. Amounts wrap at the length, so 5 acts as 1
    // and -6 as 2. A shift of 0.5 averages neighbours, the last with the first: (4 + 1) / 2 = 2.5.
    // For -1e-18, adding the length rounds to exactly 4.0, which must still act as no shift.
    const Case cases[] = {
        { false, 1, { 4, 1, 2, 3 } },     { false, -1, { 2, 3, 4, 1 } }, { false, 5, { 4, 1, 2, 3 } },
        { false, 4, { 1, 2, 3, 4 } },     { false, 8, { 1, 2, 3, 4 } },  { false, -6, { 3, 4, 1, 2 } },
        { false, 0, { 1, 2, 3, 4 } },     { true, 1, { 2, 3, 4, 1 } },   { true, 0.5, { 1.5, 2.5, 3.5, 2.5 } },
        { true, -1, { 4, 1, 2, 3 } },     { true, 9, { 2, 3, 4, 1 } },   { true, -1e300, { 1, 2, 3, 4 } },
        { true, -1e-18, { 1, 2, 3, 4 } },
    };

    for (const auto& c : cases)
    {
        auto v = withGuard ({ 1, 2, 3, 4 });

        if (c.fractional)
            Dravo::circularShiftInterpolated (v.data(), 4, c.amount);
        else
            Dravo::circularShift (v.data(), 4, (int) c.amount);

        INFO ((c.fractional ? "interpolated by " : "whole by ") << c.amount);
        CHECK (std::vector<double> (v.begin(), v.begin() + 4) == c.expected);
        CHECK (v[4] == guard);
    }

    SECTION ("extreme and invalid arguments leave the array alone")
    {
        auto v = withGuard ({ 1, 2, 3, 4 });
        // The smallest int is -2^31, a multiple of 4, so an unchanged array is the right result.
        // Negating this amount would overflow.
        Dravo::circularShift (v.data(), 4, std::numeric_limits<int>::min());
        CHECK (v == withGuard ({ 1, 2, 3, 4 }));
        Dravo::circularShiftInterpolated (v.data(), 4, std::numeric_limits<double>::quiet_NaN());
        Dravo::circularShiftInterpolated (v.data(), 4, std::numeric_limits<double>::infinity());
        Dravo::circularShift (v.data(), 0, 1);
        Dravo::circularShift (v.data(), -4, 1);
        Dravo::circularShiftInterpolated (v.data(), 0, 0.5);
        Dravo::addCircularShiftedCopy (v.data(), -1, 0.5, 1.0);
        Dravo::fitIntoRange (v.data(), 0, -1.0, 1.0);
        CHECK (v == withGuard ({ 1, 2, 3, 4 }));
    }

    SECTION ("adding a shifted copy")
    {
        auto v = withGuard ({ 1, 2, 3, 4 });
        // Each element gains half of the one after it, from 1 + 0.5 * 2 = 2 to 4 + 0.5 * 1 = 4.5.
        // The last sum needs the original first value; the updated 2 would give 5.
        Dravo::addCircularShiftedCopy (v.data(), 4, 1.0, 0.5);
        CHECK (v == withGuard ({ 2, 3.5, 5, 4.5 }));

        std::vector<float> f { 1.0f, 0.0f, 0.0f, 0.0f, guard };
        Dravo::addCircularShiftedCopy (f.data(), 4, 0.5, -1.0);
        CHECK (f == std::vector<float> { 0.5f, 0.0f, 0.0f, -0.5f, guard });
    }
}

TEST_CASE ("Fitting into a range", "[dravo][arrays]")
{
    auto v = withGuard ({ 0, 5, 10 });
    Dravo::fitIntoRange (v.data(), 3, -1.0, 1.0);
    CHECK (v == withGuard ({ -1, 0, 1 }));

    // The span of a constant array is 0, so scaling by it would divide by zero.
    auto constant = withGuard ({ 3, 3, 3 });
    Dravo::fitIntoRange (constant.data(), 3, -1.0, 1.0);
    CHECK (constant == withGuard ({ 3, 3, 3 }));

    // The first bound receives the smallest value even when it is the larger bound: -2 becomes 10,
    // 2 becomes 0 and 0 becomes 5.
    auto reversed = withGuard ({ 2, -2, 0 });
    Dravo::fitIntoRange (reversed.data(), 3, 10.0, 0.0);
    CHECK (reversed == withGuard ({ 0, 10, 5 }));
}

TEST_CASE ("The nearest upward zero crossing", "[dravo][arrays]")
{
    //                      0      1     2     3     4      5     6     7     8     9
    const float x[] = { -1.0f, 1.0f, 2.0f, 1.0f, -1.0f, -3.0f, 1.0f, 2.0f, 1.0f, -1.0f };
    const float none[] = { 1.0f, 2.0f, 3.0f, 2.0f, 1.0f, 0.5f };
    const double notANumber = std::numeric_limits<double>::quiet_NaN();

    struct Case
    {
        const float* data;
        int size;
        double position, expected;
    };

    // Distance is counted to the sample before the rise, while the result is the interpolated
    // crossing: from -3 to 1 that is 5 + 3 / 4 = 5.75. Positions far outside the array come back
    // unchanged.
    const Case cases[] = {
        { x, 10, 5.4, 5.75 },  // between 5 and 6: the crossing itself
        { x, 10, 3.0, 5.75 },  // forward 2 to index 5 against 3 back to index 0
        { x, 10, 2.5, 0.5 },   // a tie (2.5 each way) goes backward
        { x, 10, 3.6, 5.75 },  // forward 1.4 against 3.6 back
        { x, 10, 7.2, 5.75 },  // nothing ahead
        { x, 10, 0.5, 0.5 },   // lo - 1 negative
        { x, 10, 8.5, 8.5 },   // hi + 1 at the end
        { none, 6, 2.5, 2.5 }, // no crossing
        { x, 10, 1e300, 1e300 }, { x, 10, -1e300, -1e300 },
    };

    for (const auto& c : cases)
    {
        INFO ("position " << c.position);
        CHECK (Dravo::findNearestUpwardZeroCrossing (c.data, c.size, c.position) == Approx (c.expected));
    }

    // NaN equals nothing, Approx included, so this case cannot sit in the table.
    CHECK (std::isnan (Dravo::findNearestUpwardZeroCrossing (x, 10, notANumber)));
}

TEST_CASE ("The prime table and its searches", "[dravo][primes]")
{
    SECTION ("the table equals a sieve, and isPrime agrees with it beyond the table")
    {
        // The sieve must reach past the last table entry, 104729: std::equal below takes its
        // length from the table and would otherwise read beyond primes.
        constexpr int limit = 120000;
        std::vector<bool> composite (limit, false);
        std::vector<int> primes;

        for (int n = 2; n < limit; ++n)
        {
            if (composite[(size_t) n])
                continue;

            primes.push_back (n);

            // Smaller multiples of n have a smaller prime factor and are already marked. The
            // product needs long long, as n * n leaves the int range from n = 46341 on.
            for (long long m = (long long) n * n; m < limit; m += n)
                composite[(size_t) m] = true;
        }

        REQUIRE (std::equal (
            Dravo::PrimeNumbers::primeArray.begin(), Dravo::PrimeNumbers::primeArray.end(), primes.begin()));

        for (int n = -5; n < limit; ++n)
            if (Dravo::PrimeNumbers::isPrime (n) != (n >= 2 && ! composite[(size_t) n]))
                FAIL ("isPrime (" << n << ")");

        CHECK (Dravo::PrimeNumbers::isPrime (2147483647));
        CHECK (! Dravo::PrimeNumbers::isPrime (2147483646));
        CHECK (! Dravo::PrimeNumbers::isPrime (std::numeric_limits<int>::min()));
    }

    SECTION ("searches")
    {
        struct Case
        {
            int n, lowerIndex, lower, closest;
        };

        // Below the first prime the index is -1, yet the prime returned is 2; above the last entry
        // the searches stay at index 9999. A tie goes to the lower prime: 9 is 2 away from both 7
        // and 11. For 104728 the lower prime is 5 away and the next one 1, so the two results
        // differ.
        const Case cases[] = {
            { 1000, 167, 997, 997 },
            { 1389, 220, 1381, 1381 },
            { 9, 3, 7, 7 },
            { 48611, 4999, 48611, 48611 },
            { 1, -1, 2, 2 },
            { -100, -1, 2, 2 },
            { 2, 0, 2, 2 },
            { 104729, 9999, 104729, 104729 },
            { 104728, 9998, 104723, 104729 },
            { 200000, 9999, 104729, 104729 },
            { std::numeric_limits<int>::max(), 9999, 104729, 104729 },
        };

        for (const auto& c : cases)
        {
            INFO ("n = " << c.n);
            CHECK (Dravo::PrimeNumbers::findClosestLowerPrimeIndex (c.n) == c.lowerIndex);
            CHECK (Dravo::PrimeNumbers::findClosestLowerPrime (c.n) == c.lower);
            CHECK (Dravo::PrimeNumbers::findClosestPrime (c.n) == c.closest);
        }

        CHECK (Dravo::PrimeNumbers::isPrime (104729));
        CHECK (Dravo::PrimeNumbers::isPrime (104743));
    }
}

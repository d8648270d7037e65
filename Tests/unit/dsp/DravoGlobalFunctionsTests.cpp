// The library's global helpers beyond what its own check case fixes: level conversions away from
// the exact points, the floors, ties and empty arrays, and integer tests on negative and large
// numbers.

#include <catch2/catch.hpp>

#include <dravo/dravo.h>

#include <cmath>
#include <limits>

// Pins down the free numeric helpers of the library by calling them with literal arguments and
// comparing the results with worked-out values. The helpers are called without any object, so the
// cases share no state and can run in any order. The level conversions are tested in both
// directions from one table, and the edge inputs (NaN, infinity, lengths of zero or less, the
// integer limits) are there to fix what comes back when no ordinary answer exists.
TEST_CASE ("Level conversions follow 20 log10 with a floor at -200 dB", "[dravo][global]")
{
    struct Case
    {
        double linear, dB;
    };

    const Case cases[] = { { 10.0, 20.0 }, { 0.1, -20.0 }, { 2.0, 6.020599913279624 }, { 1.0e-6, -120.0 } };

    for (const auto& c : cases)
    {
        INFO (c.linear << " / " << c.dB << " dB");
        CHECK (Dravo::linToDb (c.linear) == Approx (c.dB).epsilon (1e-12));
        CHECK (Dravo::dBToLin (c.dB) == Approx (c.linear).epsilon (1e-12));
    }

    const double nan = std::numeric_limits<double>::quiet_NaN();

    for (double x : { 1.0e-12, -1.0, 0.0, nan })
        CHECK (Dravo::linToDb (x) == -200.0);

    // By the formula this input is about -239.9 dB, so the bound accepts that value as well as the
    // -200 floor.
    CHECK (Dravo::linToDb (1.01e-12) > -240.0);

    for (double d : { -200.0, -1000.0, -std::numeric_limits<double>::infinity(), nan })
        CHECK (Dravo::dBToLin (d) == 0.0);

    CHECK (Dravo::dBToLin (-199.0) > 0.0);
}

TEST_CASE ("The linear range map maps reversed and offset ranges", "[dravo][global]")
{
    // A quarter of the way from 100 to -100 is 100 - 0.25 * 200 = 50.
    CHECK (Dravo::linToLin (0.25, 0.0, 1.0, 100.0, -100.0) == 50.0);
    CHECK (Dravo::linToLin (15.0, 10.0, 20.0, 0.0, 1.0) == 0.5);
    CHECK (Dravo::linToLin (30.0, 10.0, 20.0, 0.0, 1.0) == 2.0); // no limiting
}

TEST_CASE ("Array extremes take the first of equal elements and pass NaN over", "[dravo][global]")
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tied[] = { 1.0, 3.0, 3.0, -2.0, -2.0 };
    const double withNaN[] = { nan, 4.0, nan, -1.0 };
    const double onlyNaN[] = { nan, nan };
    const int integers[] = { 7, -3, 9, 9 };

    CHECK (Dravo::arrayMaxIndex (tied, 5) == 1);
    CHECK (Dravo::arrayMinIndex (tied, 5) == 3);
    CHECK (Dravo::arrayMaxIndex (tied, 1) == 0); // only the first `length` elements count
    // Comparisons with NaN are false, so a search that took element 0 as its first best would
    // never leave it.
    CHECK (Dravo::arrayMaxIndex (withNaN, 4) == 1);
    CHECK (Dravo::arrayMinIndex (withNaN, 4) == 3);
    CHECK (Dravo::arrayMaxIndex (onlyNaN, 2) == -1);
    CHECK (Dravo::arrayMaxIndex (tied, 0) == -1);
    CHECK (Dravo::arrayMinIndex (tied, -4) == -1);
    CHECK (Dravo::arrayMaxIndex (integers, 4) == 2);
    CHECK (Dravo::arrayMinIndex (integers, 4) == 1);
}

TEST_CASE ("Parity and powers of two over the whole integer range", "[dravo][global]")
{
    CHECK (Dravo::isEven (-4));
    CHECK (Dravo::isOdd (-3));
    CHECK (Dravo::isEven (std::numeric_limits<int>::min()));
    CHECK (Dravo::isOdd (std::numeric_limits<int>::max()));

    CHECK (Dravo::isPowerOfTwo (1 << 30));
    CHECK (Dravo::isPowerOfTwo (1LL << 62));
    CHECK_FALSE (Dravo::isPowerOfTwo ((1 << 30) + 1));
    CHECK_FALSE (Dravo::isPowerOfTwo (-2));
    // The smallest int has a single bit set, so a pure bit test would accept it; the sign has to
    // be checked too.
    CHECK_FALSE (Dravo::isPowerOfTwo (std::numeric_limits<int>::min()));
    CHECK_FALSE (Dravo::isPowerOfTwo (6));
}

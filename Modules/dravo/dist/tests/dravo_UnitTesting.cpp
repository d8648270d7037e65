// The library's own check case, run by a program's built-in check runner (Catch2). The framework's
// implementation is the program's.
#include <catch2/catch.hpp>

#include <dravo/dravo.h>

#include "dravo_UnitTesting.h"

namespace Dravo
{
namespace
{
// The assertions keep their expressions as the report prints them: no formatting inside them.
// clang-format off
void globalFunctionsCase()
{
    const float arrayF[] = { 0.25f, -1.0f, 0.5f, 2.0f };
    const double arrayD[] = { 0.5, -3.0, 1.0, -2.5 };

    REQUIRE(linToDb(1.0) == 0.0);
    REQUIRE(linToDb(0.0) == -200.0);
    REQUIRE(dBToLin(0.0) == 1.0);
    REQUIRE(dBToLin(-200.0) == 0.0);
    REQUIRE(dBToLin(-200.0) == 0.0);
    REQUIRE(arrayMaxIndex(arrayF, 4) == 3);
    REQUIRE(arrayMinIndex(arrayD, 4) == 1);
    REQUIRE(isEven(2) == true);
    REQUIRE(isEven(3) == false);
    REQUIRE(isOdd(2) == false);
    REQUIRE(isOdd(3) == true);
    REQUIRE(isPowerOfTwo(0) == false);
    REQUIRE(isPowerOfTwo(1) == true);
    REQUIRE(isPowerOfTwo(2) == true);
    REQUIRE(isPowerOfTwo(4) == true);
    REQUIRE(isPowerOfTwo(5) == false);
    REQUIRE(linToLin(0.0, 0.0, 1.0, -100.0, 100.0) == -100.0);
    REQUIRE(linToLin(1.0, 0.0, 1.0, -100.0, 100.0) == 100.0);
    REQUIRE(linToLin(0.5, 0.0, 1.0, -100.0, 100.0) == 0.0);
}
// clang-format on

const Catch::AutoReg
    globalFunctionsRegistration (Catch::makeTestInvoker (globalFunctionsCase),
                                 Catch::SourceLineInfo ("../../Modules/dravo/dist/tests/dravo_UnitTesting", 18),
                                 Catch::StringRef(),
                                 Catch::NameAndTags ("Dravo Functions and Classes testing", "[GlobalFunctions]"));
} // namespace

void UnitTesting::registerLibraryCases() noexcept {}
} // namespace Dravo

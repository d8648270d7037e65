// The expression evaluator: its variables, its nine functions, the grammar and hostile formulas.
#include <catch2/catch.hpp>

#include <juce_core/juce_core.h>
#include <dravo/dravo.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <dlfcn.h>
#include <locale.h>

namespace
{
// Parses and computes a formula in an evaluator of its own, so it sees only the built-in names,
// and a variable changed in one call cannot leak into the next. A formula that fails to parse ends
// the test.
double evaluate (const juce::String& text)
{
    Dravo::ExpressionEvaluator evaluator;
    INFO (text);
    REQUIRE (evaluator.setExpressionString (text));
    return evaluator.evaluateExpression();
}

// Only reports whether the text parses and makes no check itself, so it suits formulas that are
// expected to be refused.
bool parses (const juce::String& text)
{
    Dravo::ExpressionEvaluator evaluator;
    return evaluator.setExpressionString (text);
}

constexpr double pi = 3.141592653589793;

// Read by the newlocale replacement below. It is atomic because that function serves the whole
// process and may be called from another thread.
std::atomic<bool> refuseLocales { false };
} // namespace

// Stands in for the C library's newlocale so that a test can make it fail, as it may when memory
// is short; otherwise every call is passed on.
extern "C" locale_t newlocale (int mask, const char* name, locale_t base) noexcept
{
    // A null locale is how newlocale reports failure to its caller.
    if (refuseLocales)
        return (locale_t) 0;

    using Real = locale_t (*) (int, const char*, locale_t);
    // RTLD_NEXT finds the next definition after this one, the C library's own; a plain lookup by
    // name could find this function again and recurse without end. The static keeps the pointer,
    // so the search runs once.
    static const auto real = reinterpret_cast<Real> (::dlsym (RTLD_NEXT, "newlocale"));
    return real != nullptr ? real (mask, name, base) : (locale_t) 0;
}

//==================================================================================================
TEST_CASE ("A new evaluator holds the constants E and PI and the variables e and pi", "[expression]")
{
    Dravo::ExpressionEvaluator evaluator;

    CHECK (evaluate ("pi") == 3.141592653589793);
    CHECK (evaluate ("e") == 2.718281828459045);
    CHECK (evaluate ("PI") == 3.141592653589793);
    CHECK (evaluate ("E") == 2.718281828459045);

    // Variables change; constants stay, and hand out no address.
    evaluator.assignVariable ("pi", 3.0);
    evaluator.assignVariable ("PI", 3.0);
    evaluator.assignVariable ("E", 3.0);
    // An address would let a caller write past the refused assignment, so a constant yields null,
    // the same answer as an unknown name.
    CHECK (evaluator.getVariableAddress ("PI") == nullptr);
    CHECK (evaluator.getVariableAddress ("E") == nullptr);
    CHECK (evaluator.getVariableAddress ("nothing") == nullptr);
    REQUIRE (evaluator.setExpressionString ("pi * 10 + PI + E"));
    // The sum is written in the order in which the evaluator adds, left to right, so both sides
    // round alike and can be compared exactly. The assigned 3.0 shows up only in pi * 10.
    CHECK (evaluator.evaluateExpression() == 30.0 + 3.141592653589793 + 2.718281828459045);
    CHECK (evaluator.getExpressionString() == "pi * 10 + PI + E");
}

TEST_CASE ("Variables: created on assignment, addresses that stay put", "[expression]")
{
    Dravo::ExpressionEvaluator evaluator;

    // An unknown name is a parse error, not a variable of value 0. The same text parses once x has
    // been assigned, but it has to be set again.
    CHECK_FALSE (evaluator.setExpressionString ("x*x"));
    evaluator.assignVariable ("x", 2.0);
    REQUIRE (evaluator.setExpressionString ("x*x"));
    CHECK (evaluator.evaluateExpression() == 4.0);

    // An address taken early still writes the variable after many more were added.
    auto* piAddress = evaluator.getVariableAddress ("pi");
    REQUIRE (piAddress != nullptr);

    // A thousand more variables would force storage in one growing block to move, and piAddress
    // would then point at freed memory. Variables must therefore stay where they were created.
    for (int i = 0; i < 1000; ++i)
        evaluator.assignVariable ("v" + juce::String (i), i);

    *piAddress = 7.0;
    REQUIRE (evaluator.setExpressionString ("pi + v999"));
    // 7 written through the early address plus v999 = 999 makes 1006.
    CHECK (evaluator.evaluateExpression() == 1006.0);
    CHECK (evaluator.getVariableAddress ("pi") == piAddress);

    // Names that formulas cannot use are ignored.
    for (auto* name : { "", "1x", "a b", "x-y", "\xc3\xa9t\xc3\xa9" })
    {
        evaluator.assignVariable (juce::String::fromUTF8 (name), 1.0);
        // The names are empty, start with a digit, contain a space or an operator, or use letters
        // outside ASCII. Ignoring them means that no variable is created, hence the null address.
        CHECK (evaluator.getVariableAddress (juce::String::fromUTF8 (name)) == nullptr);
    }
}

TEST_CASE ("The custom functions compute their documented values", "[expression]")
{
    struct Case
    {
        const char* text;
        double expected;
        // Largest absolute error allowed; 0 asks for the exact double.
        double tolerance;
    };

    // 1 / sqrt (2 pi), the peak of the normal density with a deviation of 1.
    const double inverseRoot2Pi = 0.3989422804014327;
    // quant rounds halves upwards: floor (0.25 / 0.5 + 0.5) * 0.5 = 0.5, but -0.25 gives 0 and
    // -0.3 gives -0.5; a step of zero or less returns the input. Two bits mean a step of 0.5.
    // cheby (-2, 3) is 4 * (-8) + 6 = -26, outside the range where a cosine formula works.
    // softClip (2) is linear to 0.9 and adds 0.1 * tanh (11) above. GENERATE_COPY is needed
    // because the table uses a local variable.
    const auto c = GENERATE_COPY (
        Case { "quant(0.25, 0.5)", 0.5, 0 },
        Case { "quant(-0.25, 0.5)", 0.0, 0 },
        Case { "quant(-0.3, 0.5)", -0.5, 0 },
        Case { "quant(0.7, 0)", 0.7, 0 },
        Case { "quant(0.7, -1)", 0.7, 0 },
        Case { "quantToBits(0.3, 2)", 0.5, 0 },
        Case { "quantToBits(0.2, 2)", 0.0, 0 },
        Case { "saw(0)", 0.0, 0 },
        Case { "saw(pi)", -1.0, 0 },
        Case { "saw(pi/2)", 0.5, 1e-15 },
        Case { "saw(-pi/2)", -0.5, 1e-15 },
        Case { "sign(0)", 0.0, 0 },
        Case { "sign(-3)", -1.0, 0 },
        Case { "sign(0.001)", 1.0, 0 },
        Case { "gauss(0)", inverseRoot2Pi, 0 },
        Case { "gauss(1, 1)", inverseRoot2Pi, 0 },
        Case { "gauss(1, 1, 1)", inverseRoot2Pi, 1e-16 },
        Case { "gauss(3, 1, 2)", std::exp (-0.5) * inverseRoot2Pi / 2.0, 1e-16 },
        Case { "cheby(0.5, 2)", -0.5, 1e-15 },
        Case { "cheby(2, 2)", 7.0, 1e-13 },
        Case { "cheby(-2, 3)", -26.0, 1e-13 },
        Case { "cheby(-2, 2)", 7.0, 1e-13 },
        Case { "pow(2, 10)", 1024.0, 0 },
        Case { "powBipolar(-8, 1/3)", -2.0, 1e-15 },
        Case { "powBipolar(8, 1/3)", 2.0, 1e-15 },
        Case { "powBipolar(0, 0.5)", 0.0, 0 },
        Case { "softClip(0.5)", 0.5, 0 },
        Case { "softClip(0.5, 0, 1)", 0.5, 0 },
        Case { "softClip(2)", 0.9 + 0.09999999999999998 * std::tanh (1.1 * 10.000000000000002), 1e-15 },
        Case { "softClip(-2)", -(0.9 + 0.09999999999999998 * std::tanh (1.1 * 10.000000000000002)), 1e-15 },
        Case { "softClip(3, -1, 1, 0, 0)", 1.0, 0 },
        Case { "softClip(-3, -1, 1, 0, 0)", -1.0, 0 },
        Case { "softClip(0.2, -1, 1, 0.1, 1)", std::tanh (0.2), 1e-15 });

    INFO (c.text);
    // An absolute tolerance is used because a relative one would mean nothing for the expected
    // zeros.
    CHECK_THAT (evaluate (c.text), Catch::Matchers::WithinAbs (c.expected, c.tolerance));
}

TEST_CASE ("softClip bends only near its limits and stays inside them", "[expression]")
{
    Dravo::ExpressionEvaluator evaluator;
    // The variable has to exist before its address is taken and before the formula naming it is
    // parsed.
    evaluator.assignVariable ("x", 0.0);
    auto* x = evaluator.getVariableAddress ("x");
    REQUIRE (evaluator.setExpressionString ("softClip(x)"));

    for (double v = -20.0; v <= 20.0; v += 0.01)
    {
        *x = v;
        // The formula was parsed once; each evaluation reads the current value of x through the
        // address written above.
        const auto y = evaluator.evaluateExpression();

        // Up to 0.9 the output must be the input bit for bit. Beyond that it lies between 0.9 and
        // 1 with the sign of the input. A magnitude of exactly 1 is allowed because tanh rounds to
        // 1 for large arguments.
        if (std::abs (v) <= 0.9)
            CHECK (y == v);
        else
            CHECK ((std::abs (y) > 0.9 && std::abs (y) <= 1.0 && y * v > 0));
    }

    // At 2 the curve is still about 6e-11 short of the limit, enough for a double to tell it from
    // 1.
    CHECK (evaluate ("softClip(2)") < 1.0);
    CHECK (evaluate ("softClip(-2)") > -1.0);
}

TEST_CASE ("The grammar: precedence, right-associative powers, IEEE arithmetic", "[expression]")
{
    struct Case
    {
        const char* text;
        double expected;
    };

    // The power binds tighter than a leading minus, so -2^2 is -(2^2) = -4, yet an exponent may
    // carry its own sign. Powers group from the right, 2^(3^2) = 512, while minus and division
    // group from the left, (10 - 4) - 3 = 3. Overflow and division by zero give infinities, not
    // errors.
    const auto c = GENERATE (Case { "1 + 2 * 3", 7.0 },
                             Case { "(1 + 2) * 3", 9.0 },
                             Case { "-2^2", -4.0 },
                             Case { "2^3^2", 512.0 },
                             Case { "2^-1", 0.5 },
                             Case { "10 - 4 - 3", 3.0 },
                             Case { "16 / 4 / 2", 2.0 },
                             Case { "- -3", 3.0 },
                             Case { "+3", 3.0 },
                             Case { ".5e1", 5.0 },
                             Case { "1.5E-1", 0.15 },
                             Case { "2.", 2.0 },
                             Case { "1e999", HUGE_VAL },
                             Case { "1/0", HUGE_VAL },
                             Case { "-1/0", -HUGE_VAL },
                             Case { "max(1, sqrt(16))", 4.0 },
                             Case { "abs(-2) + floor(2.7) + mod(7, 4)", 7.0 },
                             Case { "atan2(0, -1)", pi },
                             Case { " \t1\n+\r1 ", 2.0 });

    INFO (c.text);
    CHECK (evaluate (c.text) == c.expected);
    // NaN is unequal to itself, so these two cannot stand in the table compared with ==.
    CHECK (std::isnan (evaluate ("0/0")));
    CHECK (std::isnan (evaluate ("sqrt(-1)")));
}

TEST_CASE ("Text that is not a formula fails to parse and leaves an empty expression", "[expression]")
{
    // Names are case-sensitive and there is no implied multiplication, so Pi, SIN(1) and 2x are
    // errors, as is a wrong number of arguments. The literal with the root sign is split in two
    // because the 4 would otherwise be read as part of the hex escape before it.
    const auto text = GENERATE (as<std::string> {},
                                "",
                                "   ",
                                "(1 + 2",
                                "1 + 2)",
                                "()",
                                "1 +",
                                "* 2",
                                "2 ^",
                                "1 2",
                                "1e",
                                "1e+",
                                "2x",
                                "1.2.3",
                                "unknown",
                                "unknown(1)",
                                "Pi",
                                "SIN(1)",
                                "sin",
                                "sin()",
                                "sin(1, 2)",
                                "gauss(1, 2, 3, 4)",
                                "saw()",
                                "softClip(1, 2, 3, 4, 5, 6)",
                                "cheby(1)",
                                "pow(1, 2, 3)",
                                "quant(1,)",
                                "1 , 2",
                                "\xc3\xa9",
                                "1 + \xe2\x88\x9a"
                                "4",
                                "1 % 2",
                                "x = 1");

    Dravo::ExpressionEvaluator evaluator;
    // A valid formula goes in first: the 0.0 below then proves that the failed text removed it,
    // since a leftover would still give 42.
    REQUIRE (evaluator.setExpressionString ("42"));
    INFO (text);
    CHECK_FALSE (evaluator.setExpressionString (juce::String::fromUTF8 (text.c_str())));
    CHECK (evaluator.evaluateExpression() == 0.0);
    CHECK_FALSE (evaluator.parseExpression());
}

TEST_CASE ("Hostile formulas are refused without exhausting the stack", "[expression][hostile]")
{
    auto repeat = [] (const char* s, int n)
    {
        juce::String out;
        // Reserves room for all copies, so that the string need not grow again and again while it
        // is built.
        out.preallocateBytes ((size_t) n * strlen (s));

        for (int i = 0; i < n; ++i)
            out << s;

        return out;
    };

    // Deep nesting in every form the grammar recurses on.
    CHECK_FALSE (parses (repeat ("(", 100000) + "1" + repeat (")", 100000)));
    // Signs, powers and calls each nest without any bracket of the plain kind, so the depth limit
    // has to count them as well as parentheses.
    CHECK_FALSE (parses (repeat ("-", 100000) + "1"));
    CHECK_FALSE (parses (repeat ("2^", 100000) + "1"));
    CHECK_FALSE (parses (repeat ("sin(", 100000) + "1" + repeat (")", 100000)));
    CHECK_FALSE (parses (repeat ("(", 100000)));

    // Moderate nesting still works.
    CHECK (evaluate (repeat ("(", 100) + "1" + repeat (")", 100)) == 1.0);
    // An even number of minus signs cancels out, so the result is +1.
    CHECK (evaluate (repeat ("-", 100) + "1") == 1.0);

    // A megabyte of formula: a long chain is refused, long white space is fine.
    CHECK_FALSE (parses ("1" + repeat ("+1", 500000)));
    CHECK (evaluate (repeat (" ", 1 << 20) + "1") == 1.0);
    // 501 terms pass while the chain of 500001 above is refused, so the limit on chains lies
    // somewhere between the two.
    CHECK (evaluate (repeat ("1+", 500) + "1") == 501.0);
    // A number may have any count of leading zeros; a reader with a fixed digit buffer would cut
    // off the final 1.
    CHECK (evaluate (repeat ("0", 1 << 20) + "1") == 1.0);
}

TEST_CASE ("Fuzzed formulas neither crash nor throw", "[expression][hostile]")
{
    // Random mutations of valid formulas and random token soup; run under the sanitizers too.
    const juce::StringArray seeds { "softClip(2*x, -1, 1, 0.2, 0.3)",
                                    "cheby(x, 3) + gauss(x, 0.5, 0.1) * quant(x, 0.25)",
                                    "powBipolar(sin(x*pi), 1/3) - saw(x) ^ 2",
                                    "quantToBits(x, 8) / sign(x - 0.5) + max(x, -x)" };
    const juce::StringArray tokens {
        "(",  ")", ",",     "+",  "-", "*",        "/",     "^",     "x",   "pi", "E",
        "1",  "0", "1e308", "1e", ".", "softClip", "gauss", "cheby", "sin", " ",  juce::String::fromUTF8 ("\xc3\xbf"),
        "saw"
    };

    // The fixed seed repeats the same 20000 formulas on each run, so a failure can be reproduced.
    juce::Random random (5085);
    int parsed = 0;

    for (int i = 0; i < 20000; ++i)
    {
        juce::String text;

        // Even rounds damage a valid formula, which reaches deep into the parser; odd rounds
        // string tokens together at random.
        if (i % 2 == 0)
        {
            text = seeds[random.nextInt (seeds.size())];

            // Counting down to 0 inclusive makes one to four changes.
            for (int m = random.nextInt (4); m >= 0; --m)
            {
                // The extra 1 allows the position behind the last character, so text can also be
                // appended.
                const auto pos = random.nextInt (text.length() + 1);
                const auto kind = random.nextInt (3);

                // Kind 0 inserts a token, kind 1 removes one to three characters, and the last
                // inserts a character from 1 to 127; the range leaves out zero, which would end
                // the string.
                if (kind == 0)
                    text = text.substring (0, pos) + tokens[random.nextInt (tokens.size())] + text.substring (pos);
                else if (kind == 1)
                    text = text.substring (0, pos) + text.substring (pos + 1 + random.nextInt (3));
                else
                    text = text.substring (0, pos)
                           + juce::String::charToString ((juce::juce_wchar) random.nextInt ({ 1, 128 }))
                           + text.substring (pos);
            }
        }
        else
        {
            for (int n = random.nextInt (40); n >= 0; --n)
                text << tokens[random.nextInt (tokens.size())];
        }

        Dravo::ExpressionEvaluator evaluator;
        // x lies in -2..2 and must be assigned before parsing, or each formula that uses it would
        // be refused.
        evaluator.assignVariable ("x", random.nextDouble() * 4.0 - 2.0);
        bool ok = false;
        REQUIRE_NOTHROW (ok = evaluator.setExpressionString (text));
        double value = 0;
        // Evaluating after a refused formula is part of the test: it has to be harmless and return
        // 0.
        REQUIRE_NOTHROW (value = evaluator.evaluateExpression());

        if (ok)
            ++parsed;
        else
            REQUIRE (value == 0.0);
    }

    // Guards the test itself: if nearly all texts were refused, the evaluation would hardly be
    // exercised.
    CHECK (parsed > 200);
}

TEST_CASE ("Numbers read the same when the C library cannot make a locale", "[expression][hostile]")
{
    // The evaluator makes its C locale once, at the first number it reads: under CTest every case
    // runs in a process of its own, so this one is that first reader.
    refuseLocales = true;

    struct Case
    {
        const char* text;
        double expected;
    };

    // These sit at the edges of the double range: the smallest denormal, the largest value below
    // the normal range, overflow to infinity, underflow to zero and an exponent with too many
    // digits for an integer. The fallback reader must round them as the compiler rounds the
    // literals.
    const Case cases[] = {
        { "0.1", 0.1 },
        { "2.5e3", 2500.0 },
        { ".5", 0.5 },
        { "5.", 5.0 },
        { "123456789012345678901234567890", 123456789012345678901234567890.0 },
        { "4.9e-324", 4.9406564584124654e-324 },
        { "2.2250738585072011e-308", 2.2250738585072011e-308 },
        { "1e309", HUGE_VAL },
        { "0.00001e-400", 0.0 },
        { "1e999999999999999999999", HUGE_VAL },
    };

    for (const auto& c : cases)
        CHECK (evaluate (c.text) == c.expected);

    CHECK (evaluate ("1.5 * 2") == 3.0);
    // Lets later calls of newlocale in this process reach the C library again.
    refuseLocales = false;
}

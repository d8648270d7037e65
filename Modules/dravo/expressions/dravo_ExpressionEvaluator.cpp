/*
 * Adds signal-shaping functions to the formula kit and wraps it so that failures come back as
 * false or NaN instead of exceptions. The constructor fills both lists and attaches them before
 * any text is parsed. Each function node evaluates its own argument nodes on every call, so it
 * follows the current variables. A new variable must be assigned before the formula naming it is
 * parsed; after that, changing its value affects the next evaluation without another parse.
 */
#include <cfloat>

namespace Dravo
{

namespace
{
constexpr double pi = 3.141592653589793;

double quantise (double x, double q) noexcept
{
    // A zero, negative or vanishing step means no rounding; fmod by zero would give NaN.
    if (q <= DBL_MIN)
        return x;

    // fmod keeps the sign of x, hence the two cases below. With q = 0.25, 0.375 leaves 0.125 and
    // goes up to 0.5, while -0.375 leaves -0.125, which is not below -0.125, and goes up to -0.25.
    const auto r = std::fmod (x, q);
    const auto b = x - r;

    if (x >= 0)
        return r < q * 0.5 ? b : b + q;

    return r < q * -0.5 ? b - q : b;
}
} // namespace

double FunctionNodeCheby::DoEvaluate()
{
    const auto n = GetArgument (1).Evaluate();
    const auto x = GetArgument (0).Evaluate();

    // acos is defined just for -1 to 1, so larger x needs the cosh form. Here cheby(0.5, 2) gives
    // cos(2 * 1.0472) = -0.5, the same as 2x^2 - 1.
    if (std::abs (x) <= 1.0)
        return std::cos (n * std::acos (x));

    if (x > 1.0)
        return std::cosh (n * std::log (x + std::sqrt (x * x - 1.0)));

    // (-1)^m for n rounded to the nearest whole number, ties to even; kept in doubles so that no
    // value of n can overflow an integer.
    const auto sign = std::fmod (std::nearbyint (n), 2.0) == 0.0 ? 1.0 : -1.0;
    // With x below -1, the logarithm is the inverse cosh of -x, and the sign restores the parity:
    // cheby(-2, 3) is -cosh(3 * 1.317) = -26.
    return sign * std::cosh (n * std::log (std::sqrt (x * x - 1.0) - x));
}

double FunctionNodeGauss::DoEvaluate()
{
    const auto count = GetArgumentCount();
    // The 0.0 is a placeholder; without a third argument the branch that divides by sigma is not
    // taken.
    const auto sigma = count > 2 ? GetArgument (2).Evaluate() : 0.0;
    const auto mu = count > 1 ? GetArgument (1).Evaluate() : 0.0;
    const auto x = GetArgument (0).Evaluate() - mu;

    if (count > 2)
        return std::exp (-(x * x) / (2.0 * sigma * sigma)) * (1.0 / (sigma * 2.5066282746310002));

    return std::exp (-(x * x) * 0.5) * 0.3989422804014327;
}

double FunctionNodeQuant::DoEvaluate()
{
    const auto q = GetArgument (1).Evaluate();
    return quantise (GetArgument (0).Evaluate(), q);
}

double FunctionNodeQuantToBits::DoEvaluate()
{
    const auto bits = GetArgument (1).Evaluate();
    const auto x = GetArgument (0).Evaluate();
    // For 3 bits the step is 2 / 8 = 0.25, so 0.3 becomes 0.25.
    return quantise (x, 2.0 / std::pow (2.0, bits));
}

double FunctionNodePow::DoEvaluate()
{
    const auto y = GetArgument (1).Evaluate();
    return std::pow (GetArgument (0).Evaluate(), y);
}

double FunctionNodePowBipolar::DoEvaluate()
{
    const auto y = GetArgument (1).Evaluate();
    const auto x = GetArgument (0).Evaluate();

    if (x > 0.0)
        return std::pow (x, y);

    // Raising the magnitude keeps fractional exponents real: powBipolar(-4, 0.5) is -2, where pow
    // gives NaN.
    if (x < 0.0)
        return -std::pow (-x, y);

    return 0.0;
}

double FunctionNodeSaw::DoEvaluate()
{
    const auto r = std::fmod (GetArgument (0).Evaluate(), 6.283185307179586);
    // The second half of the period is shifted down by 2: at 3 pi / 2, 1.5 becomes -0.5.
    return r < pi ? r / pi : r / pi - 2.0;
}

double FunctionNodeSign::DoEvaluate()
{
    const auto x = GetArgument (0).Evaluate();
    return x < 0.0 ? -1.0 : (x > 0.0 ? 1.0 : 0.0);
}

double FunctionNodeSoftClip::DoEvaluate()
{
    const auto count = GetArgumentCount();
    const auto softHi = count > 4 ? GetArgument (4).Evaluate() : 0.1;
    const auto softLo = count > 3 ? GetArgument (3).Evaluate() : 0.1;
    const auto hi = count > 2 ? GetArgument (2).Evaluate() : 1.0;
    const auto lo = count > 1 ? GetArgument (1).Evaluate() : -1.0;
    const auto x = GetArgument (0).Evaluate();

    const auto c = (lo + hi) * 0.5;

    // With the defaults c is 0, the threshold 0.9 and the range 0.1, so x = 1 gives 0.9 + 0.1 *
    // tanh(1), about 0.976. The tanh starts with slope 1, so the curve joins the straight part
    // without a kink.
    const auto upperThreshold = c + (hi - c) * (1.0 - softHi);
    auto upperRange = hi - upperThreshold;

    // A softHi of 0 leaves no room for a curve. DBL_MIN keeps the reciprocal finite and makes the
    // step to hi practically immediate, which is a hard clip.
    if (upperRange == 0.0)
        upperRange = DBL_MIN;

    const auto lowerDistance = (c - lo) * (1.0 - softLo);
    auto lowerRange = (c - lo) - lowerDistance;

    if (lowerRange == 0.0)
        lowerRange = DBL_MIN;

    if (x >= c)
    {
        if (x <= upperThreshold)
            return x;

        return upperThreshold + upperRange * std::tanh ((x - upperThreshold) * (1.0 / upperRange));
    }

    // The lower half works on the distance below the centre, so it mirrors the upper formula.
    auto d = c - x;

    if (d > lowerDistance)
        d = lowerDistance + lowerRange * std::tanh ((d - lowerDistance) * (1.0 / lowerRange));

    return c - d;
}

//==================================================================================================
ExpressionEvaluator::ExpressionEvaluator()
{
    values.AddDefaultValues();
    // Names are case-sensitive, so these do not clash with the constants and a caller may assign
    // to them.
    values.Add ("pi", 3.141592653589793, false);
    values.Add ("e", 2.718281828459045, false);

    functions.AddDefaultFunctions();
    functions.Add (new FunctionFactoryCheby());
    functions.Add (new FunctionFactoryGauss());
    functions.Add (new FunctionFactoryQuant());
    functions.Add (new FunctionFactoryQuantToBits());
    functions.Add (new FunctionFactoryPow());
    functions.Add (new FunctionFactoryPowBipolar());
    functions.Add (new FunctionFactorySaw());
    functions.Add (new FunctionFactorySign());
    functions.Add (new FunctionFactorySoftClip());

    // The lists are members declared before the expression, so they are destroyed after the tree
    // that points into them.
    expression.SetValueList (&values);
    expression.SetFunctionList (&functions);
}

ExpressionEvaluator::~ExpressionEvaluator() = default;

bool ExpressionEvaluator::setExpressionString (const juce::String& text)
{
    // Kept even when parsing fails, so a caller can add what was missing and retry: "a*2" fails,
    // then after assigning 3 to a, parseExpression succeeds and the value is 6.
    expressionString = text;
    return parseExpression();
}

bool ExpressionEvaluator::parseExpression()
{
    // Formulas come from outside: whatever goes wrong (bad text, no memory) ends here as false.
    try
    {
        expression.Parse (expressionString.toStdString());
        return true;
    }
    catch (...)
    {
        // Needed because the string conversion can throw before Parse has dropped the previous
        // formula.
        expression.Clear();
        return false;
    }
}

double ExpressionEvaluator::evaluateExpression()
{
    try
    {
        return expression.Evaluate();
    }
    catch (...)
    {
        return std::numeric_limits<double>::quiet_NaN();
    }
}

void ExpressionEvaluator::assignVariable (const juce::String& name, double value)
{
    const auto key = name.toStdString();
    auto* address = values.GetAddress (key);

    // Null means unknown or constant. Add refuses a constant because its name is taken, so
    // assigning "PI" leaves address null and changes nothing.
    if (address == nullptr && values.Add (key, value, false))
        address = values.GetAddress (key);

    if (address != nullptr)
        *address = value;
}

double* ExpressionEvaluator::getVariableAddress (const juce::String& name)
{
    return values.GetAddress (name.toStdString());
}

} // namespace Dravo

#pragma once

namespace Dravo
{

//==================================================================================================
/** Base of the factories of the evaluator's own functions: makes a NodeType accepting minimum to
    maximum value arguments.
*/
template <typename NodeType, int minimumArguments, int maximumArguments>
class CustomFunctionFactory : public ExprKit::FunctionFactory
{
protected:
    ExprKit::FunctionNode* DoCreate (ExprKit::Expression* expression) override
    {
        auto* node = new NodeType (expression);
        node->SetArgumentCount (minimumArguments, maximumArguments);
        return node;
    }
};

#define DRAVO_DECLARE_EXPRESSION_FUNCTION(Suffix, formulaName, minimumArguments, maximumArguments)                     \
    class FunctionNode##Suffix : public ExprKit::FunctionNode                                                          \
    {                                                                                                                  \
    public:                                                                                                            \
        using ExprKit::FunctionNode::FunctionNode;                                                                     \
                                                                                                                       \
    protected:                                                                                                         \
        double DoEvaluate() override;                                                                                  \
    };                                                                                                                 \
                                                                                                                       \
    class FunctionFactory##Suffix                                                                                      \
        : public CustomFunctionFactory<FunctionNode##Suffix, minimumArguments, maximumArguments>                       \
    {                                                                                                                  \
    public:                                                                                                            \
        std::string GetName() const override { return formulaName; }                                                   \
    };

/** cheby(x, n): Chebyshev polynomial of the first kind of order n (n need not be whole). */
DRAVO_DECLARE_EXPRESSION_FUNCTION (Cheby, "cheby", 2, 2)
/** gauss(x [, mu [, sigma]]): the normal density, standard when mu and sigma are left out. */
DRAVO_DECLARE_EXPRESSION_FUNCTION (Gauss, "gauss", 1, 3)
/** quant(x, q): x rounded to a multiple of q, halves upwards; x itself when q is not above DBL_MIN. */
DRAVO_DECLARE_EXPRESSION_FUNCTION (Quant, "quant", 2, 2)
/** quantToBits(x, bits): quant with the step 2 / 2^bits that splits -1..1 into 2^bits steps. */
DRAVO_DECLARE_EXPRESSION_FUNCTION (QuantToBits, "quantToBits", 2, 2)
/** pow(x, y): x to the power y. */
DRAVO_DECLARE_EXPRESSION_FUNCTION (Pow, "pow", 2, 2)
/** powBipolar(x, y): x^y with the sign of x (0 for 0 and NaN). */
DRAVO_DECLARE_EXPRESSION_FUNCTION (PowBipolar, "powBipolar", 2, 2)
/** saw(x): sawtooth of period 2 pi, 0 at 0, rising to 1 just before pi, -1 at pi. */
DRAVO_DECLARE_EXPRESSION_FUNCTION (Saw, "saw", 1, 1)
/** sign(x): -1, 0 or 1; 0 for NaN. */
DRAVO_DECLARE_EXPRESSION_FUNCTION (Sign, "sign", 1, 1)
/** softClip(x [, lo [, hi [, softLo [, softHi]]]]): identity in the middle, tanh saturation into
    lo and hi (defaults -1, 1) over the given fractions of each half range (defaults 0.1).
*/
DRAVO_DECLARE_EXPRESSION_FUNCTION (SoftClip, "softClip", 1, 5)

#undef DRAVO_DECLARE_EXPRESSION_FUNCTION

//==================================================================================================
/** Evaluates a formula given as text, with variables the caller sets and signal-shaping functions
    (cheby, gauss, quant, quantToBits, pow, powBipolar, saw, sign, softClip) besides the kit's
    default maths functions; see ExprKit for the grammar.

    Values after construction: the constants "E" and "PI", and the variables "pi" and "e" with the
    same values. Nothing throws out of this class: text that does not parse leaves an empty
    expression, which evaluates to 0. One evaluator serves one thread at a time.
*/
class ExpressionEvaluator
{
public:
    ExpressionEvaluator();
    ~ExpressionEvaluator();

    /** Stores the text and parses it; false when it does not parse. */
    bool setExpressionString (const juce::String& text);

    /** Parses the stored text; false (and an empty expression) when it does not parse. */
    bool parseExpression();

    /** The parsed formula's value with the variables as they are now (0 when nothing parsed). */
    double evaluateExpression();

    /** Sets a variable, creating it if needed. Names formulas cannot use ("", "1x", "a b") and the
        constants are left alone.
    */
    void assignVariable (const juce::String& name, double value);

    /** The address of a variable, or null for constants and unknown names. It stays valid for the
        evaluator's life (adding variables moves nothing), so a caller may write through it between
        evaluations.
    */
    double* getVariableAddress (const juce::String& name);

    juce::String getExpressionString() const { return expressionString; }

private:
    ExprKit::ValueList values;
    ExprKit::FunctionList functions;
    ExprKit::Expression expression;
    juce::String expressionString;

    JUCE_DECLARE_NON_COPYABLE (ExpressionEvaluator)
};

} // namespace Dravo

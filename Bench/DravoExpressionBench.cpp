// Cost of one evaluation of a parsed formula, the per-sample cost of a wave shaper written as text.
// Run: kesmo_bench --benchmark_filter=Expression --benchmark_min_time=0.05

#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>
#include <dravo/dravo.h>

namespace
{
void BM_ExpressionSoftClip (benchmark::State& state)
{
    Dravo::ExpressionEvaluator evaluator;
    evaluator.assignVariable ("x", 0.0);
    auto* x = evaluator.getVariableAddress ("x");

    if (x == nullptr || ! evaluator.setExpressionString ("softClip(2*x)"))
    {
        state.SkipWithError ("formula did not parse");
        return;
    }

    double input = -1.0, sum = 0.0;

    for (auto _ : state)
    {
        *x = input;
        sum += evaluator.evaluateExpression();
        input = input > 1.0 ? -1.0 : input + 0.001;
    }

    benchmark::DoNotOptimize (sum);
    state.SetItemsProcessed (state.iterations());
}
} // namespace

BENCHMARK (BM_ExpressionSoftClip);

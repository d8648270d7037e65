/*
 * Designs the taps in three stages: a dense frequency grid is built, a loop moves r + 1 extremal
 * grid indices until their weighted errors level out, and the resulting response is sampled and
 * turned into taps. The helpers share arrays carved from two buffers in calculateCoeffs, linked by
 * ext, whose entries index grid, D, W and E. A pass must run CalcParms, CalcError, Search and
 * isDone in that order, since each needs what came before. Except for symmetric taps of odd
 * length, a trigonometric factor is divided out of D beforehand and multiplied back before
 * FreqSample.
 */
namespace Dravo
{

namespace detail
{
void CreateDenseGrid (int r,
                      int numtaps,
                      int numband,
                      double* bands,
                      const double* des,
                      const double* weight,
                      int* gridsize,
                      double* grid,
                      double* D,
                      double* W,
                      remez_symmetry_e symmetry,
                      int griddensity)
{
    // r = 8 and griddensity = 16 give a step of 0.5 / 128 = 0.00390625.
    const double delf = 0.5 / (griddensity * r);

    // The antisymmetric factors sin (pi f) and sin (2 pi f) are zero at f = 0 and D is later
    // divided by them, so the grid must not start there.
    if (symmetry == NEGATIVE && bands[0] < delf)
        bands[0] = delf;

    int j = 0;

    for (int band = 0; band < numband; ++band)
    {
        const double lowf = bands[2 * band];
        const double highf = bands[2 * band + 1];
        // Rounded to the nearest count: with a step of 0.00390625 a band 0..0.1 gives 25.6 and so
        // 26 points. calculateCoeffs reserves the arrays with the same formula, so both must
        // change together.
        const int k = (int) ((highf - lowf) / delf + 0.5);

        for (int i = 0; i < k; ++i)
        {
            D[j] = des[2 * band] + i * (des[2 * band + 1] - des[2 * band]) / k;
            W[j] = weight[band];
            grid[j] = lowf + i * delf;
            ++j;
        }

        // Stepping leaves the last point beside the band edge, at 0.09765625 for the band 0..0.1
        // above, so it is moved onto the edge itself.
        if (k > 0)
            grid[j - 1] = highf;
    }

    // For an odd antisymmetric length sin (2 pi f) is also zero at 0.5, so the last point stays
    // one step below it.
    if (symmetry == NEGATIVE && numtaps % 2 == 1 && j > 0 && grid[j - 1] > 0.5 - delf)
        grid[j - 1] = 0.5 - delf;

    *gridsize = j;
}

void InitialGuess (int r, int* ext, int gridsize)
{
    // The 64-bit product keeps large grids from overflowing. The first index is 0 and the last
    // gridsize - 1; r = 4 on 11 points gives 0, 2, 5, 7, 10.
    for (int i = 0; i <= r; ++i)
        ext[i] = (int) ((long long) i * (gridsize - 1) / r);
}

void CalcParms (int r, int* ext, double* grid, double* D, double* W, double* ad, double* x, double* y)
{
    const double twoPi = juce::MathConstants<double>::twoPi;

    // With x = cos (2 pi f) a sum of cosines becomes an ordinary polynomial in x, which can be
    // interpolated.
    for (int i = 0; i <= r; ++i)
        x[i] = std::cos (twoPi * grid[ext[i]]);

    // The products in interleaved passes keep the rounding small.
    const int ld = (r - 1) / 15 + 1;

    for (int i = 0; i <= r; ++i)
    {
        // The factor 2 offsets the shrinking of a long product of distances on -1..1. It scales
        // the products alike and cancels in the ratios formed from ad.
        double denom = 1.0;
        const double xi = x[i];

        for (int j = 0; j < ld; ++j)
            for (int k = j; k <= r; k += ld)
                if (k != i)
                    denom *= 2.0 * (xi - x[k]);

        // Coinciding points would divide by zero; the cap keeps the weight finite.
        ad[i] = std::abs (denom) < 0.00001 ? 99999.99999999999 : 1.0 / denom;
    }

    double numer = 0.0, denom = 0.0, sign = 1.0;

    for (int i = 0; i <= r; ++i)
    {
        numer += ad[i] * D[ext[i]];
        denom += sign * ad[i] / W[ext[i]];
        sign = -sign;
    }

    // This delta makes the sum of ad[i] * y[i] zero, so the r + 1 values fit a polynomial of
    // degree r - 1. For r = 1, x = 1 and -1, D = 1 and 0 and unit weights, ad is 0.25 and -0.25,
    // delta is 0.25 / 0.5 = 0.5 and both y values are 0.5.
    const double delta = numer / denom;
    sign = 1.0;

    for (int i = 0; i <= r; ++i)
    {
        y[i] = D[ext[i]] - sign * delta / W[ext[i]];
        sign = -sign;
    }
}

double ComputeA (double freq, int r, double* ad, double* x, double* y)
{
    const double xc = std::cos (juce::MathConstants<double>::twoPi * freq);
    double numer = 0.0, denom = 0.0;

    for (int i = 0; i <= r; ++i)
    {
        double c = xc - x[i];

        // On top of an interpolation point the quotient below would divide by almost zero, and the
        // answer there is the stored value.
        if (std::abs (c) < 1.0e-7)
            return y[i];

        c = ad[i] / c;
        denom += c;
        numer += c * y[i];
    }

    return numer / denom;
}

void CalcError (int r, double* ad, double* x, double* y, int gridsize, double* grid, double* D, double* W, double* E)
{
    for (int i = 0; i < gridsize; ++i)
        E[i] = W[i] * (D[i] - ComputeA (grid[i], r, ad, x, y));
}

void Search (int r, int* ext, int gridsize, double* E, int* foundExt)
{
    int k = 0;

    if (gridsize < 2)
        return;

    // The end points have one neighbour only, so they are tested apart from the interior.
    if ((E[0] > 0.0 && E[0] > E[1]) || (E[0] < 0.0 && E[0] < E[1]))
        foundExt[k++] = 0;

    // The mixed >= and > count a flat top once, at its last point. Zero errors are never
    // candidates, so each one has a definite sign.
    for (int i = 1; i < gridsize - 1; ++i)
        if ((E[i] >= E[i - 1] && E[i] > E[i + 1] && E[i] > 0.0) || (E[i] <= E[i - 1] && E[i] < E[i + 1] && E[i] < 0.0))
            foundExt[k++] = i;

    const int j = gridsize - 1;

    if ((E[j] > 0.0 && E[j] > E[j - 1]) || (E[j] < 0.0 && E[j] < E[j - 1]))
        foundExt[k++] = j;

    // Too few extrema: the previous set stays, so its indices remain valid.
    if (k < r + 1)
        return;

    // Each pass drops one candidate: the smallest error among those seen up to the first repeated
    // sign, or among all of them when the signs alternate.
    while (k > r + 1)
    {
        const int extra = k - (r + 1);
        bool up = E[foundExt[0]] > 0.0;
        int smallest = 0;
        bool alternates = true;

        for (int i = 1; i < k; ++i)
        {
            if (std::abs (E[foundExt[i]]) < std::abs (E[foundExt[smallest]]))
                smallest = i;

            if (up && E[foundExt[i]] < 0.0)
                up = false;
            else if (! up && E[foundExt[i]] > 0.0)
                up = true;
            else
            {
                alternates = false;
                break;
            }
        }

        // With one to drop from an alternating set, removing an inner one would put two equal
        // signs side by side, so the smaller of the two ends goes.
        if (alternates && extra == 1)
            smallest = std::abs (E[foundExt[k - 1]]) < std::abs (E[foundExt[0]]) ? k - 1 : 0;

        for (int i = smallest; i < k - 1; ++i)
            foundExt[i] = foundExt[i + 1];

        --k;
    }

    for (int i = 0; i <= r; ++i)
        ext[i] = foundExt[i];
}

void FreqSample (int N, double* A, double* h, remez_symmetry_e symmetry)
{
    const double twoPi = juce::MathConstants<double>::twoPi;
    const double M = (N - 1.0) / 2.0;

    for (int n = 0; n < N; ++n)
    {
        const double xn = twoPi * (n - M) / N;
        double val = 0.0;

        if (symmetry == POSITIVE)
        {
            // An inverse DFT folded by symmetry about the centre M, with bins k and N - k sharing
            // a doubled term. For even N bin N / 2 is left out because its cosine is zero at every
            // tap.
            val = A[0];
            const int last = N % 2 == 1 ? (int) M : N / 2 - 1;

            for (int k = 1; k <= last; ++k)
                val += 2.0 * A[k] * std::cos (xn * k);
        }
        else
        {
            const int last = N % 2 == 1 ? (int) M : N / 2 - 1;

            // Bin N / 2 has no mirror partner, so it is added once and not doubled; for N = 4 its
            // sine runs 1, -1, 1, -1. A[0] is unused because its sine is zero.
            if (N % 2 == 0)
                val = A[N / 2] * std::sin (juce::MathConstants<double>::pi * (n - M));

            for (int k = 1; k <= last; ++k)
                val += 2.0 * A[k] * std::sin (xn * k);
        }

        h[n] = val / N;
    }
}

bool isDone (int r, int* ext, double* E)
{
    double minimum = std::abs (E[ext[0]]);
    double maximum = minimum;

    for (int i = 1; i <= r; ++i)
    {
        const double current = std::abs (E[ext[i]]);
        minimum = juce::jmin (minimum, current);
        maximum = juce::jmax (maximum, current);
    }

    return (maximum - minimum) / maximum < 0.0001;
}
} // namespace detail

//==============================================================================
int RemezDesigner::calculateCoeffs (double* h,
                                    int numtaps,
                                    int numband,
                                    const double* bands,
                                    const double* des,
                                    const double* weight,
                                    remez_filter_type type,
                                    int griddensity,
                                    int maxIterations)
{
    using namespace detail;
    const double pi = juce::MathConstants<double>::pi;
    const remez_symmetry_e symmetry = type == BANDPASS ? POSITIVE : NEGATIVE;
    // r is the number of free cosine coefficients: 11 taps give 6 when symmetric and 5 when
    // antisymmetric, and 10 taps give 5 either way.
    const int r = numtaps / 2 + (numtaps % 2 == 1 && symmetry == POSITIVE ? 1 : 0);

    if (h == nullptr || bands == nullptr || des == nullptr || weight == nullptr || r < 1 || numband < 1
        || griddensity < 1)
        return -1;

    // The caller's edges stay as given; the grid works on a copy.
    std::vector<double> edges;
    std::vector<double> doubles;
    std::vector<int> ints;
    int predictedGridSize = 0;

    try
    {
        edges.assign (bands, bands + 2 * numband);
        const double delf = 0.5 / (griddensity * r);

        // Raised exactly as CreateDenseGrid does it, so the checks and the count below see the
        // edge the grid will use.
        if (symmetry == NEGATIVE && edges[0] < delf)
            edges[0] = delf;

        for (int band = 0; band < numband; ++band)
        {
            const double lo = edges[(size_t) (2 * band)], hi = edges[(size_t) (2 * band + 1)];
            const double previous = band == 0 ? 0.0 : edges[(size_t) (2 * band - 1)];

            // The edge test is negated so that a NaN edge, which fails every comparison, is
            // rejected too.
            if (! (lo >= previous && hi >= lo && hi <= 0.5) || ! std::isfinite (des[2 * band])
                || ! std::isfinite (des[2 * band + 1]) || ! std::isfinite (weight[band]))
                return -1;

            const double k = (hi - lo) / delf + 0.5;

            // Fewer than one point per band would write before the grid.
            if (k < 1.0)
                return -1;

            predictedGridSize += (int) k;
        }

        // One block holds four arrays of grid length and four of r + 1 entries, in the order of
        // the pointers below.
        doubles.resize ((size_t) (4 * predictedGridSize + 4 * (r + 1)));
        ints.resize ((size_t) (r + 1 + predictedGridSize));
    }
    catch (const std::bad_alloc&)
    {
        return -1;
    }

    double* grid = doubles.data();
    double* D = grid + predictedGridSize;
    double* W = D + predictedGridSize;
    double* E = W + predictedGridSize;
    double* x = E + predictedGridSize;
    double* y = x + (r + 1);
    double* ad = y + (r + 1);
    double* taps = ad + (r + 1);
    int* ext = ints.data();
    int* foundExt = ext + (r + 1);

    // The grid is sized from the points it makes, not from the count less one that negative
    // symmetry predicts: a first edge at or above the grid step makes one point more.
    int gridsize = 0;
    CreateDenseGrid (r, numtaps, numband, edges.data(), des, weight, &gridsize, grid, D, W, symmetry, griddensity);
    InitialGuess (r, ext, gridsize);

    // Dividing by the frequency evens out the relative error of a rising response; points with a
    // desired value near zero keep their weight.
    if (type == DIFFERENTIATOR)
        for (int i = 0; i < gridsize; ++i)
            if (D[i] > 0.0001)
                W[i] /= grid[i];

    const bool odd = numtaps % 2 == 1;

    if (! (symmetry == POSITIVE && odd))
    {
        for (int i = 0; i < gridsize; ++i)
        {
            double c;

            if (symmetry == POSITIVE)
                c = std::cos (pi * grid[i]);
            else if (odd)
                c = std::sin (2.0 * pi * grid[i]);
            else
                c = std::sin (pi * grid[i]);

            // D is divided and W multiplied by the same factor, so W * (D - A) still measures the
            // error of the real response c * A.
            D[i] /= c;
            W[i] *= c;
        }
    }

    int result = 1;

    for (int iteration = 0; iteration < maxIterations; ++iteration)
    {
        CalcParms (r, ext, grid, D, W, ad, x, y);
        CalcError (r, ad, x, y, gridsize, grid, D, W, E);
        Search (r, ext, gridsize, E, foundExt);

        if (isDone (r, ext, E))
        {
            result = 0;
            break;
        }
    }

    // Search may have moved ext since the last CalcParms, and with no iterations it has not run at
    // all, so the interpolation is rebuilt.
    CalcParms (r, ext, grid, D, W, ad, x, y);

    for (int i = 0; i <= numtaps / 2; ++i)
    {
        double c = 1.0;

        if (symmetry == POSITIVE)
            c = odd ? 1.0 : std::cos (pi * i / numtaps);
        else
            c = odd ? std::sin (2.0 * pi * i / numtaps) : std::sin (pi * i / numtaps);

        // The factor divided out of D is put back at the sample frequency i / numtaps.
        taps[i] = ComputeA ((double) i / numtaps, r, ad, x, y) * c;
    }

    FreqSample (numtaps, taps, h, symmetry);
    return result;
}

} // namespace Dravo

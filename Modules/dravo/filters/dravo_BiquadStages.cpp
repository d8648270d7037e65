/*
 * Builds second-order sections from poles and zeros, measures and sets the gain of single stages,
 * multiplies sections out into one long filter, and converts FIR taps to and from lattice form.
 * The functions keep no state and meet only in the caller's arrays. Stages built from roots start
 * with b0 = 1, so their level is still open and normalizeBiquadStages() can set it. The feedback
 * coefficients are meant to be subtracted: BiquadCascade takes them as they are, while a
 * BiquadBase stage needs a1 and a2 negated.
 */
namespace Dravo
{

void polesAndZerosToBiquadCascade (const Complex* poles,
                                   int numPoles,
                                   const Complex* zeros,
                                   int numZeros,
                                   double* b0,
                                   double* b1,
                                   double* b2,
                                   double* a1,
                                   double* a2,
                                   bool lastStageIsFirstOrder)
{
    const int numStages = juce::jmax (numPoles, numZeros);

    for (int i = 0; i < numStages; ++i)
    {
        // A root and its conjugate multiply out to 1 - 2 re z^-1 + |root|^2 z^-2, so a pole at 0.5
        // + 0.5i gives a1 = -1 and a2 = 0.5. Fill the shorter list up with roots at 0, which add
        // no terms.
        const Complex& p = poles[i];
        const Complex& q = zeros[i];

        b0[i] = 1.0;
        b1[i] = -2.0 * q.re;
        b2[i] = q.re * q.re + q.im * q.im;
        a1[i] = -2.0 * p.re;
        a2[i] = p.re * p.re + p.im * p.im;
    }

    // A real pole at 0.5 would otherwise count twice, giving a1 = -1 and a2 = 0.25 instead of a1 =
    // -0.5 and a2 = 0.
    if (lastStageIsFirstOrder && numStages > 0)
    {
        const int i = numStages - 1;
        b1[i] = -zeros[i].re;
        b2[i] = 0.0;
        a1[i] = -poles[i].re;
        a2[i] = 0.0;
    }
}

void polesAndZerosToBiquadCascade (
    const Complex* poles, const Complex* zeros, int order, double* b0, double* b1, double* b2, double* a1, double* a2)
{
    if (order < 1)
        return;

    for (int i = 0; i < order / 2; ++i)
    {
        const Complex& p = poles[2 * i];
        const Complex& pc = poles[2 * i + 1];
        const Complex& q = zeros[2 * i];
        const Complex& qc = zeros[2 * i + 1];

        // Both roots are used, so a pair of real ones works as well: poles at 0.5 and 0.25 give a1
        // = -0.75 and a2 = 0.125. The imaginary parts of sum and product are left out because they
        // cancel for conjugates and are zero for real roots.
        b0[i] = 1.0;
        b1[i] = -(q.re + qc.re);
        b2[i] = q.re * qc.re - q.im * qc.im;
        a1[i] = -(p.re + pc.re);
        a2[i] = p.re * pc.re - p.im * pc.im;
    }

    if (order % 2 == 1)
    {
        // The unpaired root must be real and come last: for order 5, stages 0 and 1 take roots 0
        // to 3 and stage 2 takes root 4.
        const int i = (order - 1) / 2;
        b0[i] = 1.0;
        b1[i] = -zeros[order - 1].re;
        b2[i] = 0.0;
        a1[i] = -poles[order - 1].re;
        a2[i] = 0.0;
    }
}

void biquadCascadeToDirectForm (int numBiquads,
                                const double* b0,
                                const double* b1,
                                const double* b2,
                                const double* a1,
                                const double* a2,
                                double* b,
                                double* a)
{
    if (numBiquads < 0)
        return;

    const int N = 2 * numBiquads;
    std::vector<long double> numerator ((size_t) N + 1, 0.0L), denominator ((size_t) N + 1, 0.0L);
    numerator[0] = denominator[0] = 1.0L;

    // After stage s the products have degree 2 (s + 1); convolve from the top down so that every
    // coefficient still reads the previous product.
    for (int s = 0; s < numBiquads; ++s)
    {
        const int degree = 2 * (s + 1);

        for (int j = degree; j >= 0; --j)
        {
            // The denominator has no factor here because a0 is taken as 1. Two stages with a1 =
            // -0.5 and a2 = 0 give 1, -0.5 and then 1, -1, 0.25.
            long double num = (long double) b0[s] * numerator[(size_t) j];
            long double den = denominator[(size_t) j];

            if (j >= 1)
            {
                num += (long double) b1[s] * numerator[(size_t) j - 1];
                den += (long double) a1[s] * denominator[(size_t) j - 1];
            }

            if (j >= 2)
            {
                num += (long double) b2[s] * numerator[(size_t) j - 2];
                den += (long double) a2[s] * denominator[(size_t) j - 2];
            }

            numerator[(size_t) j] = num;
            denominator[(size_t) j] = den;
        }
    }

    for (int j = 0; j <= N; ++j)
    {
        b[j] = (double) numerator[(size_t) j];
        a[j] = (double) denominator[(size_t) j];
    }

    a[0] = 1.0;
}

double getBiquadMagnitudeAt (double b0, double b1, double b2, double a1, double a2, double omega)
{
    // Extended precision: near DC the denominator of a low stage is a small difference of terms
    // around 1, and the gain normalisation of crossovers needs it to the last bits.
    using Wide = long double;
    // The factor 2 of the cross terms is already in c1 and c2. For b0 = 1, a1 = -0.5 and the rest
    // 0, omega 0 gives 1 / (1.25 - 1) = 4, so a magnitude of 2.
    const Wide c1 = 2.0L * std::cos ((Wide) omega);
    const Wide c2 = 2.0L * std::cos (2.0L * (Wide) omega);
    const Wide B0 = b0, B1 = b1, B2 = b2, A1 = a1, A2 = a2;
    const Wide numerator = B0 * B0 + B1 * B1 + B2 * B2 + (B0 * B1 + B1 * B2) * c1 + B0 * B2 * c2;
    const Wide denominator = 1.0L + A1 * A1 + A2 * A2 + (A1 + A1 * A2) * c1 + A2 * c2;
    return (double) std::sqrt (numerator / denominator);
}

void normalizeBiquadStages (
    double* b0, double* b1, double* b2, double* a1, double* a2, double omega, int numStages, double gain)
{
    for (int i = 0; i < numStages; ++i)
    {
        const double factor = gain / getBiquadMagnitudeAt (b0[i], b1[i], b2[i], a1[i], a2[i], omega);
        b0[i] *= factor;
        b1[i] *= factor;
        b2[i] *= factor;
    }
}

void directFormToLatticeFir (const double* h, int order, double* k)
{
    if (order < 1)
    {
        k[0] = h[0];
        return;
    }

    // Dividing by the first tap makes the polynomial start with 1, as the recursion needs; the
    // gain is kept apart in k[0].
    const double g = h[0];
    std::vector<double> c ((size_t) order + 1, 0.0), previous ((size_t) order + 1, 0.0);

    for (int j = 1; j <= order; ++j)
        c[(size_t) j] = h[j] / g;

    // Step down: each reflection coefficient is the last coefficient of the current polynomial.
    for (int m = order; m >= 2; --m)
    {
        const double km = c[(size_t) m];
        k[m] = km;
        // Entries j and m - j each need the other's old value, so the step reads from a copy. Taps
        // 1, 0.6, 0.5 give k[2] = 0.5 and k[1] = (0.6 - 0.3) / 0.75 = 0.4.
        previous = c;

        for (int j = 1; j <= m - 1; ++j)
            c[(size_t) j] = (previous[(size_t) j] - km * previous[(size_t) (m - j)]) / (1.0 - km * km);
    }

    k[1] = c[1];
    k[0] = g;
}

void latticeToDirectFormFir (const double* k, int order, double* h)
{
    const double g = k[0];

    if (order < 1)
    {
        h[0] = g;
        return;
    }

    std::vector<double> A ((size_t) order + 1, 0.0), previous ((size_t) order + 1, 0.0);
    A[0] = 1.0;
    A[1] = k[1];

    // Step up from the order-1 polynomial [1, k1].
    for (int m = 2; m <= order; ++m)
    {
        // The copy is needed for the same reason as in the step down. With k[1] = 0.4 and k[2] =
        // 0.5, A[1] becomes 0.4 + 0.5 * 0.4 = 0.6.
        previous = A;

        for (int j = 1; j <= m - 1; ++j)
            A[(size_t) j] = previous[(size_t) j] + k[m] * previous[(size_t) (m - j)];

        A[(size_t) m] = k[m];
    }

    // Nothing is written to h until all of k has been read, so both may be the same array.
    h[0] = g;

    for (int j = 1; j <= order; ++j)
        h[j] = g * A[(size_t) j];
}

} // namespace Dravo

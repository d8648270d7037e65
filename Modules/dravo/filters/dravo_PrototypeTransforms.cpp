/*
 * Moves the poles and zeros of a prototype filter to a target band in the s-plane and, as a last
 * step, to the z-plane. The prototypeToAnalog functions rewrite the caller's arrays, and a zero
 * count below the pole count stands for zeros at infinity. The sPlanePrototype functions read n
 * poles and n zeros, write to separate arrays and expect zeros at infinity as explicit infinite
 * entries. Both families get their band types from the same two quadratic formulas. Only roots are
 * mapped: the unnamed double* arguments are ignored and no gain is computed.
 */
namespace Dravo
{

namespace
{
const Complex infiniteRoot { std::numeric_limits<double>::infinity(), 0.0 };

// The two roots t + r and t - r that a prototype root yields in the band mappings.
struct RootPair
{
    Complex plus, minus;
};

// Solves s = (S^2 + wc^2) / (bw S) for S, so one prototype root gives two whose product is wc^2.
// With edges 1 and 4, wc = 2 and bw = 3: the prototype edge s = j gives t = 1.5j and r = 2.5j,
// hence 4j and -1j, the two band edges.
RootPair bandpassRoots (const Complex& s, double wc, double bw)
{
    const Complex t = s * (0.5 * bw);
    const Complex r = sqrtC (t * t - wc * wc);
    return { t + r, t - r };
}

// The same quadratic with s replaced by 1 / s, which puts the prototype's passband outside the
// band. The root must not be zero, as it is the divisor.
RootPair bandrejectRoots (const Complex& s, double wc, double bw)
{
    const Complex t = (0.5 * bw) / s;
    const Complex r = sqrtC (t * t - wc * wc);
    return { t + r, t - r };
}

// Exchanges the entries 4j + 1 and 4j + 2 so that (p+, p-, conj p+, conj p-) becomes
// (p+, conj p+, p-, conj p-).
void repairRoots (Complex* roots, int n, const Complex* prototypeZeros = nullptr)
{
    // Each group of four comes from two neighbouring prototype roots, taken to be conjugates. The
    // bound leaves out the last two entries for an odd n: with n = 3 only entries 1 and 2 are
    // swapped, and the real root's pair at 4 and 5 stays. Groups from infinite zeros are skipped
    // when prototypeZeros is given.
    for (int j = 0; 4 * j + 2 <= 2 * n - 1; ++j)
        if (prototypeZeros == nullptr || ! prototypeZeros[2 * j].isInfinite())
            std::swap (roots[4 * j + 1], roots[4 * j + 2]);
}

// The out-of-place band mappings: prototype root i yields roots 2i and 2i + 1; an infinite prototype
// zero yields the given pair.
template <typename MapRoot>
void mapBandOutOfPlace (const Complex* prototypePoles,
                        const Complex* prototypeZeros,
                        Complex* poles,
                        Complex* zeros,
                        int n,
                        double wl,
                        double wu,
                        MapRoot mapRoot,
                        RootPair zerosOfInfinity)
{
    // The centre is the geometric mean of the edges, because the mapping is symmetric on a
    // logarithmic frequency axis.
    const double wc = std::sqrt (wl * wu);
    const double bw = wu - wl;

    for (int i = 0; i < n; ++i)
    {
        const auto p = mapRoot (prototypePoles[i], wc, bw);
        // An infinite zero bypasses the formula and takes the limits supplied by the caller.
        const auto q = prototypeZeros[i].isInfinite() ? zerosOfInfinity : mapRoot (prototypeZeros[i], wc, bw);
        poles[2 * i] = p.plus;
        poles[2 * i + 1] = p.minus;
        zeros[2 * i] = q.plus;
        zeros[2 * i + 1] = q.minus;
    }
}
} // namespace

//==============================================================================
void prototypeToAnalogLowpass (Complex* poles, int numPoles, Complex* zeros, int numZeros, double*, double wc)
{
    for (int i = 0; i < numPoles; ++i)
        poles[i] *= wc;

    for (int i = 0; i < numZeros; ++i)
        zeros[i] *= wc;
}

// Replaces s by wc / s, so a pole at -0.5 with wc = 1000 moves to -2000. No root may be zero, and
// zeros needs room for numPoles entries.
void prototypeToAnalogHighpass (Complex* poles, int numPoles, Complex* zeros, int numZeros, double*, double wc)
{
    for (int i = 0; i < numPoles; ++i)
        poles[i] = wc / poles[i];

    for (int i = 0; i < numZeros; ++i)
        zeros[i] = wc / zeros[i];

    // Zeros at infinity land at the origin under the inversion.
    for (int i = numZeros; i < numPoles; ++i)
        zeros[i] = Complex();
}

void prototypeToAnalogHighShelv (Complex* poles, int numPoles, Complex* zeros, int numZeros, double*, double wc)
{
    const int count = juce::jmax (numPoles, numZeros);
    // Each array is overwritten from the other's old content, so both are copied first. Both must
    // be readable up to the larger of the two counts.
    std::vector<Complex> oldPoles (poles, poles + count), oldZeros (zeros, zeros + count);

    for (int i = 0; i < numPoles; ++i)
        poles[i] = oldZeros[(size_t) i] * wc;

    for (int i = 0; i < numZeros; ++i)
        zeros[i] = oldPoles[(size_t) i] * wc;
}

// Both arrays must hold 2 * numPoles entries, and zeros beyond numPoles are dropped.
void prototypeToAnalogBandpass (
    Complex* poles, int numPoles, Complex* zeros, int numZeros, double*, double wl, double wu)
{
    const double wc = std::sqrt (wl * wu);
    const double bw = wu - wl;
    const int M = 2 * numPoles;
    std::vector<Complex> newPoles ((size_t) juce::jmax (0, M)), newZeros ((size_t) juce::jmax (0, M));

    for (int k = 0; k < numPoles; ++k)
    {
        const auto roots = bandpassRoots (poles[k], wc, bw);
        newPoles[(size_t) k] = roots.plus;
        // The minus roots fill the array from the end. For prototype roots a, conj a and a real b
        // the order is a+, conj a+, b+, b-, conj a-, a-, which keeps conjugates adjacent.
        newPoles[(size_t) (M - 1 - k)] = roots.minus;
    }

    for (int k = 0; k < juce::jmin (numZeros, numPoles); ++k)
    {
        const auto roots = bandpassRoots (zeros[k], wc, bw);
        newZeros[(size_t) k] = roots.plus;
        newZeros[(size_t) (M - 1 - k)] = roots.minus;
    }

    for (int k = juce::jmax (0, numZeros); k < numPoles; ++k)
    {
        // A zero at infinity splits into one at the origin and one that stays at infinity.
        newZeros[(size_t) k] = Complex();
        newZeros[(size_t) (M - 1 - k)] = infiniteRoot;
    }

    std::copy (newPoles.begin(), newPoles.end(), poles);
    std::copy (newZeros.begin(), newZeros.end(), zeros);
}

void prototypeToAnalogBandstop (
    Complex* poles, int numPoles, Complex* zeros, int numZeros, double*, double wl, double wu)
{
    const double wc = std::sqrt (wl * wu);
    const double bw = wu - wl;
    // Both arrays must have room for M entries, twice the larger count.
    const int M = 2 * juce::jmax (numPoles, numZeros, 0);
    // Root k is written to 2k and 2k + 1, which would overwrite root k + 1 before it is read,
    // hence the separate buffers.
    std::vector<Complex> newPoles ((size_t) M), newZeros ((size_t) M);

    for (int k = 0; k < numPoles; ++k)
    {
        const auto roots = bandrejectRoots (poles[k], wc, bw);
        // Plus and minus roots stay side by side here; no repairRoots() pass follows, unlike in
        // sPlanePrototypeToBandreject().
        newPoles[(size_t) (2 * k)] = roots.plus;
        newPoles[(size_t) (2 * k + 1)] = roots.minus;
    }

    for (int k = 0; k < numZeros; ++k)
    {
        const auto roots = bandrejectRoots (zeros[k], wc, bw);
        newZeros[(size_t) (2 * k)] = roots.plus;
        newZeros[(size_t) (2 * k + 1)] = roots.minus;
    }

    for (int k = juce::jmax (0, numZeros); k < numPoles; ++k)
    {
        // As s goes to infinity t vanishes and the roots become +j wc and -j wc: full rejection at
        // the centre frequency.
        newZeros[(size_t) (2 * k)] = Complex (0.0, wc);
        newZeros[(size_t) (2 * k + 1)] = Complex (-0.0, -wc);
    }

    std::copy (newPoles.begin(), newPoles.end(), poles);
    std::copy (newZeros.begin(), newZeros.end(), zeros);
}

//==============================================================================
void sPlanePrototypeToLowpass (
    const Complex* prototypePoles, const Complex* prototypeZeros, Complex* poles, Complex* zeros, int n, double wc)
{
    for (int i = 0; i < n; ++i)
    {
        poles[i] = prototypePoles[i] * wc;
        zeros[i] = prototypeZeros[i].isInfinite() ? infiniteRoot : prototypeZeros[i] * wc;
    }
}

void sPlanePrototypeToHighpass (
    const Complex* prototypePoles, const Complex* prototypeZeros, Complex* poles, Complex* zeros, int n, double wc)
{
    for (int i = 0; i < n; ++i)
    {
        poles[i] = wc / prototypePoles[i];
        // The limit of wc / s for an infinite zero is the origin.
        zeros[i] = prototypeZeros[i].isInfinite() ? Complex() : wc / prototypeZeros[i];
    }
}

// Exchanging poles and zeros inverts the low-shelf's response, which moves the gain difference to
// the high end up to a constant factor. The outputs must not overlap the inputs, as poles[i] is
// written before prototypePoles[i] is read.
void sPlanePrototypeToHighShelv (
    const Complex* prototypePoles, const Complex* prototypeZeros, Complex* poles, Complex* zeros, int n, double wc)
{
    for (int i = 0; i < n; ++i)
    {
        poles[i] = prototypeZeros[i] * wc;
        zeros[i] = prototypePoles[i] * wc;
    }
}

// Writes 2n poles and 2n zeros. The outputs must not share memory with the prototype arrays, since
// root i lands on entries 2i and 2i + 1.
void sPlanePrototypeToBandpass (const Complex* prototypePoles,
                                const Complex* prototypeZeros,
                                Complex* poles,
                                Complex* zeros,
                                int n,
                                double wl,
                                double wu)
{
    // An infinite zero yields one zero at infinity and one at the origin.
    mapBandOutOfPlace (prototypePoles, prototypeZeros, poles, zeros, n, wl, wu, bandpassRoots, { infiniteRoot, {} });
    repairRoots (poles, n);
    // Infinite zeros are reordered too: (inf, 0, inf, 0) becomes (inf, inf, 0, 0), so equal real
    // values are neighbours.
    repairRoots (zeros, n);
}

void sPlanePrototypeToBandreject (const Complex* prototypePoles,
                                  const Complex* prototypeZeros,
                                  Complex* poles,
                                  Complex* zeros,
                                  int n,
                                  double wl,
                                  double wu)
{
    // An infinite zero yields the notch zeros +j wc and -j wc, already conjugate neighbours.
    const double wc = std::sqrt (wl * wu);
    mapBandOutOfPlace (prototypePoles,
                       prototypeZeros,
                       poles,
                       zeros,
                       n,
                       wl,
                       wu,
                       bandrejectRoots,
                       { Complex (0.0, wc), Complex (-0.0, -wc) });
    repairRoots (poles, n);
    // The prototype zeros are passed so that groups made of +j wc, -j wc, +j wc, -j wc are left
    // alone; a swap would put equal values side by side and separate the conjugates.
    repairRoots (zeros, n, prototypeZeros);
}

//==============================================================================
void bilinearAnalogToDigital (Complex* poles, int numPoles, Complex* zeros, int numZeros, double sampleRate, double*)
{
    // Half the sampling period, for z = (1 + s c) / (1 - s c). At 48000 Hz a pole at -32000 scales
    // to -1/3 and maps to (2/3) / (4/3) = 0.5. The left half-plane lands inside the unit circle.
    // Frequencies are not prewarped here, so the analog design has to allow for the warping.
    const double c = 0.5 / sampleRate;

    for (int i = 0; i < numPoles; ++i)
    {
        const Complex scaled = poles[i] * c;
        poles[i] = (1.0 + scaled) / (1.0 - scaled);
    }

    for (int i = 0; i < numZeros; ++i)
    {
        if (zeros[i].isInfinite())
        {
            // The limit of the mapping at infinity is z = -1, the Nyquist frequency. Only zeros
            // get this treatment, so poles must be finite.
            zeros[i] = Complex (-1.0, 0.0);
            continue;
        }

        const Complex scaled = zeros[i] * c;
        zeros[i] = (1.0 + scaled) / (1.0 - scaled);
    }
}

} // namespace Dravo

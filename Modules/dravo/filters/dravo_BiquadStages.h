#pragma once

namespace Dravo
{

/** The five coefficients of one second-order section.

    Stage convention: y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] + a1 y[n-1] + a2 y[n-2], the feedback
    coefficients entering with a plus sign (a pole pair at radius r and angle w has a1 = 2 r cos w and
    a2 = -r^2). A new object is a pass-through.
*/
class BiquadBase
{
public:
    BiquadBase() = default;

    /** Stores the five coefficients as given, without any check. */
    void setCoefficients (double newB0, double newB1, double newB2, double newA1, double newA2) noexcept
    {
        b0 = newB0;
        b1 = newB1;
        b2 = newB2;
        a1 = newA1;
        a2 = newA2;
    }

    /** Back to pass-through (b0 = 1, the rest 0); the state of a derived stage is kept. */
    void initializeCoefficients() noexcept { setCoefficients (1.0, 0.0, 0.0, 0.0, 0.0); }

    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

//==============================================================================
/** The four state values of one channel in direct form I (the previous two inputs and outputs), run
    with coefficients held elsewhere.
*/
struct BiquadStateDF1
{
    void reset() noexcept { x1 = x2 = y1 = y2 = 0.0; }

    /** Filters one sample with the given coefficients (stage convention). */
    inline double process (const BiquadBase& c, double in) noexcept
    {
        const double y = c.b0 * in + c.b1 * x1 + c.b2 * x2 + c.a1 * y1 + c.a2 * y2;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
        return y;
    }

    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};

//==============================================================================
/** One channel in direct form I. */
class BiquadMonoDF1 : public BiquadBase
{
public:
    BiquadMonoDF1() = default;

    /** Clears the state; the coefficients stay. */
    void reset() noexcept { state.reset(); }

    /** Filters one sample. */
    inline double getSample (double in) noexcept { return state.process (*this, in); }

    BiquadStateDF1 state;
};

//==============================================================================
/** Two channels in direct form I sharing one coefficient set. */
class BiquadStereoDF1 : public BiquadBase
{
public:
    BiquadStereoDF1() = default;

    /** Clears the state of both channels; the coefficients stay. */
    void reset() noexcept
    {
        left.reset();
        right.reset();
    }

    /** Filters one frame in place. */
    inline void getSampleFrameStereo (double* leftSample, double* rightSample) noexcept
    {
        *leftSample = left.process (*this, *leftSample);
        *rightSample = right.process (*this, *rightSample);
    }

    BiquadStateDF1 left, right;
};

//==============================================================================
/** Two channels in transposed direct form II sharing one coefficient set: two state values per
    channel.
*/
class BiquadStereoDF2 : public BiquadBase
{
public:
    BiquadStereoDF2() = default;

    /** Clears the state of both channels; the coefficients stay. */
    void reset() noexcept { s1L = s2L = s1R = s2R = 0.0; }

    /** Filters one frame in place. */
    inline void getSampleFrameStereo (double* left, double* right) noexcept
    {
        const double yL = b0 * *left + s1L;
        s1L = b1 * *left + a1 * yL + s2L;
        s2L = b2 * *left + a2 * yL;

        const double yR = b0 * *right + s1R;
        s1R = b1 * *right + a1 * yR + s2R;
        s2R = b2 * *right + a2 * yR;

        *left = yL;
        *right = yR;
    }

    double s1L = 0.0, s2L = 0.0, s1R = 0.0, s2R = 0.0;
};

//==============================================================================
// Design functions. They work on five parallel coefficient arrays (one entry per stage) in the design
// convention, (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2), and write only into arrays the caller
// provides. Nothing is validated: degenerate input gives non-finite numbers.

/** One stage per root entry, each entry standing for itself and its conjugate: writes
    max (numPoles, numZeros) stages (both root arrays must hold that many). With lastStageIsFirstOrder
    the last stage is the first-order section of the real parts of its pole and zero.
*/
void polesAndZerosToBiquadCascade (const Complex* poles,
                                   int numPoles,
                                   const Complex* zeros,
                                   int numZeros,
                                   double* b0,
                                   double* b1,
                                   double* b2,
                                   double* a1,
                                   double* a2,
                                   bool lastStageIsFirstOrder);

/** The root arrays hold all order roots with conjugates side by side; writes (order + 1) / 2 stages,
    the last one first-order for an odd order. An even order below 2 writes nothing.
*/
void polesAndZerosToBiquadCascade (
    const Complex* poles, const Complex* zeros, int order, double* b0, double* b1, double* b2, double* a1, double* a2);

/** Multiplies the stages out (in extended precision) into a numerator b and a denominator a of
    2 numBiquads + 1 coefficients each, a[0] = 1: y[n] = sum b[j] x[n-j] - sum (j >= 1) a[j] y[n-j].
    No stage writes b[0] = a[0] = 1; a negative count writes nothing.
*/
void biquadCascadeToDirectForm (int numBiquads,
                                const double* b0,
                                const double* b1,
                                const double* b2,
                                const double* a1,
                                const double* a2,
                                double* b,
                                double* a);

/** The magnitude of one stage at omega radians per sample (pi at half the sample rate). */
double getBiquadMagnitudeAt (double b0, double b1, double b2, double a1, double a2, double omega);

/** Scales b0, b1 and b2 of each of the first numStages stages so that the stage alone has the given
    magnitude at omega; a stage whose magnitude there is 0 becomes non-finite.
*/
void normalizeBiquadStages (
    double* b0, double* b1, double* b2, double* a1, double* a2, double omega, int numStages, double gain);

/** An FIR filter's order + 1 taps h (h0 nonzero) to its lattice form k: k[0] the gain h0, k[1..order]
    the reflection coefficients. An order below 1 writes k[0] only; a reflection coefficient of
    magnitude 1 on the way gives non-finite values.
*/
void directFormToLatticeFir (const double* h, int order, double* k);

/** The inverse of directFormToLatticeFir(): the lattice k[0..order] to the taps h[0..order]. An order
    below 1 writes h[0] = k[0] only.
*/
void latticeToDirectFormFir (const double* k, int order, double* h);

} // namespace Dravo

#pragma once

namespace Dravo
{

/** Designs the poles and zeros of normalised analog prototype filters (s-plane, passband edge or
    corner at 1 rad/s): Butterworth, Chebychev, inverse Chebychev, elliptic and Bessel lowpasses, and
    Butterworth, Chebychev, inverse Chebychev and elliptic low-shelves.

    Only one member of each complex-conjugate pair is stored (indices 0..L-1); for an odd order the
    real pole and the real zero (or the zero at infinity) sit at index L. A zero at infinity is held as
    +inf + 0j.

    Settings mark the design as pending; it is computed on demand. Rejected settings are ignored and no
    errors are reported. Designs allocate only when the order changes: not for the audio thread.
*/
class PrototypeDesigner
{
public:
    enum ApproximationMethods
    {
        BUTTERWORTH = 1,
        CHEBYCHEV,
        INVERSE_CHEBYCHEV,
        ELLIPTIC,
        BESSEL
    };

    enum PrototypeModes
    {
        LOWPASS_PROTOTYPE = 1,
        LOWSHELV_PROTOTYPE
    };

    /** Builds a designer with the default design: a Butterworth lowpass of order 2. */
    PrototypeDesigner();
    ~PrototypeDesigner();

    //==============================================================================
    /** Sets the filter order; accepted when at least 1 and different. */
    void setOrder (int newOrder);

    /** Sets the approximation method (one of ApproximationMethods); any different value is taken. */
    void setApproximationMethod (int newMethod);

    /** Sets lowpass (1) or low-shelf (2); other values are ignored. */
    void setPrototypeMode (int newMode);

    /** Passband ripple in dB, 0 or more. */
    void setPassbandRipple (double newRipple);

    /** Stopband rejection in dB, 0 or more. */
    void setStopbandRejection (double newRejection);

    /** Shelf gain in dB. */
    void setGain (double newGain);

    /** Gain far from the shelf in dB. */
    void setReferenceGain (double newReferenceGain);

    /** Fraction of the shelf gain that defines the bandwidth edge, strictly between 0 and 1 and not
        below the stopband gain ratio.
    */
    void setPassbandGainRatio (double newPassbandGainRatio);

    /** Fraction of the shelf gain that defines the stopband edge, strictly between 0 and 1 and below
        the passband gain ratio.
    */
    void setStopbandGainRatio (double newStopbandGainRatio);

    //==============================================================================
    /** Frees and reallocates the pole and zero arrays with L + r zero entries. */
    void allocatePolesAndZeros();

    /** Runs the pending design, if any. */
    void updatePolesAndZeros();

    /** Updates when pending, then copies the L + r stored poles and zeros. */
    void getPolesAndZeros (Complex* poles, Complex* zeros);

    int getOrder() const noexcept { return N; }
    int getApproximationMethod() const noexcept { return approximationMethod; }
    int getPrototypeMode() const noexcept { return prototypeMode; }
    bool isDesignPending() const noexcept { return stateIsDirty; }
    double getPassbandRipple() const noexcept { return Ap; }
    double getStopbandRejection() const noexcept { return As; }
    double getPassbandGainRatio() const noexcept { return bandwidthGainRatio; }
    double getStopbandGainRatio() const noexcept { return stopbandGainRatio; }

    int getNumFinitePoles() const noexcept { return numFinitePoles; }
    int getNumFiniteZeros() const noexcept { return numFiniteZeros; }
    int getNumNonRedundantFinitePoles() const noexcept { return (numFinitePoles + numFinitePoles % 2) / 2; }
    int getNumNonRedundantFiniteZeros() const noexcept { return (numFiniteZeros + numFiniteZeros % 2) / 2; }

    bool hasCurrentMethodRippleParameter() const noexcept;
    bool hasCurrentMethodRejectionParameter() const noexcept;

    /** Product of (s - z) over the finite zeros divided by the product of (s - p) over the finite
        poles, both members of every pair included; no gain constant is applied.
    */
    Complex getFilterResponseAt (Complex s);

    /** |getFilterResponseAt (j omega)|. */
    double getMagnitudeAt (double omega);

    /** Bisects for the frequency (rad/s) at which the magnitude, assumed to fall with frequency,
        crosses the given value between low and high (resolution 0.0001).
    */
    double findFrequencyWithMagnitude (double magnitude, double low, double high);

    //==============================================================================
    // Order estimators: real numbers, not rounded.
    static double getRequiredButterworthOrder (double passbandFrequency,
                                               double passbandRipple,
                                               double stopbandFrequency,
                                               double stopbandRipple);
    static double getRequiredChebychevOrder (double passbandFrequency,
                                             double passbandRipple,
                                             double stopbandFrequency,
                                             double stopbandRipple);
    static double getRequiredEllipticOrder (double passbandFrequency,
                                            double passbandRipple,
                                            double stopbandFrequency,
                                            double stopbandRipple);

    /** Solves the elliptic degree equation for the selectivity k from the order and the
        discrimination k1 (product method, or the nome method below k1 = 1e-6).
    */
    static double ellipdeg (int N, double k1);

    /** The inverse problem: the discrimination k1 from the order and the selectivity k. */
    static double ellipdeg1 (int N, double k);

    /** Nome method for the elliptic degree equation, with n = 1/N. */
    static double ellipdeg2 (double n, double k1);

    /** Turns the prototype into a flat response (no finite poles or zeros). */
    void makeBypass() noexcept;

    /** Kept for the interface; does nothing. */
    void rescalePoles (double) noexcept {}

private:
    void makeButterworthLowpass();
    void makeChebychevLowpass();
    void makeInverseChebychevLowpass();
    void makeEllipticLowpass();
    void makeBesselLowpass();
    void makeButterworthLowShelv();
    void makeChebychevLowShelv();
    void makeInverseChebychevLowShelv();
    void makeEllipticLowShelv();

    int N = 2;
    int approximationMethod = BUTTERWORTH;
    int prototypeMode = LOWPASS_PROTOTYPE;
    double Ap = 0.0;  // passband ripple, dB
    double As = 60.0; // stopband rejection, dB
    double G = 0.0;   // shelf gain, dB
    double G0 = 0.0;  // reference gain, dB
    double bandwidthGainRatio = 0.95;
    double stopbandGainRatio = 0.05;
    int L = 1;
    int r = 0;
    int numFinitePoles = 2;
    int numFiniteZeros = 0;
    std::unique_ptr<Complex[]> z;
    std::unique_ptr<Complex[]> p;
    bool stateIsDirty = true;

    JUCE_DECLARE_NON_COPYABLE (PrototypeDesigner)
};

} // namespace Dravo

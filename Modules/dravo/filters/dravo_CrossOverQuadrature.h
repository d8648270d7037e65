#pragma once

namespace Dravo
{

/** Splits a stereo signal into low, mid and high bands (or low and high in two-way mode) with
    Linkwitz-Riley crossovers: every band filter is a Butterworth filter applied twice in series. The
    low band is the lowpass at the low/mid frequency; the rest (its highpass) is split at the mid/high
    frequency into the mid band (lowpass) and the high band (highpass). For odd orders one of the two
    highpasses in series is inverted, so that the two bands of a crossover point sum to an allpass.

    Setters redesign at once (allocating: not for the audio thread) and restart the filters from
    silence; processing allocates nothing.
*/
class CrossOver
{
public:
    /** Builds the sixteen cascades with room for maxOrder stages each (12 when below 1); orders are
        limited to 1..maxOrder.
    */
    explicit CrossOver (int maxOrder = 16);
    ~CrossOver();

    //==============================================================================
    /** Sample rate in Hz, taken when positive; redesigns. */
    void setSampleRate (double newSampleRate);
    /** Frequency in Hz, taken above 0 and up to 20000; redesigns in any case. The two crossover
        frequencies are not kept in order.
    */
    void setLowMidFreq (double newFrequency);
    void setMidHighFreq (double newFrequency);
    /** Butterworth order of each of the two filters in series, taken within 1..maxOrder; redesigns in
        any case.
    */
    void setLowMidOrder (int newOrder);
    void setMidHighOrder (int newOrder);
    /** Two bands only: the mid output carries everything above the low/mid frequency and the high
        output is silent. Nothing is redesigned.
    */
    void setTwoWayMode (bool shouldBeTwoWay) noexcept { twoWayMode = shouldBeTwoWay; }
    /** Mono mode processes the left input only and copies its bands to the right outputs, at half the
        cost; the right input is ignored. Nothing is redesigned.
    */
    void setMonoMode (bool shouldBeMono) noexcept { monoMode = shouldBeMono; }

    double getLowMidFreq() const noexcept { return lowMidFreq; }
    double getMidHighFreq() const noexcept { return midHighFreq; }
    int getLowMidOrder() const noexcept { return lowMidOrder; }
    int getMidHighOrder() const noexcept { return midHighOrder; }
    bool isInTwoWayMode() const noexcept { return twoWayMode; }
    bool isInMonoMode() const noexcept { return monoMode; }

    /** The cascade numbered 1..16 (lowpass, highpass, mid/high lowpass, mid/high highpass groups). */
    const BiquadCascade& getCascade (int number) const { return *cascades[(size_t) (number - 1)]; }

    /** Clears the state of every stage of all cascades. */
    void resetBuffers() noexcept;

    /** Designs every cascade from the current settings. */
    void updateFilterCoefficients();

    //==============================================================================
    /** The bands' magnitudes in dB at n frequencies in Hz. The high band is -120 dB in two-way mode. */
    void getLowpassResponse (const double* frequencies, double* magnitudes, int n) const;
    void getBandpassResponse (const double* frequencies, double* magnitudes, int n) const;
    void getHighpassResponse (const double* frequencies, double* magnitudes, int n) const;

    //==============================================================================
    /** Splits one stereo sample frame into its bands. */
    void processSampleFrameStereo (double inL,
                                   double inR,
                                   double* lowL,
                                   double* lowR,
                                   double* midL,
                                   double* midR,
                                   double* highL,
                                   double* highR) noexcept;

private:
    struct Bands
    {
        double low, mid, high;
    };

    /** One channel through its cascades: channel 0 uses the first two of each group, channel 1 the
        last two.
    */
    Bands processChannel (double in, int channel) noexcept;
    void designGroup (HighOrderEqualizerDesigner& designer, int firstCascade, int mode, int order);

    double sampleRate = 44100.0;
    double lowMidFreq = 250.0;
    double midHighFreq = 4000.0;
    int lowMidOrder = 2;
    int midHighOrder = 2;
    bool twoWayMode = false;
    bool monoMode = false;
    int maxOrder;
    std::array<std::unique_ptr<BiquadCascade>, 16> cascades;

    JUCE_DECLARE_NON_COPYABLE (CrossOver)
};

//==============================================================================
/** A complex filter that passes the positive frequencies of a real signal and rejects the negative
    ones, so that its output is an analytic signal (real and imaginary parts in quadrature). It is an
    elliptic lowpass at a quarter of the sample rate (default order 12, 0.1 dB ripple, 40 dB
    rejection) whose digital poles and zeros are turned by a quarter circle, realised as first-order
    complex sections with one overall gain of about 2.

    Setters redesign (allocating: not for the audio thread) and keep the state; getSample() allocates
    nothing.
*/
class QuadratureNetwork
{
public:
    static constexpr int maxOrder = 20;

    QuadratureNetwork();

    /** Number of sections: values above 20 are ignored, 0 or below leave no sections (a plain gain). */
    void setOrder (int newOrder);
    void setApproximationMethod (int newMethod);
    void setRipple (double newRipple);
    void setStopbandRejection (double newStopbandRejection);

    /** Designs the poles, zeros and gain from the designer's settings. When the settings give no
        usable design (a zero ripple, for one) the previous coefficients stay and false is returned.
    */
    bool updateCoefficients();

    /** Clears the memory of all sections. */
    void reset() noexcept;

    int getOrder() const noexcept { return order; }
    double getGain() const noexcept { return gain; }
    const Complex* getPoles() const noexcept { return poles; }
    const Complex* getZeros() const noexcept { return zeros; }

    /** Filters one real sample into one complex sample. */
    inline Complex getSample (double in) noexcept
    {
        // As in BiquadCascade: rounds decaying states to zero instead of letting them turn denormal.
        constexpr double antiDenormal = (double) 0.1f;
        double re = in, im = 0.0;

        for (int k = 0; k < order; ++k)
        {
            const Complex& q = zeros[k];
            const Complex& p = poles[k];
            Complex& x1 = inputMemory[k];
            Complex& y1 = outputMemory[k];
            double yRe = re - (q.re * x1.re - q.im * x1.im) + (p.re * y1.re - p.im * y1.im);
            double yIm = im - (q.re * x1.im + q.im * x1.re) + (p.re * y1.im + p.im * y1.re);
            yRe = (yRe + antiDenormal) - antiDenormal;
            yIm = (yIm + antiDenormal) - antiDenormal;
            x1 = Complex (re, im);
            y1 = Complex (yRe, yIm);
            re = yRe;
            im = yIm;
        }

        return { gain * re, gain * im };
    }

private:
    Complex poles[maxOrder];
    Complex zeros[maxOrder];
    double gain = 1.0;
    int order = 12;
    Complex inputMemory[maxOrder];
    Complex outputMemory[maxOrder];
    HighOrderEqualizerDesigner designer;

    JUCE_DECLARE_NON_COPYABLE (QuadratureNetwork)
};

} // namespace Dravo

/*
 * Turns a fixed analog elliptic prototype into six digital lowpass stages for a chosen decimation
 * factor. The constructor stores one root of each conjugate pair; setSubDivision() scales and maps
 * these into the inherited coefficient arrays, so a new factor needs no new prototype.
 */
namespace Dravo
{

EllipticSubBandFilter::EllipticSubBandFilter() : BiquadCascade (12)
{
    setNumStages (numPrototypePairs);

    PrototypeDesigner designer;
    designer.setApproximationMethod (PrototypeDesigner::ELLIPTIC);
    designer.setPrototypeMode (PrototypeDesigner::LOWPASS_PROTOTYPE);
    // Order 12 has six conjugate pairs, one root of each filling the six-element arrays, so order
    // and array size must change together.
    designer.setOrder (2 * numPrototypePairs);
    designer.setPassbandRipple (0.1);
    designer.setStopbandRejection (96.0);
    designer.getPolesAndZeros (prototypePoles, prototypeZeros);

    setSubDivision (2.0);
}

void EllipticSubBandFilter::setSubDivision (double factor) noexcept
{
    if (! (factor > 1.0))
    {
        initBiquadCoeffs();
        return;
    }

    subdivision = factor;

    const double fs = sampleRate;
    // Factor 2 gives 0.47 pi = 1.477 radians per sample. The rate cancels further down, leaving
    // each root scaled by tan (0.738) = 0.91.
    const double digitalEdge = 0.94 * juce::MathConstants<double>::pi / factor;
    const double analogEdge = 2.0 * fs * std::tan (0.5 * digitalEdge);

    // Bilinear transform z = (1 + s/2fs) / (1 - s/2fs) of a prototype root scaled to the edge.
    const auto toZPlane = [fs, analogEdge] (const Complex& root)
    {
        // A zero at infinity lands on Nyquist.
        if (root.isInfinite())
            return Complex (-1.0);

        const Complex s = root * analogEdge;

        const Complex scaled = s / (2.0 * fs);
        return (1.0 + scaled) / (1.0 - scaled);
    };

    for (int i = 0; i < numPrototypePairs; ++i)
    {
        const Complex pole = toZPlane (prototypePoles[i]);
        const Complex zero = toZPlane (prototypeZeros[i]);

        b0[i] = 1.0;
        b1[i] = -2.0 * zero.re;
        b2[i] = zero.re * zero.re + zero.im * zero.im;
        // Unlike in FourPoleFilter, the denominator here is 1 + a1 z^-1 + a2 z^-2.
        a1[i] = -2.0 * pole.re;
        a2[i] = pole.re * pole.re + pole.im * pole.im;

        const double dcNumerator = b0[i] + b1[i] + b2[i];
        const double dcDenominator = 1.0 + a1[i] + a2[i];
        // The root of the square acts as an absolute value: a DC gain of 2 / 0.5 = 4 gives 0.25.
        const double normalisation = 1.0 / std::sqrt ((dcNumerator * dcNumerator) / (dcDenominator * dcDenominator));

        b0[i] *= normalisation;
        b1[i] *= normalisation;
        b2[i] *= normalisation;
    }

    gainFactor = 1.0;
}

} // namespace Dravo

#pragma once

namespace Dravo
{

/** Discrete Fourier transform of a power-of-two length N in double precision, on Complex buffers and
    real signals; it serves the onset detector and the convolvers.

    Its normalisation modes are numbered unlike those of FourierTransformerFloat and
    FourierTransformerDouble:
    - 0: the forward transform is scaled by 1/N,
    - 1: the inverse transform is scaled by 1/N (the default),
    - 2: both directions are scaled by 1/sqrt (N).
    The factor is applied to the input of a transform.

    Sign and packing: X[k] = sum over j of x[j] e^(-2 pi i j k / N) forward, the positive exponent
    inverse. A packed real spectrum is N/2 Complex slots: slot 0 holds X[0] as its real part and
    X[N/2] as its imaginary part, slot k (1 .. N/2 - 1) holds X[k].

    Starts at N = 256, forward, mode 1. All memory is allocated in setBlockSize; the transforms
    allocate nothing. One thread at a time.
*/
class FourierTransformerRadix2
{
public:
    FourierTransformerRadix2();
    ~FourierTransformerRadix2();

    //==============================================================================
    /** Accepts powers of two from 2 up; other sizes change nothing. Throws std::bad_alloc when the new
        tables cannot be allocated, keeping the old ones.
    */
    void setBlockSize (int newBlockSize) { core.setBlockSize (newBlockSize); }

    /** 0 forward, 1 inverse; other values are ignored. */
    void setDirection (int newDirection) noexcept { core.setDirection (newDirection); }

    /** 0 .. 2 as listed above; other values are ignored. */
    void setNormalizationMode (int newMode) noexcept;

    /** Marks the tables for rebuilding before the next transform (the argument is not used). */
    void setRealSignalMode (bool isRealSignal) noexcept { core.setRealSignalMode (isRealSignal); }

    /** Recomputes the factor from the direction and the mode. */
    void updateNormalizationFactor() noexcept { core.updateNormalizationFactor(); }

    int getBlockSize() const noexcept { return core.getBlockSize(); }
    int getLog2BlockSize() const noexcept { return core.getLog2BlockSize(); }
    int getDirection() const noexcept { return core.getDirection(); }
    int getNormalizationMode() const noexcept { return core.getNormalizationMode() - 1; }
    double getNormalizationFactor() const noexcept { return core.getNormalizationFactor(); }

    //==============================================================================
    /** Transforms N complex values in place in the current direction. */
    void transformComplexBufferInPlace (Complex* buffer) noexcept;

    /** Transforms N complex values from input into output (which may be the input). */
    void transformComplexBuffer (const Complex* input, Complex* output) noexcept;

    /** Forward transform of N real samples into the packed spectrum (N/2 slots); sets the direction to
        forward first.
    */
    void transformRealSignal (const double* signal, Complex* spectrum) noexcept;

    /** As above, the packed spectrum written as N doubles (slot k at entries 2k and 2k + 1). */
    void transformRealSignal (const double* signal, double* spectrum) noexcept;

    /** Forward real transform; magnitudes[0] = X[0] (signed), magnitudes[k] = |X[k]| for
        k = 1 .. N/2 - 1.
    */
    void getRealSignalMagnitudes (const double* signal, double* magnitudes) noexcept;

    /** As getRealSignalMagnitudes, and phases[0] = X[N/2] (signed), phases[k] = atan2 (Im, Re) of
        X[k], 0 where X[k] is exactly 0.
    */
    void getRealSignalMagnitudesAndPhases (const double* signal, double* magnitudes, double* phases) noexcept;

    /** Inverse transform of the conjugate-symmetric spectrum given by its packed half into N samples;
        sets the direction to inverse first. In mode 1 this is the exact inverse of transformRealSignal.
    */
    void transformSymmetricSpectrum (const Complex* spectrum, double* signal) noexcept;

    /** As above, the packed spectrum given as N doubles. */
    void transformSymmetricSpectrum (const double* spectrum, double* signal) noexcept;

    /** Packs magnitudes and phases (the layout of getRealSignalMagnitudesAndPhases) into a spectrum
        and transforms it back with transformSymmetricSpectrum.
    */
    void getRealSignalFromMagnitudesAndPhases (const double* magnitudes, const double* phases, double* signal) noexcept;

private:
    // Modes 0 .. 2 here are modes 1 .. 3 of the shared transformer.
    FourierTransformerBase<double> core { 2 };

    JUCE_DECLARE_NON_COPYABLE (FourierTransformerRadix2)
};

} // namespace Dravo

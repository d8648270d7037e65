#pragma once

namespace Dravo
{

/** Discrete Fourier transform of a power-of-two length N for complex buffers and real signals, in
    single (T = float) or double (T = double) precision, with a direction and a normalisation mode.
    The common part of FourierTransformerFloat, FourierTransformerDouble and
    FourierTransformerRadix2.

    Normalisation modes (the factor is applied to the input of a transform):
    - 0: none,
    - 1: the forward transform is scaled by 1/N,
    - 2: the inverse transform is scaled by 1/N,
    - 3: both directions are scaled by 1/sqrt (N).

    Layouts:
    - A complex buffer holds N complex values as 2N interleaved numbers (real, imaginary). The forward
      transform is X[k] = sum over n of x[n] e^(-2 pi i n k / N), the inverse has the positive exponent.
    - A packed real spectrum of N real samples takes N numbers: entry 0 the real value at 0 Hz, entry 1
      the real value of bin N/2, entries 2k and 2k + 1 the real and imaginary parts of bin k,
      k = 1 .. N/2 - 1.
    - Magnitude and phase arrays hold N/2 values: entry 0 of the magnitudes is the signed value at 0 Hz,
      entry 0 of the phases the signed value of bin N/2; entries k = 1 .. N/2 - 1 are the magnitude and
      the phase (radians, atan2; 0 for a bin that is exactly 0) of bin k.

    All memory is allocated in setBlockSize; the transforms allocate nothing. One thread at a time.
*/
template <typename T>
class FourierTransformerBase
{
public:
    /** Block size 256, forward direction, the given normalisation mode and its factor. */
    explicit FourierTransformerBase (int initialNormalizationMode);
    ~FourierTransformerBase();

    //==============================================================================
    /** Accepts powers of two from 2 up; other sizes and the current size change nothing. Reallocates
        the table, the work area and the work buffer; throws std::bad_alloc when they cannot be
        allocated, and then keeps the old size and arrays.
    */
    void setBlockSize (int newBlockSize);

    /** 0 forward, 1 inverse; other values and the current one are ignored. */
    void setDirection (int newDirection) noexcept;

    /** 0 .. 3 as listed above; other values are ignored. */
    void setNormalizationMode (int newMode) noexcept;

    /** Marks the tables for rebuilding before the next transform (the argument is not used). Tables
        built for the other kind of transform are rebuilt anyway.
    */
    void setRealSignalMode (bool isRealSignal) noexcept;

    /** Recomputes the factor: 1/N forward in mode 1 or inverse in mode 2, 1/sqrt (N) in mode 3,
        otherwise 1.
    */
    void updateNormalizationFactor() noexcept;

    int getBlockSize() const noexcept { return blockSize; }
    int getLog2BlockSize() const noexcept { return log2BlockSize; }
    int getDirection() const noexcept { return direction; }
    int getNormalizationMode() const noexcept { return normalizationMode; }
    T getNormalizationFactor() const noexcept { return normalizationFactor; }

    //==============================================================================
    /** Transforms N complex values (2N numbers) in place, in the current direction, input scaled by
        the factor.
    */
    void transformComplexBufferInPlace (T* buffer) noexcept;

    /** As transformComplexBufferInPlace, from input into output (which may be the input). */
    void transformComplexBuffer (const T* input, T* output) noexcept;

    /** Forward transform of N real samples into the packed real spectrum (N numbers); sets the
        direction to forward first. The output may be the input.
    */
    void transformRealSignal (const T* signal, T* spectrum) noexcept;

    /** From a packed real spectrum (N numbers) to N real samples; sets the direction to inverse first.
        With factor 1 the result is N times the signal whose unscaled forward transform gave the
        spectrum; with the inverse scaled by 1/N it is that signal. The output may be the input.
    */
    void transformSymmetricSpectrum (const T* spectrum, T* signal) noexcept;

    /** Forward real transform of N samples, written as N/2 magnitudes and N/2 phases. */
    void getRealSignalMagnitudesAndPhases (const T* signal, T* magnitudes, T* phases) noexcept;

    /** As getRealSignalMagnitudesAndPhases, magnitudes only (entry 0 the value at 0 Hz). */
    void getRealSignalMagnitudes (const T* signal, T* magnitudes) noexcept;

    /** As getRealSignalMagnitudesAndPhases, phases only (entry 0 the value of bin N/2). */
    void getRealSignalPhases (const T* signal, T* phases) noexcept;

    /** Builds the packed spectrum from N/2 magnitudes and phases and transforms it back into N
        samples with transformSymmetricSpectrum.
    */
    void getRealSignalFromMagnitudesAndPhases (const T* magnitudes, const T* phases, T* signal) noexcept;

private:
    void scaledCopy (const T* input, T* output, T factor, int count) const noexcept;
    void forwardIntoWorkBuffer (const T* signal) noexcept;

    int blockSize = 0;
    int log2BlockSize = 0;
    int direction = 0;
    int normalizationMode = 0;
    T normalizationFactor = T (1);

    std::unique_ptr<T[]> table;      // 2N twiddle samples
    std::unique_ptr<int[]> workArea; // ceil (sqrt (N) + 4) ints; entry 0 = 0 rebuilds the table
    std::unique_ptr<T[]> workBuffer; // 2N samples for the magnitude and phase operations

    JUCE_DECLARE_NON_COPYABLE (FourierTransformerBase)
};

} // namespace Dravo

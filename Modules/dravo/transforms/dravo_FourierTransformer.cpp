/*
 * Scales the input, hands it to the FourierCore routines in place, and converts between their
 * sine-sum layout and the packed spectrum with true imaginary parts. Block size, direction and
 * mode together determine one factor, recomputed whenever a setter changes one of them.
 * Real-signal calls set the direction themselves and leave it changed, so a later complex
 * transform follows it. Magnitude and phase calls pass through the shared work buffer, overwriting
 * its previous contents.
 */
namespace Dravo
{

template <typename T>
FourierTransformerBase<T>::FourierTransformerBase (int initialNormalizationMode)
    : normalizationMode (juce::jlimit (0, 3, initialNormalizationMode))
{
    // Block size starts at 0 with null arrays, so this call gives the transforms their memory and
    // the factor a non-zero divisor.
    setBlockSize (256);
    updateNormalizationFactor();
}

template <typename T>
FourierTransformerBase<T>::~FourierTransformerBase() = default;

template <typename T>
void FourierTransformerBase<T>::setBlockSize (int newBlockSize)
{
    if (! FourierCore::isValidSize (newBlockSize) || newBlockSize == blockSize)
        return;

    // Everything is allocated before anything is replaced, so a failure leaves the old arrays intact.
    const auto twice = 2 * (size_t) newBlockSize;
    std::unique_ptr<T[]> newTable (new T[twice]());
    std::unique_ptr<int[]> newWorkArea (new int[(size_t) FourierCore::workAreaSize (newBlockSize)]());
    std::unique_ptr<T[]> newWorkBuffer (new T[twice]());

    blockSize = newBlockSize;
    // Adding 0.5 keeps rounding in the logarithms from dropping the result below the whole number:
    // for 8, log2 (8.5) is about 3.09, giving 3.
    log2BlockSize = (int) std::floor (std::log ((double) blockSize + 0.5) / std::log (2.0));
    table = std::move (newTable);
    workArea = std::move (newWorkArea);
    workBuffer = std::move (newWorkBuffer);
    // 0 matches no valid size, so the next transform that needs the table builds it.
    workArea[0] = 0;
    updateNormalizationFactor();
}

template <typename T>
void FourierTransformerBase<T>::setDirection (int newDirection) noexcept
{
    if ((newDirection == 0 || newDirection == 1) && newDirection != direction)
    {
        direction = newDirection;
        updateNormalizationFactor();
    }
}

// An out-of-range mode leaves mode and factor alone, whereas the constructor clamps it, so 7
// becomes 3 there.
template <typename T>
void FourierTransformerBase<T>::setNormalizationMode (int newMode) noexcept
{
    if (newMode >= 0 && newMode <= 3)
    {
        normalizationMode = newMode;
        updateNormalizationFactor();
    }
}

template <typename T>
void FourierTransformerBase<T>::setRealSignalMode (bool) noexcept
{
    if (workArea != nullptr)
        workArea[0] = 0;
}

template <typename T>
void FourierTransformerBase<T>::updateNormalizationFactor() noexcept
{
    // With N = 256, mode 3 gives 1/16 each way, so a round trip is scaled by 1/256, as in modes 1
    // and 2.
    if ((direction == 0 && normalizationMode == 1) || (direction == 1 && normalizationMode == 2))
        normalizationFactor = (T) (1.0 / (double) blockSize);
    else if (normalizationMode == 3)
        normalizationFactor = (T) (1.0 / std::sqrt ((double) blockSize));
    else
        normalizationFactor = T (1);
}

//==============================================================================
template <typename T>
void FourierTransformerBase<T>::scaledCopy (const T* input, T* output, T factor, int count) const noexcept
{
    // The exact comparison also catches a doubled factor: N = 2 with an inverse factor of 1/2
    // arrives here as 1.
    if (factor == T (1))
    {
        if (input != output)
            std::copy (input, input + count, output);
    }
    else
    {
        // Each element is read before its own slot is written, so input and output may be the same
        // array.
        for (int i = 0; i < count; ++i)
            output[i] = input[i] * factor;
    }
}

template <typename T>
void FourierTransformerBase<T>::transformComplexBufferInPlace (T* buffer) noexcept
{
    transformComplexBuffer (buffer, buffer);
}

template <typename T>
void FourierTransformerBase<T>::transformComplexBuffer (const T* input, T* output) noexcept
{
    // The transform is linear, so scaling the input equals scaling the result; N complex values
    // are 2N numbers.
    scaledCopy (input, output, normalizationFactor, 2 * blockSize);
    FourierCore::complexTransform (blockSize, direction == 1 ? 1 : -1, output, workArea.get(), table.get());
}

template <typename T>
void FourierTransformerBase<T>::transformRealSignal (const T* signal, T* spectrum) noexcept
{
    // Must come before the copy, because changing direction can change the factor used there.
    setDirection (0);
    scaledCopy (signal, spectrum, normalizationFactor, blockSize);
    FourierCore::realForward (blockSize, spectrum, workArea.get(), table.get());

    // The core leaves the positive sine sums; the imaginary parts are their negatives.
    for (int i = 3; i < blockSize; i += 2)
        spectrum[i] = -spectrum[i];
}

template <typename T>
void FourierTransformerBase<T>::transformSymmetricSpectrum (const T* spectrum, T* signal) noexcept
{
    // Sets the inverse factor before it is doubled below. In mode 2 with N = 256 the input is
    // scaled by 2/256, and the core's gain of 128 brings the result to exactly 1.
    setDirection (1);

    // The core gives half the inverse: the input is doubled.
    scaledCopy (spectrum, signal, T (2) * normalizationFactor, blockSize);

    // Restores the core's positive sine sums. Starting at 3 skips entry 1, the real value of bin
    // N/2; N = 8 flips entries 3, 5 and 7.
    for (int i = 3; i < blockSize; i += 2)
        signal[i] = -signal[i];

    FourierCore::realInverseHalf (blockSize, signal, workArea.get(), table.get());
}

template <typename T>
void FourierTransformerBase<T>::forwardIntoWorkBuffer (const T* signal) noexcept
{
    transformRealSignal (signal, workBuffer.get());
}

template <typename T>
void FourierTransformerBase<T>::getRealSignalMagnitudesAndPhases (const T* signal, T* magnitudes, T* phases) noexcept
{
    // The signal is fully consumed here, so either output array may overlap it.
    forwardIntoWorkBuffer (signal);
    const T* x = workBuffer.get();

    // Null skips an output; the single-output methods below rely on this.
    if (magnitudes != nullptr)
        magnitudes[0] = x[0];

    if (phases != nullptr)
        phases[0] = x[1];

    for (int k = 1; k < blockSize / 2; ++k)
    {
        const T re = x[2 * k], im = x[2 * k + 1];

        if (magnitudes != nullptr)
            magnitudes[k] = std::sqrt (re * re + im * im);

        // The zero test also catches negative zeros, for which atan2 could return pi or -pi.
        if (phases != nullptr)
            phases[k] = (re == T (0) && im == T (0)) ? T (0) : std::atan2 (im, re);
    }
}

template <typename T>
void FourierTransformerBase<T>::getRealSignalMagnitudes (const T* signal, T* magnitudes) noexcept
{
    getRealSignalMagnitudesAndPhases (signal, magnitudes, nullptr);
}

template <typename T>
void FourierTransformerBase<T>::getRealSignalPhases (const T* signal, T* phases) noexcept
{
    getRealSignalMagnitudesAndPhases (signal, nullptr, phases);
}

template <typename T>
void FourierTransformerBase<T>::getRealSignalFromMagnitudesAndPhases (const T* magnitudes,
                                                                      const T* phases,
                                                                      T* signal) noexcept
{
    // Both inputs are read into the work buffer before the signal is written, so the signal may
    // overlap them.
    T* x = workBuffer.get();
    x[0] = magnitudes[0];
    x[1] = phases[0];

    for (int k = 1; k < blockSize / 2; ++k)
    {
        // Polar to rectangular: magnitude 5 with phase -0.927 gives about 3 and -4.
        x[2 * k] = magnitudes[k] * std::cos (phases[k]);
        x[2 * k + 1] = magnitudes[k] * std::sin (phases[k]);
    }

    transformSymmetricSpectrum (x, signal);
}

// The member templates are defined in this source file, so these instantiations supply them to
// other files for float and double.
template class FourierTransformerBase<float>;
template class FourierTransformerBase<double>;

} // namespace Dravo

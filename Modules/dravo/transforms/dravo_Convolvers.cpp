/*
 * Convolves a sample stream with an impulse response in three ways that build on each other. The
 * direct form sums over a circular history and answers at once; the FFT form collects a block,
 * multiplies spectra and plays the result one block later. The partitioned form inherits the
 * direct one for the start of the response and gives each later stretch to an FFT convolver whose
 * delay equals that stretch's offset. Setting a response allocates memory and the per-sample path
 * works in those buffers, so the two must not run at the same time on one object.
 */
namespace Dravo
{

ConvolverBruteForce::ConvolverBruteForce() = default;
ConvolverBruteForce::~ConvolverBruteForce() = default;

void ConvolverBruteForce::setImpulseResponse (const double* newResponse, int newLength)
{
    // A null pointer is accepted only together with length 0, which removes the response.
    if (newLength < 0 || (newResponse == nullptr && newLength > 0))
        return;

    if (newLength != length)
    {
        // Both arrays are allocated before any member changes, so a failed allocation leaves the
        // old response working. The trailing parentheses zero the memory, which makes the new
        // history silent.
        std::unique_ptr<double[]> newHistory (newLength > 0 ? new double[(size_t) newLength]() : nullptr);
        std::unique_ptr<double[]> newValues (newLength > 0 ? new double[(size_t) newLength]() : nullptr);
        history = std::move (newHistory);
        response = std::move (newValues);
        length = newLength;
        // The old position could lie beyond the end of a shorter history.
        writePosition = 0;
    }

    std::copy (newResponse, newResponse + length, response.get());
}

void ConvolverBruteForce::clearImpulseResponse()
{
    if (length == 0)
    {
        const double unit = 1.0;
        // The values are copied, so passing the address of a local is fine.
        setImpulseResponse (&unit, 1);
        return;
    }

    std::fill (response.get(), response.get() + length, 0.0);
    response[0] = 1.0;
}

// writePosition can stay where it is, since in an all-zero history every starting point is
// equivalent.
void ConvolverBruteForce::clearInputBuffer() noexcept
{
    if (length > 0)
        std::fill (history.get(), history.get() + length, 0.0);
}

double ConvolverBruteForce::processSample (double input) noexcept
{
    if (length == 0)
        return 0.0;

    const double* h = response.get();
    const double* x = history.get();
    // The input is stored before the sum, so h[0] meets the current sample and there is no delay.
    history[(size_t) writePosition] = input;

    // The newest input sits at writePosition; older ones wrap around from the end.
    double sum = 0.0;

    // Two loops replace a modulo per tap. With length 4 and writePosition 1, this one adds h[0]
    // x[1] + h[1] x[0] and the next adds h[2] x[3] + h[3] x[2].
    for (int k = 0; k <= writePosition; ++k)
        sum += h[k] * x[writePosition - k];

    for (int k = writePosition + 1; k < length; ++k)
        sum += h[k] * x[writePosition - k + length];

    // The next slot holds the oldest input, which no later sum needs, so the next call may
    // overwrite it.
    if (++writePosition == length)
        writePosition = 0;

    return sum;
}

void ConvolverBruteForce::processBlock (const double* input, double* output, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        output[i] = processSample (input[i]);
}

//==============================================================================
ConvolverFFT::ConvolverFFT()
{
    // Both in the mode that scales only the inverse transform (by 1/N).
    for (auto* transformer : { &forwardTransformer, &inverseTransformer })
    {
        transformer->setNormalizationMode (1);
        // A provisional size: allocateBuffers sets the real one, and until then blockSize is 0 and
        // processSample returns before any transform.
        transformer->setBlockSize (256);
    }

    forwardTransformer.setDirection (0);
    inverseTransformer.setDirection (1);
}

ConvolverFFT::~ConvolverFFT() = default;

void ConvolverFFT::allocateBuffers (int newBlockSize)
{
    // An unchanged size keeps the buffers with their contents, so a running signal is not
    // interrupted.
    if (newBlockSize == blockSize)
        return;

    if (newBlockSize <= 0)
    {
        // No response: no buffers, and processing gives silence.
        for (auto* buffer : { &inputBuffer, &outputBuffer1, &outputBuffer2, &responseBuffer })
            buffer->reset();

        spectrum.reset();
        responseSpectrum.reset();
        blockSize = fftSize = inputPosition = spectrumSize = 0;
        return;
    }

    // N = 2 times the smallest power of two not below M.
    if (newBlockSize > (1 << 28))
        throw std::bad_alloc();

    // For M = 100 the loop stops at 128 and N is 256. A block and a response of M samples each
    // give 2M - 1 = 199 results, which fit into N without wrapping around. The limit above also
    // keeps N within an int.
    int size = 1;

    while (size < newBlockSize)
        size *= 2;

    const int newFFTSize = 2 * size;
    const auto n = (size_t) newFFTSize;

    // Everything is allocated into locals first; the members are replaced only after the last step
    // that can throw.
    std::unique_ptr<double[]> newInput (new double[n]()), newOutput1 (new double[n]()), newOutput2 (new double[n]()),
        newResponse (new double[n]());
    std::unique_ptr<Complex[]> newSpectrum (new Complex[n / 2]), newResponseSpectrum (new Complex[n / 2]);

    // The transformers must keep the size of the buffers in use, also when one of them fails.
    forwardTransformer.setBlockSize (newFFTSize);

    try
    {
        inverseTransformer.setBlockSize (newFFTSize);
    }
    catch (...)
    {
        forwardTransformer.setBlockSize (fftSize);
        throw;
    }

    inputBuffer = std::move (newInput);
    outputBuffer1 = std::move (newOutput1);
    outputBuffer2 = std::move (newOutput2);
    responseBuffer = std::move (newResponse);
    spectrum = std::move (newSpectrum);
    responseSpectrum = std::move (newResponseSpectrum);

    blockSize = newBlockSize;
    fftSize = newFFTSize;
    inputPosition = 0;
    spectrumSize = newFFTSize / 2;
}

void ConvolverFFT::setImpulseResponse (const double* newResponse, int length)
{
    if (length < 0 || (newResponse == nullptr && length > 0))
        return;

    if (length != blockSize)
        allocateBuffers (length);

    if (blockSize == 0)
        return;

    std::copy (newResponse, newResponse + length, responseBuffer.get());
    // Old values beyond the response would otherwise enter its spectrum and break the room left
    // for the tail.
    std::fill (responseBuffer.get() + length, responseBuffer.get() + fftSize, 0.0);
    computeResponseSpectrum();
}

// An existing block size is kept, so the output becomes the input delayed by M samples.
void ConvolverFFT::clearImpulseResponse()
{
    if (blockSize == 0)
        allocateBuffers (1);

    std::fill (responseBuffer.get(), responseBuffer.get() + fftSize, 0.0);
    responseBuffer[0] = 1.0;
    computeResponseSpectrum();
}

// The spectrum is kept between frames, so each frame transforms only its input and the product. It
// has to be recomputed after every change of responseBuffer.
void ConvolverFFT::computeResponseSpectrum() noexcept
{
    forwardTransformer.transformRealSignal (responseBuffer.get(), responseSpectrum.get());
}

// inputPosition is left alone, so the current block still completes at the same moment as before.
void ConvolverFFT::clearInputBuffer() noexcept
{
    if (fftSize > 0)
        std::fill (inputBuffer.get(), inputBuffer.get() + fftSize, 0.0);
}

void ConvolverFFT::clearOutputBuffer1() noexcept
{
    if (fftSize > 0)
        std::fill (outputBuffer1.get(), outputBuffer1.get() + fftSize, 0.0);
}

void ConvolverFFT::clearOutputBuffer2() noexcept
{
    if (fftSize > 0)
        std::fill (outputBuffer2.get(), outputBuffer2.get() + fftSize, 0.0);
}

void ConvolverFFT::clearBuffers() noexcept
{
    clearInputBuffer();
    clearOutputBuffer1();
    clearOutputBuffer2();
}

double ConvolverFFT::processSample (double input) noexcept
{
    if (blockSize == 0)
        return 0.0;

    inputBuffer[(size_t) inputPosition] = input;
    // Must be read before processFrame runs, because at the last sample of a block that call
    // replaces outputBuffer1 with the next block's output.
    const double output = outputBuffer1[(size_t) inputPosition];

    if (++inputPosition == blockSize)
    {
        processFrame();
        inputPosition = 0;
    }

    return output;
}

void ConvolverFFT::processBlock (const double* input, double* output, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        output[i] = processSample (input[i]);
}

void ConvolverFFT::processFrame() noexcept
{
    // Inputs are written only below blockSize, so the rest of inputBuffer keeps its zeros and no
    // padding is needed here.
    forwardTransformer.transformRealSignal (inputBuffer.get(), spectrum.get());

    // Slot 0 holds two real values, 0 Hz and N/2: multiplied separately.
    spectrum[0] = Complex (spectrum[0].re * responseSpectrum[0].re, spectrum[0].im * responseSpectrum[0].im);

    // The remaining slots are ordinary complex bins, so one complex product each performs the
    // convolution.
    for (int k = 1; k < spectrumSize; ++k)
        spectrum[(size_t) k] *= responseSpectrum[(size_t) k];

    inverseTransformer.transformSymmetricSpectrum (spectrum.get(), outputBuffer2.get());

    // Overlap-add: the first M results plus the previous block's tail are played next; the rest waits.
    double* out = outputBuffer1.get();
    const double* newest = outputBuffer2.get();

    // This loop has to finish before the copy below, which overwrites the tail it reads. With M =
    // 3 and N = 8 it adds the old out[3..5] to newest[0..2], then newest[3..7] becomes the new
    // tail.
    for (int i = 0; i < blockSize; ++i)
        out[i] = newest[i] + out[blockSize + i];

    std::copy (newest + blockSize, newest + fftSize, out + blockSize);
}

//==============================================================================
ConvolverPartitioned::ConvolverPartitioned() = default;
ConvolverPartitioned::~ConvolverPartitioned() = default;

// Each segment is padded to its full block size even when the response ends inside it, because the
// block size sets the delay and must equal the start offset. With total 200, partition 0 takes
// samples 64 to 127 and partition 1 takes the 72 samples from 128 on, followed by 56 zeros. Null
// values load silence.
void ConvolverPartitioned::loadPartitions (ConvolverFFT* target, const double* values, int count, int total)
{
    std::vector<double> segment;

    for (int j = 0; j < count; ++j)
    {
        const int start = headLength << j;
        const int available = values == nullptr ? 0 : std::min (start, total - start);
        segment.assign ((size_t) start, 0.0);

        if (available > 0)
            std::copy (values + start, values + start + available, segment.begin());

        target[j].setImpulseResponse (segment.data(), start);
    }
}

void ConvolverPartitioned::setImpulseResponse (const double* values, int newLength)
{
    if (newLength < 0 || (values == nullptr && newLength > 0))
        return;

    const int headCount = std::min (newLength, headLength);

    if (newLength == totalLength)
    {
        // The same length still takes the new values, keeping the input state.
        ConvolverBruteForce::setImpulseResponse (values, headCount);
        loadPartitions (partitions.get(), values, numPartitions, totalLength);
        return;
    }

    int count = 0;

    // Head and count partitions together cover 64 2^count samples: length 64 needs none, 65 needs
    // one, 200 needs two. The 64-bit shift avoids overflow for lengths near the int limit.
    while (newLength > headLength && ((juce::int64) headLength << count) < newLength)
        ++count;

    // The new partitions are built and loaded aside, so an exception up to here leaves the current
    // response untouched.
    std::unique_ptr<ConvolverFFT[]> fresh (count > 0 ? new ConvolverFFT[(size_t) count] : nullptr);
    loadPartitions (fresh.get(), values, count, newLength);

    ConvolverBruteForce::setImpulseResponse (values, headCount);
    // Needed when old and new lengths are both at least 64: the head length then stays 64 and the
    // base class keeps its history, so old inputs would still sound in the head while the new
    // partitions start empty.
    clearInputBuffer();

    partitions = std::move (fresh);
    numPartitions = count;
    totalLength = newLength;
}

void ConvolverPartitioned::clearImpulseResponse()
{
    ConvolverBruteForce::clearImpulseResponse();

    // The unit impulse lies in the head; the partitions, each delayed by its start, stay silent.
    loadPartitions (partitions.get(), nullptr, numPartitions, totalLength);

    // The base class has just created a one-sample head, and the total has to match it.
    if (totalLength == 0)
        totalLength = 1;
}

void ConvolverPartitioned::clearInputBuffers() noexcept
{
    // The inherited call reaches only the head's history, hence the loop over the partitions.
    clearInputBuffer();

    for (int j = 0; j < numPartitions; ++j)
        partitions[(size_t) j].clearBuffers();
}

double ConvolverPartitioned::processSample (double input) noexcept
{
    double output = ConvolverBruteForce::processSample (input);

    // Every partition receives every sample, which keeps their blocks aligned. Response sample 70
    // is index 6 of partition 0, whose delay of 64 puts it back at 70.
    for (int j = 0; j < numPartitions; ++j)
        output += partitions[(size_t) j].processSample (input);

    return output;
}

// Repeats the base class loop because processSample is not virtual: the inherited version would
// call the base one and output the head alone.
void ConvolverPartitioned::processBlock (const double* input, double* output, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        output[i] = processSample (input[i]);
}

} // namespace Dravo

#pragma once

namespace Dravo
{

/** Direct convolution of a signal with an impulse response of L samples (double precision); for short
    responses. No latency: processSample returns sum over k of h[k] x[n - k].

    A convolver without a response (length 0, the state after construction) outputs silence.
    Responses are set on the message thread; processing allocates nothing.
*/
class ConvolverBruteForce
{
public:
    ConvolverBruteForce();
    ~ConvolverBruteForce();

    /** Negative lengths are ignored. The current length copies the new values and keeps the input
        history; any other length reallocates, clears the history and copies the values; 0 removes the
        response.
    */
    void setImpulseResponse (const double* response, int length);

    /** Makes the response a unit impulse: 1 followed by L - 1 zeros; a convolver without a response
        gets the one-sample impulse, so its output equals its input.
    */
    void clearImpulseResponse();

    /** Zeroes the input history. */
    void clearInputBuffer() noexcept;

    int getImpulseResponseLength() const noexcept { return length; }

    /** Takes one input sample and returns one output sample. */
    double processSample (double input) noexcept;

    /** Processes n samples (n of 0 or less does nothing); output may be the input. */
    void processBlock (const double* input, double* output, int n) noexcept;

protected:
    std::unique_ptr<double[]> history;  // the last L inputs, circular
    std::unique_ptr<double[]> response; // L values
    int length = 0;
    int writePosition = 0;

    JUCE_DECLARE_NON_COPYABLE (ConvolverBruteForce)
};

//==============================================================================
/** Fast convolution of blocks of M samples with a response of at most M samples, through FFTs of
    N = 2 times the smallest power of two not below M (overlap-add).

    Latency: exactly M samples. processSample returns sum over k of h[k] x[n - M - k]: a block is
    transformed once its last sample has arrived, and its result is played during the next M samples.
    The partitioned convolver relies on this delay.

    A convolver without a response (M = 0) outputs silence. Processing allocates nothing.
*/
class ConvolverFFT
{
public:
    ConvolverFFT();
    ~ConvolverFFT();

    /** Sets the block size M and N (above), reallocates and clears the buffers and sizes both
        transformers to N; nothing when M is the current block size. M of 0 or less frees the buffers
        and leaves the convolver without a response.
    */
    void allocateBuffers (int newBlockSize);

    /** Negative lengths are ignored. A length other than M reallocates for it (0 removes the response);
        the values are copied, zero-padded to N, and their spectrum computed. The same length keeps the
        input state.
    */
    void setImpulseResponse (const double* response, int length);

    /** Makes the response a unit impulse; without a response it becomes a one-sample impulse (M = 1). */
    void clearImpulseResponse();

    void clearInputBuffer() noexcept;
    void clearOutputBuffer1() noexcept;
    void clearOutputBuffer2() noexcept;

    /** Zeroes the input and both output buffers, which also recovers from a non-finite input. */
    void clearBuffers() noexcept;

    int getBlockSize() const noexcept { return blockSize; }
    int getFFTSize() const noexcept { return fftSize; }

    /** Takes one input sample and returns one output sample, M samples late. */
    double processSample (double input) noexcept;

    /** Processes n samples (n of 0 or less does nothing); output may be the input. */
    void processBlock (const double* input, double* output, int n) noexcept;

private:
    void processFrame() noexcept;
    void computeResponseSpectrum() noexcept;

    std::unique_ptr<double[]> inputBuffer;    // M inputs of the current block, zeros to N
    std::unique_ptr<double[]> outputBuffer1;  // output of the current block, then the pending tail
    std::unique_ptr<double[]> outputBuffer2;  // the newest block's convolution
    std::unique_ptr<double[]> responseBuffer; // the response, zero-padded to N
    std::unique_ptr<Complex[]> spectrum;      // N/2 slots, packed
    std::unique_ptr<Complex[]> responseSpectrum;

    int blockSize = 0, fftSize = 0;

    // Set when the buffers are allocated.
    int inputPosition = 0; // samples of the current block received, also the next output sample
    int spectrumSize = 0;  // N/2 packed slots

    FourierTransformerRadix2 forwardTransformer, inverseTransformer;

    JUCE_DECLARE_NON_COPYABLE (ConvolverFFT)
};

//==============================================================================
/** Convolution with long responses and no latency: the first 64 samples of the response are convolved
    directly (the brute-force base holds them), the rest by FFT partitions of block size 64 2^j
    covering samples 64 2^j .. 64 2^(j+1) - 1. Each partition's own latency equals its start offset,
    so their sum is the linear convolution without delay.

    Processing allocates nothing; its cost peaks in the blocks where several partitions complete.
*/
class ConvolverPartitioned : public ConvolverBruteForce
{
public:
    ConvolverPartitioned();
    ~ConvolverPartitioned();

    /** Negative lengths are ignored. A new length rebuilds the head and the partitions with cleared
        buffers; the same length loads the new values and spectra and keeps the input state. 0 removes
        the response.
    */
    void setImpulseResponse (const double* response, int length);

    /** Makes the whole response a unit impulse (the head's first sample; the partitions silent), so the
        output equals the input; without a response it becomes a one-sample impulse.
    */
    void clearImpulseResponse();

    /** Zeroes the head's history and every partition's buffers; also recovers from a non-finite input. */
    void clearInputBuffers() noexcept;

    int getTotalLength() const noexcept { return totalLength; }
    int getNumPartitions() const noexcept { return numPartitions; }
    const ConvolverFFT& getPartition (int index) const { return partitions[(size_t) index]; }

    /** Takes one input sample and returns one output sample, without latency. */
    double processSample (double input) noexcept;

    /** Processes n samples (n of 0 or less does nothing); output may be the input. */
    void processBlock (const double* input, double* output, int n) noexcept;

    static constexpr int headLength = 64;

private:
    void loadPartitions (ConvolverFFT* target, const double* values, int count, int total);

    std::unique_ptr<ConvolverFFT[]> partitions;
    int numPartitions = 0;
    int totalLength = 0;
};

} // namespace Dravo

/*
 * Adapts the double-precision transformer to Complex buffers and to its own mode numbering.
 * Complex pointers are reinterpreted as interleaved doubles without copying, then passed to the
 * shared core, which holds the settings, tables and work buffer. Direction changes and scaling
 * therefore happen in the core, and the Complex and double overloads give the same numbers.
 */
namespace Dravo
{

// Packed spectra are handed to the core as interleaved doubles.
static_assert (sizeof (Complex) == 2 * sizeof (double) && std::is_standard_layout<Complex>::value,
               "Complex must be two doubles, real part first");

// Returns a view of the caller's memory, with value k at entries 2k and 2k + 1; ownership stays
// with the caller.
static double* asNumbers (Complex* values) noexcept
{
    return reinterpret_cast<double*> (values);
}

static const double* asNumbers (const Complex* values) noexcept
{
    return reinterpret_cast<const double*> (values);
}

FourierTransformerRadix2::FourierTransformerRadix2() = default;
FourierTransformerRadix2::~FourierTransformerRadix2() = default;

void FourierTransformerRadix2::setNormalizationMode (int newMode) noexcept
{
    // The range is checked before the shift, since -1 would otherwise become core mode 0, no
    // scaling. Mode 1 here becomes core mode 2.
    if (newMode >= 0 && newMode <= 2)
        core.setNormalizationMode (newMode + 1);
}

void FourierTransformerRadix2::transformComplexBufferInPlace (Complex* buffer) noexcept
{
    core.transformComplexBufferInPlace (asNumbers (buffer));
}

void FourierTransformerRadix2::transformComplexBuffer (const Complex* input, Complex* output) noexcept
{
    core.transformComplexBuffer (asNumbers (input), asNumbers (output));
}

// The spectrum needs N/2 slots, not N: for N = 8, four slots receive eight doubles, and slot 0
// pairs the real values of bins 0 and 4.
void FourierTransformerRadix2::transformRealSignal (const double* signal, Complex* spectrum) noexcept
{
    core.transformRealSignal (signal, asNumbers (spectrum));
}

void FourierTransformerRadix2::transformRealSignal (const double* signal, double* spectrum) noexcept
{
    core.transformRealSignal (signal, spectrum);
}

// Leaves the core set to forward, as the other real-signal analysis calls do.
void FourierTransformerRadix2::getRealSignalMagnitudes (const double* signal, double* magnitudes) noexcept
{
    core.getRealSignalMagnitudes (signal, magnitudes);
}

void FourierTransformerRadix2::getRealSignalMagnitudesAndPhases (const double* signal,
                                                                 double* magnitudes,
                                                                 double* phases) noexcept
{
    core.getRealSignalMagnitudesAndPhases (signal, magnitudes, phases);
}

// Leaves the core set to inverse, which a later complex transform will use unless the direction is
// set again.
void FourierTransformerRadix2::transformSymmetricSpectrum (const Complex* spectrum, double* signal) noexcept
{
    core.transformSymmetricSpectrum (asNumbers (spectrum), signal);
}

void FourierTransformerRadix2::transformSymmetricSpectrum (const double* spectrum, double* signal) noexcept
{
    core.transformSymmetricSpectrum (spectrum, signal);
}

// Entry 0 of the phases is taken as the signed value of bin N/2, not as an angle.
void FourierTransformerRadix2::getRealSignalFromMagnitudesAndPhases (const double* magnitudes,
                                                                     const double* phases,
                                                                     double* signal) noexcept
{
    core.getRealSignalFromMagnitudesAndPhases (magnitudes, phases, signal);
}

} // namespace Dravo

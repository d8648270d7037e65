#pragma once

namespace Dravo
{

// Mappings of a normalised analog prototype (cutoff 1 rad/s) onto a lowpass, highpass, high shelf,
// bandpass or band-reject response, and the bilinear transform into the z-plane. Frequencies are
// angular (rad/s), already prewarped where the bilinear transform follows; band filters use the centre
// sqrt (wl wu) and the width wu - wl. The gain arguments are accepted and left unchanged. A root with
// an infinite part is a root at infinity; a zero at infinity is written as +inf + 0j. Nothing is
// validated: roots at the origin in the highpass and band-reject mappings give non-finite values.

//==============================================================================
// In place: the input arrays are overwritten and may grow (the caller sizes them).

/** Scales every root by wc; the counts stay. */
void prototypeToAnalogLowpass (Complex* poles, int numPoles, Complex* zeros, int numZeros, double* gain, double wc);

/** Every root becomes wc / root; with more poles than zeros the zeros numZeros..numPoles-1 are set to
    the origin.
*/
void prototypeToAnalogHighpass (Complex* poles, int numPoles, Complex* zeros, int numZeros, double* gain, double wc);

/** Poles become the old zeros times wc and zeros the old poles times wc; both arrays must hold
    max (numPoles, numZeros) entries.
*/
void prototypeToAnalogHighShelv (Complex* poles, int numPoles, Complex* zeros, int numZeros, double* gain, double wc);

/** Both arrays end with 2 numPoles entries (they need room for them); numZeros must not exceed
    numPoles. Prototype root k yields roots k and M - 1 - k; each pole without a zero brings a zero at
    the origin and one at infinity.
*/
void prototypeToAnalogBandpass (
    Complex* poles, int numPoles, Complex* zeros, int numZeros, double* gain, double wl, double wu);

/** Both arrays end with 2 max (numPoles, numZeros) entries (they need room for them). Prototype root k
    yields roots 2k and 2k + 1; each pole without a zero brings the zeros +j wc and -j wc.
*/
void prototypeToAnalogBandstop (
    Complex* poles, int numPoles, Complex* zeros, int numZeros, double* gain, double wl, double wu);

//==============================================================================
// Out of place: n prototype poles and n prototype zeros (zeros at infinity included) are read and the
// results written to separate arrays.

/** Writes n poles and n zeros scaled by wc; infinite zeros stay infinite. */
void sPlanePrototypeToLowpass (
    const Complex* prototypePoles, const Complex* prototypeZeros, Complex* poles, Complex* zeros, int n, double wc);

/** Writes n poles and n zeros, wc / root; an infinite zero goes to the origin. */
void sPlanePrototypeToHighpass (
    const Complex* prototypePoles, const Complex* prototypeZeros, Complex* poles, Complex* zeros, int n, double wc);

/** Writes n poles (the prototype zeros times wc) and n zeros (the prototype poles times wc). */
void sPlanePrototypeToHighShelv (
    const Complex* prototypePoles, const Complex* prototypeZeros, Complex* poles, Complex* zeros, int n, double wc);

/** Writes 2n poles and 2n zeros, each conjugate pair at neighbouring indices (2i, 2i + 1) when the
    prototype's pairs sit at neighbouring indices. An infinite zero yields one zero at infinity and one
    at the origin.
*/
void sPlanePrototypeToBandpass (const Complex* prototypePoles,
                                const Complex* prototypeZeros,
                                Complex* poles,
                                Complex* zeros,
                                int n,
                                double wl,
                                double wu);

/** Writes 2n poles and 2n zeros, paired like sPlanePrototypeToBandpass(). An infinite zero yields the
    notch zeros +j wc and -j wc.
*/
void sPlanePrototypeToBandreject (const Complex* prototypePoles,
                                  const Complex* prototypeZeros,
                                  Complex* poles,
                                  Complex* zeros,
                                  int n,
                                  double wl,
                                  double wu);

//==============================================================================
/** In place: every root s becomes (1 + s / 2fs) / (1 - s / 2fs) and a zero at infinity becomes -1.
    No prewarping is done here. A pole at 2 fs divides by zero.
*/
void bilinearAnalogToDigital (
    Complex* poles, int numPoles, Complex* zeros, int numZeros, double sampleRate, double* gain);

} // namespace Dravo

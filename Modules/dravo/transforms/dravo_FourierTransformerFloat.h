#pragma once

namespace Dravo
{

/** Fourier transformer in single precision: the operations and layouts of FourierTransformerBase on
    float samples.

    Normalisation modes: 0 none, 1 the forward transform scaled by 1/N, 2 the inverse transform scaled
    by 1/N (the default), 3 both by 1/sqrt (N). These numbers differ from those of
    FourierTransformerRadix2, whose modes 0, 1, 2 are modes 1, 2, 3 here.

    Starts at N = 256, forward, mode 2, factor 1.
*/
class FourierTransformerFloat : public FourierTransformerBase<float>
{
public:
    FourierTransformerFloat() : FourierTransformerBase<float> (2) {}
};

/** Fourier transformer in double precision: the operations and layouts of FourierTransformerBase on
    double samples.

    Normalisation modes: 0 none, 1 the forward transform scaled by 1/N (the default), 2 the inverse
    transform scaled by 1/N, 3 both by 1/sqrt (N). These numbers differ from those of
    FourierTransformerRadix2, whose modes 0, 1, 2 are modes 1, 2, 3 here.

    Starts at N = 256, forward, mode 1, and so with the factor 1/256.
*/
class FourierTransformerDouble : public FourierTransformerBase<double>
{
public:
    FourierTransformerDouble() : FourierTransformerBase<double> (1) {}
};

} // namespace Dravo

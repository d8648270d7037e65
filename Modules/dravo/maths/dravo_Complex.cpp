/*
 * Implements complex elementary functions and the Jacobi elliptic functions cd and sn with their
 * inverses. The elementary functions are built from expC, logC and sqrtC, so their branch choices
 * follow from the angle range of atan2. The elliptic functions shrink the modulus through a Landen
 * sequence until cosine and sine suffice, then climb back through the same terms. Their argument u
 * is measured in units of the quarter period K, and ellipticIntegral supplies the periods for
 * reducing inverse results.
 */
namespace Dravo
{

double Complex::getRadius() const noexcept
{
    return std::sqrt (re * re + im * im);
}

double Complex::getAngle() const noexcept
{
    // atan2 of a signed zero would give +-pi; a zero number has angle 0 whatever its signs.
    if (re == 0.0 && im == 0.0)
        return 0.0;

    return std::atan2 (im, re);
}

void Complex::setRadius (double newRadius) noexcept
{
    // A zero number has angle 0, so giving it a radius places it on the real axis.
    setRadiusAndAngle (newRadius, getAngle());
}

void Complex::setAngle (double newAngle) noexcept
{
    setRadiusAndAngle (getRadius(), newAngle);
}

void Complex::setRadiusAndAngle (double newRadius, double newAngle) noexcept
{
    re = newRadius * std::cos (newAngle);
    im = newRadius * std::sin (newAngle);
}

bool Complex::isInfinite() const noexcept
{
    return std::isinf (re) || std::isinf (im);
}

//==============================================================================
static double complexArgumentOf (const Complex& z) noexcept
{
    return z.getAngle();
}

Complex expC (Complex z) noexcept
{
    const double r = std::exp (z.re);
    return { r * std::cos (z.im), r * std::sin (z.im) };
}

Complex logC (Complex z) noexcept
{
    // The imaginary part is the principal angle, within -pi..pi. Zero gives minus infinity with an
    // imaginary part of 0.
    return { std::log (z.getRadius()), complexArgumentOf (z) };
}

Complex sqrtC (Complex z) noexcept
{
    if (z.re == 0.0 && z.im == 0.0)
        return {};

    const double r = std::sqrt (z.getRadius());
    // Halving an angle within -pi..pi selects the root in the right half-plane; -4 has radius 4
    // and angle pi, giving 2j up to rounding.
    const double halfPhi = 0.5 * std::atan2 (z.im, z.re);
    return { r * std::cos (halfPhi), r * std::sin (halfPhi) };
}

Complex powC (Complex a, Complex b) noexcept
{
    // The logarithm of zero is infinite and would turn into NaN in the product below, so real
    // exponents of a zero base are settled here: 1 for exponent 0, 0 for positive and infinity for
    // negative ones.
    if (a.re == 0.0 && a.im == 0.0)
    {
        if (b.re == 0.0 && b.im == 0.0)
            return { 1.0 };

        if (b.im == 0.0 && b.re > 0.0)
            return {};

        if (b.im == 0.0 && b.re < 0.0)
            return { std::numeric_limits<double>::infinity() };
    }

    return expC (b * logC (a));
}

static const Complex complexJ { 0.0, 1.0 };

Complex sinC (Complex z) noexcept
{
    const Complex jz = complexJ * z;
    return (expC (jz) - expC (-jz)) / Complex (0.0, 2.0);
}

Complex cosC (Complex z) noexcept
{
    const Complex jz = complexJ * z;
    return (expC (jz) + expC (-jz)) * 0.5;
}

Complex tanC (Complex z) noexcept
{
    return sinC (z) / cosC (z);
}

Complex sinhC (Complex z) noexcept
{
    return (expC (z) - expC (-z)) * 0.5;
}

Complex coshC (Complex z) noexcept
{
    return (expC (z) + expC (-z)) * 0.5;
}

Complex tanhC (Complex z) noexcept
{
    return sinhC (z) / coshC (z);
}

Complex asinC (Complex z) noexcept
{
    return -complexJ * logC (complexJ * z + sqrtC (1.0 - z * z));
}

Complex acosC (Complex z) noexcept
{
    return -complexJ * logC (z + complexJ * sqrtC (1.0 - z * z));
}

Complex atanC (Complex z) noexcept
{
    return Complex (0.0, 0.5) * logC ((complexJ + z) / (complexJ - z));
}

Complex asinhC (Complex z) noexcept
{
    return logC (z + sqrtC (z * z + 1.0));
}

Complex acoshC (Complex z) noexcept
{
    // The two roots must stay separate. For z = -2 their product is -1.732, giving a logarithm
    // with real part 1.317; a single root of z * z - 1 would be +1.732 and flip that sign.
    return logC (z + sqrtC (z + 1.0) * sqrtC (z - 1.0));
}

Complex atanhC (Complex z) noexcept
{
    return logC ((1.0 + z) / (1.0 - z)) * 0.5;
}

//==============================================================================
static constexpr int numLandenTerms = 7;

// The descending Landen sequence, carried with the complementary moduli: lambda_n =
// (lambda_{n-1} / (1 + lambda'_{n-1}))^2 and lambda'_n = 2 sqrt (lambda'_{n-1}) / (1 + lambda'_{n-1}),
// the same numbers as (lambda / (1 + sqrt (1 - lambda^2)))^2 but without ever forming 1 - lambda^2,
// which loses most digits when a modulus lies close to 1 (the complement of a tiny discrimination).
static void landenSequenceWithComplement (double k, double kComplement, double* lambda, int M) noexcept
{
    if (M < 1)
        return;

    // Moduli 0 and 1 are fixed points of the recursion; treating them as k followed by zeros keeps
    // the descending transformations finite.
    if (k == 0.0 || k == 1.0)
    {
        lambda[0] = k;

        for (int n = 1; n < M; ++n)
            lambda[n] = 0.0;

        return;
    }

    double previous = k, previousComplement = kComplement;

    for (int n = 0; n < M; ++n)
    {
        // q needs the complement of the previous modulus, so it is computed before
        // previousComplement is updated. For k = 0.6 and complement 0.8, q is 1/3, the first term
        // is 1/9 and the next complement is about 0.9938.
        const double q = previous / (1.0 + previousComplement);
        previousComplement = 2.0 * std::sqrt (previousComplement) / (1.0 + previousComplement);
        previous = q * q;
        lambda[n] = previous;
    }
}

static double complementOf (double k) noexcept
{
    // The factored form keeps the digits that rounding k * k would lose when k is close to 1.
    return std::sqrt ((1.0 - k) * (1.0 + k));
}

void landenSequence (double k, double* lambda, int M) noexcept
{
    landenSequenceWithComplement (k, complementOf (k), lambda, M);
}

static Complex landenAscent (Complex w, const double* lambda) noexcept
{
    // The terms are applied from the smallest modulus back to the largest, the reverse of their
    // creation. Both w = 0 and w = 1 pass through unchanged.
    for (int n = numLandenTerms - 1; n >= 0; --n)
        w = (1.0 + lambda[n]) * w / (1.0 + lambda[n] * w * w);

    return w;
}

Complex cdC (Complex u, double k) noexcept
{
    return cdC (u, k, complementOf (k));
}

// Takes the complementary modulus separately, for callers that know it more precisely than it can
// be recovered from k. At u = 0 the cosine is 1 and so is the result; at u = 1 both are 0, up to
// rounding.
Complex cdC (Complex u, double k, double kComplement) noexcept
{
    double lambda[numLandenTerms];
    landenSequenceWithComplement (k, kComplement, lambda, numLandenTerms);
    return landenAscent (cosC (u * juce::MathConstants<double>::halfPi), lambda);
}

Complex snC (Complex u, double k) noexcept
{
    return snC (u, k, complementOf (k));
}

Complex snC (Complex u, double k, double kComplement) noexcept
{
    double lambda[numLandenTerms];
    landenSequenceWithComplement (k, kComplement, lambda, numLandenTerms);
    // The ascent is the same as for cdC; only the starting function differs, so the result runs
    // from 0 at u = 0 to 1 at u = 1.
    return landenAscent (sinC (u * juce::MathConstants<double>::halfPi), lambda);
}

// Remainder of x by y, moved into -y/2..y/2.
static double symmetricRemainder (double x, double y) noexcept
{
    double z = std::fmod (x, y);

    // With y = 4, an x of 3 becomes -1 and an x of -3 becomes 1, while 5 is already reduced to 1
    // by fmod.
    if (std::abs (z) > 0.5 * y)
        z -= y * (z > 0.0 ? 1.0 : (z < 0.0 ? -1.0 : 0.0));

    return z;
}

Complex acdC (Complex w, double k) noexcept
{
    if (k == 1.0)
        return {};

    double lambda[numLandenTerms];
    landenSequence (k, lambda, numLandenTerms);

    for (int n = 0; n < numLandenTerms; ++n)
    {
        const double previous = n == 0 ? k : lambda[n - 1];
        // Undoes one step of landenAscent, going down from the modulus previous to lambda[n]. The
        // value 1 maps to itself: for k = 0.6 it is 1 / 1.8 * 1.8.
        w = w / (1.0 + sqrtC (1.0 - w * w * (previous * previous))) * (2.0 / (1.0 + lambda[n]));
    }

    Complex u;

    // An exact 1 keeps u at 0 without going through acosC. The factor 2 / pi reverses the pi / 2
    // scaling in cdC.
    if (! (w.re == 1.0 && w.im == 0.0))
        u = acosC (w) * (2.0 / juce::MathConstants<double>::pi);

    double K = 0.0, Kprime = 0.0;
    ellipticIntegral (k, &K, &Kprime, numLandenTerms);
    const double R = Kprime / K;

    // In units of K, cd repeats every 4 along the real axis and every 2 R along the imaginary
    // axis, so u is brought into -2..2 and -R..R. For k = 0, R is infinite and the imaginary part
    // stays as it is.
    return { symmetricRemainder (u.re, 4.0), symmetricRemainder (u.im, 2.0 * R) };
}

Complex asnC (Complex w, double k) noexcept
{
    // Follows from sn (u) = cd (1 - u) when u is in units of K.
    return 1.0 - acdC (w, k);
}

// pi/2 times the product of (1 + lambda_n) over M Landen terms, without storing the sequence.
static double landenProductIntegral (double k, double kComplement, int M) noexcept
{
    double product = 1.0;

    if (M >= 1 && k != 0.0)
    {
        if (k == 1.0)
            return juce::MathConstants<double>::pi; // the sequence is 1, 0, 0, ...

        double previous = k, previousComplement = kComplement;

        for (int n = 0; n < M; ++n)
        {
            const double q = previous / (1.0 + previousComplement);
            previousComplement = 2.0 * std::sqrt (previousComplement) / (1.0 + previousComplement);
            previous = q * q;
            // For k = 0.6 the factors 1.1111 and 1.0031 already bring the result to about 1.7508;
            // later terms shrink roughly with the square of the one before.
            product *= 1.0 + previous;
        }
    }

    return juce::MathConstants<double>::halfPi * product;
}

void ellipticIntegral (double k, double* K, double* Kprime, int M) noexcept
{
    constexpr double kMax = 0.9999999999995;
    constexpr double kMin = 1.0e-6;
    const double infinity = std::numeric_limits<double>::infinity();

    // Either output may be null, and is then skipped.
    if (K != nullptr)
    {
        if (k == 1.0)
        {
            *K = infinity;
        }
        else if (k > kMax)
        {
            // K grows without bound as k nears 1, so a logarithmic expansion in the small
            // complement kp replaces the product there.
            const double kp = std::sqrt (1.0 - k * k);
            const double L = std::log (4.0 / kp);
            *K = L + (L - 1.0) * kp * kp / 4.0;
        }
        else
        {
            *K = landenProductIntegral (k, complementOf (k), M);
        }
    }

    if (Kprime != nullptr)
    {
        if (k == 0.0)
        {
            *Kprime = infinity;
        }
        else if (k < kMin)
        {
            // Kprime is K taken at the complementary modulus, so a small k plays the part that kp
            // plays above.
            const double L = std::log (4.0 / k);
            *Kprime = L + (L - 1.0) * k * k / 4.0;
        }
        else
        {
            // The complement of k' is k itself, exactly.
            *Kprime = landenProductIntegral (complementOf (k), k, M);
        }
    }
}

} // namespace Dravo

#pragma once

namespace Dravo
{

/** A double-precision complex number: a plain value type, copied by value.

    Division by a complex number multiplies by its conjugate over its squared radius, without the
    scaling that std::complex applies; the filter designers rely on that simple form.
*/
class Complex
{
public:
    Complex() = default;
    Complex (double realPart) : re (realPart) {}
    Complex (double realPart, double imaginaryPart) : re (realPart), im (imaginaryPart) {}

    /** Returns sqrt (re^2 + im^2). */
    double getRadius() const noexcept;

    /** Returns atan2 (im, re); 0 for a zero number. */
    double getAngle() const noexcept;

    /** Keeps the angle and sets the radius; a zero number becomes r + 0j. */
    void setRadius (double newRadius) noexcept;

    /** Keeps the radius and sets the angle (radians). */
    void setAngle (double newAngle) noexcept;

    /** Sets the number to r cos a + j r sin a. */
    void setRadiusAndAngle (double newRadius, double newAngle) noexcept;

    Complex getConjugate() const noexcept { return { re, -im }; }

    /** Returns (re - j im) / (re^2 + im^2); a zero number gives non-finite parts. */
    Complex getReciprocal() const noexcept
    {
        const double d = re * re + im * im;
        return { re / d, -im / d };
    }

    bool isReal() const noexcept { return im == 0.0; }
    bool isImaginary() const noexcept { return re == 0.0; }

    /** True when either part is plus or minus infinity (false for NaN parts). */
    bool isInfinite() const noexcept;

    Complex operator-() const noexcept { return { -re, -im }; }

    Complex& operator+= (const Complex& other) noexcept
    {
        re += other.re;
        im += other.im;
        return *this;
    }

    Complex& operator-= (const Complex& other) noexcept
    {
        re -= other.re;
        im -= other.im;
        return *this;
    }

    Complex& operator*= (const Complex& other) noexcept
    {
        const double r = re * other.re - im * other.im;
        im = re * other.im + im * other.re;
        re = r;
        return *this;
    }

    Complex& operator/= (const Complex& other) noexcept
    {
        const double d = other.re * other.re + other.im * other.im;
        const double r = (re * other.re + im * other.im) / d;
        im = (im * other.re - re * other.im) / d;
        re = r;
        return *this;
    }

    Complex& operator+= (double x) noexcept
    {
        re += x;
        return *this;
    }

    Complex& operator-= (double x) noexcept
    {
        re -= x;
        return *this;
    }

    Complex& operator*= (double x) noexcept
    {
        re *= x;
        im *= x;
        return *this;
    }

    Complex& operator/= (double x) noexcept
    {
        re /= x;
        im /= x;
        return *this;
    }

    bool operator== (const Complex& other) const noexcept { return re == other.re && im == other.im; }
    bool operator!= (const Complex& other) const noexcept { return ! (*this == other); }

    double re = 0.0;
    double im = 0.0;
};

inline Complex operator+ (Complex a, const Complex& b) noexcept
{
    return a += b;
}
inline Complex operator- (Complex a, const Complex& b) noexcept
{
    return a -= b;
}
inline Complex operator* (Complex a, const Complex& b) noexcept
{
    return a *= b;
}
inline Complex operator/ (Complex a, const Complex& b) noexcept
{
    return a /= b;
}

inline Complex operator+ (Complex a, double b) noexcept
{
    return a += b;
}
inline Complex operator- (Complex a, double b) noexcept
{
    return a -= b;
}
inline Complex operator* (Complex a, double b) noexcept
{
    return a *= b;
}
inline Complex operator/ (Complex a, double b) noexcept
{
    return a /= b;
}

inline Complex operator+ (double a, const Complex& b) noexcept
{
    return { a + b.re, b.im };
}
inline Complex operator- (double a, const Complex& b) noexcept
{
    return { a - b.re, -b.im };
}
inline Complex operator* (double a, const Complex& b) noexcept
{
    return { a * b.re, a * b.im };
}
inline Complex operator/ (double a, const Complex& b) noexcept
{
    return Complex (a) / b;
}

//==============================================================================
// Elementary functions. Every logarithm takes atan2 (Im, Re) as its imaginary part, and 0 for an
// argument of exactly 0.

Complex expC (Complex z) noexcept;
Complex logC (Complex z) noexcept;
/** Principal square root: sqrt|z| (cos (phi/2) + j sin (phi/2)); sqrtC (0) = 0. */
Complex sqrtC (Complex z) noexcept;
/** exp (b logC (a)), with 0^0 = 1, 0^b = 0 for real b > 0 and +inf for real b < 0. */
Complex powC (Complex a, Complex b) noexcept;
Complex sinC (Complex z) noexcept;
Complex cosC (Complex z) noexcept;
Complex tanC (Complex z) noexcept;
Complex sinhC (Complex z) noexcept;
Complex coshC (Complex z) noexcept;
Complex tanhC (Complex z) noexcept;
Complex asinC (Complex z) noexcept;
Complex acosC (Complex z) noexcept;
Complex atanC (Complex z) noexcept;
Complex asinhC (Complex z) noexcept;
Complex acoshC (Complex z) noexcept;
Complex atanhC (Complex z) noexcept;

//==============================================================================
// Jacobi elliptic functions by descending Landen transformations (7 terms). The arguments are
// normalised: cdC (u, k) is cd (u K(k), k), so the quarter period K maps to 1. The modulus k is real,
// 0 <= k <= 1.

/** Jacobi cd (u K, k). */
Complex cdC (Complex u, double k) noexcept;

/** Jacobi sn (u K, k). */
Complex snC (Complex u, double k) noexcept;

/** cdC and snC for a modulus whose complement sqrt (1 - k^2) is known more precisely than k itself
    gives it (a modulus within about 1e-8 of 1 keeps only a few digits of its complement).
*/
Complex cdC (Complex u, double k, double kComplement) noexcept;
Complex snC (Complex u, double k, double kComplement) noexcept;

/** Inverse of cd, normalised, reduced to Re in -2..2 and Im in -K'/K..K'/K. */
Complex acdC (Complex w, double k) noexcept;

/** Inverse of sn: 1 - acdC (w, k). */
Complex asnC (Complex w, double k) noexcept;

/** Computes the complete elliptic integrals K (k) and K' (k) = K (sqrt (1 - k^2)) with M Landen
    terms; either output pointer may be null.
*/
void ellipticIntegral (double k, double* K, double* Kprime, int M = 7) noexcept;

/** Fills lambda[0..M-1] with the descending Landen sequence of k (lambda_1..lambda_M). A modulus of
    exactly 0 or 1 gives k followed by zeros.
*/
void landenSequence (double k, double* lambda, int M) noexcept;

} // namespace Dravo

/*
 * Finds upward zero crossings in sample arrays and answers prime number queries. The crossing
 * search looks at the interval around the position first and then scans outwards both ways. The
 * prime functions share one sorted table built at compile time, and the closest-prime searches
 * rest on findClosestLowerPrimeIndex.
 */
namespace Dravo
{

double findNearestUpwardZeroCrossing (const float* x, int N, double pos)
{
    // Written as a negated range test so that NaN also returns here, before the casts to int.
    if (! (pos >= 1.0 && pos <= (double) N - 2.0))
        return pos;

    const int lo = (int) std::floor (pos);
    const int hi = (int) std::ceil (pos);

    if (lo - 1 < 0 || hi + 1 >= N)
        return pos;

    // These conditions make the divisor in crossingAt strictly negative. Samples -1 and 3 at n and
    // n + 1 give n + 0.25.
    const auto startsCrossing = [x] (int n) { return x[n] <= 0.0f && x[n + 1] > 0.0f; };
    const auto crossingAt = [x] (int n) { return (double) n + (double) (x[n] / (x[n] - x[n + 1])); };

    // At a whole pos, lo equals hi and this cannot hold; the scans then start at pos and pos - 1.
    if (x[lo] <= 0.0f && x[hi] > 0.0f)
        return (double) lo + (double) (x[lo] / (x[lo] - x[hi]));

    int forward = -1, backward = -1;

    for (int j = hi; j + 1 <= N - 1; ++j)
        if (startsCrossing (j))
        {
            forward = j;
            break;
        }

    for (int k = lo - 1; k >= 0; --k)
        if (startsCrossing (k))
        {
            backward = k;
            break;
        }

    if (forward < 0 && backward < 0)
        return pos;

    if (forward < 0)
        return crossingAt (backward);

    if (backward < 0)
        return crossingAt (forward);

    return (forward - pos < pos - backward) ? crossingAt (forward) : crossingAt (backward);
}

//==============================================================================
namespace
{
// A sieve of Eratosthenes over the odd numbers below 104730, evaluated by the compiler.
constexpr int primeSieveLimit = 104730;

constexpr std::array<int, PrimeNumbers::numPrimes> makePrimeTable()
{
    std::array<bool, primeSieveLimit / 2> composite {}; // entry i stands for 2 i + 1
    std::array<int, PrimeNumbers::numPrimes> table {};
    table[0] = 2;
    int count = 1;

    for (int i = 1; i < primeSieveLimit / 2 && count < PrimeNumbers::numPrimes; ++i)
    {
        if (composite[(size_t) i])
            continue;

        const int p = 2 * i + 1;
        table[(size_t) count++] = p;

        // Smaller multiples already have a smaller prime factor, and steps of 2 p skip the even
        // ones. For p = 3 the multiples 9, 15 and 21 mark entries 4, 7 and 10. The square of a
        // large p needs 64 bits.
        for (long long multiple = (long long) p * p; multiple < primeSieveLimit; multiple += 2 * p)
            composite[(size_t) (multiple / 2)] = true;
    }

    return table;
}

constexpr auto primeTable = makePrimeTable();
static_assert (primeTable[PrimeNumbers::numPrimes - 1] == 104729);
} // namespace

const std::array<int, PrimeNumbers::numPrimes> PrimeNumbers::primeArray = primeTable;

bool PrimeNumbers::isPrime (int n) noexcept
{
    if (n < 2)
        return false;

    for (const int p : primeTable)
    {
        if ((long long) p * p > n)
            return true;

        if (n % p == 0)
            return n == p;
    }

    return true;
}

int PrimeNumbers::findClosestLowerPrimeIndex (int n) noexcept
{
    // This finds the first prime above n, so the one before it is the answer: for 10 it is 11 at
    // index 4, giving index 3, the prime 7.
    const auto upper = std::upper_bound (primeTable.begin(), primeTable.end(), n);
    return (int) (upper - primeTable.begin()) - 1;
}

int PrimeNumbers::findClosestLowerPrime (int n) noexcept
{
    return primeTable[(size_t) juce::jmax (0, findClosestLowerPrimeIndex (n))];
}

int PrimeNumbers::findClosestPrime (int n) noexcept
{
    const int index = findClosestLowerPrimeIndex (n);

    if (index < 0)
        return primeTable.front();

    if (index >= numPrimes - 1)
        return primeTable.back();

    const int lower = primeTable[(size_t) index];
    const int upper = primeTable[(size_t) index + 1];
    // A tie goes to the lower prime: 9 lies 2 from both 7 and 11 and gives 7.
    return (upper - n < n - lower) ? upper : lower;
}

} // namespace Dravo

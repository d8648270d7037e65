#pragma once

namespace Dravo
{

/** Linear-phase FIR design by the Parks-McClellan (Remez exchange) algorithm. Frequencies are
    normalised: 0 is DC and 0.5 half the sample rate. Designs allocate and are not for the audio thread.
*/
class RemezDesigner
{
public:
    enum remez_filter_type
    {
        BANDPASS = 0,   ///< symmetric taps
        DIFFERENTIATOR, ///< antisymmetric taps, weights divided by the frequency
        HILBERT         ///< antisymmetric taps (any other value acts the same)
    };

    /** Writes numtaps coefficients to h from numband bands: bands holds 2 numband ascending edges in
        0..0.5, des the desired response at the lower and upper edge of each band, weight one weight
        per band. Returns 0 when the exchange converged, 1 when it stopped after maxIterations
        iterations (a negative count acts as 0: no exchange, design from the initial guess), and -1
        when the input is unusable (fewer than 1 band or grid point per band, density below 1, edges
        out of range or out of order, a band narrower than half a grid step) or memory runs out; h is
        then untouched. The caller's arrays are only read.
    */
    static int calculateCoeffs (double* h,
                                int numtaps,
                                int numband,
                                const double* bands,
                                const double* des,
                                const double* weight,
                                remez_filter_type type,
                                int griddensity,
                                int maxIterations);
};

namespace detail
{
enum remez_symmetry_e
{
    NEGATIVE = 0,
    POSITIVE = 1
};

/** Fills grid, D and W band by band (see RemezDesigner) and writes the number of points made to
    gridsize. With negative symmetry the first band edge is raised to the grid step in bands.
*/
void CreateDenseGrid (int r,
                      int numtaps,
                      int numband,
                      double* bands,
                      const double* des,
                      const double* weight,
                      int* gridsize,
                      double* grid,
                      double* D,
                      double* W,
                      remez_symmetry_e symmetry,
                      int griddensity);

/** Spreads the r + 1 extremal indices evenly over the grid. */
void InitialGuess (int r, int* ext, int gridsize);

/** The interpolation points x, values y and barycentric weights ad of the current extremal set. */
void CalcParms (int r, int* ext, double* grid, double* D, double* W, double* ad, double* x, double* y);

/** The interpolated response at a normalised frequency. */
double ComputeA (double freq, int r, double* ad, double* x, double* y);

/** The weighted error at every grid point. */
void CalcError (int r, double* ad, double* x, double* y, int gridsize, double* grid, double* D, double* W, double* E);

/** Finds the extrema of E and keeps r + 1 alternating ones in ext; foundExt needs gridsize entries.
    With fewer than r + 1 extrema the previous set stays.
*/
void Search (int r, int* ext, int gridsize, double* E, int* foundExt);

/** The N taps whose frequency samples A[k] at k / N the symmetry gives. */
void FreqSample (int N, double* A, double* h, remez_symmetry_e symmetry);

/** True when the errors at the extremal set are equal within 0.0001 relative. */
bool isDone (int r, int* ext, double* E);
} // namespace detail

} // namespace Dravo

#pragma once

/**
    The check framework (Catch2) that the built-in self-check carries. Its implementation lives in
    KesmoUnitTesting.cpp, once per program; the self-check itself is Kesmo::executeUnitTesting.
*/
namespace KesmoUnitTesting
{
/** Runs one session of the framework with a command line and returns its exit code: the main of a
    test suite. The framework allows one session per process, the self-check's included. */
int runSession (int argc, char* argv[]);
} // namespace KesmoUnitTesting

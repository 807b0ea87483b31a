// Carries the precompiled header of the test framework and the standard
// headers the tests share; the test programs reuse it (tests/CMakeLists.txt).

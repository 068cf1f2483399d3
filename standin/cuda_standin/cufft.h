// Stand-in for the parts of cuFFT that tarsol uses, computed with FFTW.
#pragma once

#include "cuda_standin/runtime.h"

typedef double2 cufftDoubleComplex;

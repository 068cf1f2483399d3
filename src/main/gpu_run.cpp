// The GPU run of the driver. Not built yet: the run goes on with the CPU path and
// the staging arrays stay null.
#include "main/gpu_run.h"

bool run_gpu(int /*argc*/, char** /*argv*/, bool /*is_quiet*/, bool /*is_store*/,
             const std::string& /*fname*/, plane /*p*/, int /*s*/, const cpx* /*EX*/,
             const cpx* /*EY*/, const cpx* /*EZ*/, double* /*F*/, const cpx* /*N*/,
             const cpx* /*KX*/, double* /*X*/, const cpx* /*KY*/, double* /*Y*/, double /*k0*/,
             double /*dz*/, double /*dy*/, double /*dx*/, int /*nz*/, int /*ny*/, int /*nx*/,
             bool /*do_evanescent_modes*/, bool /*is_magnetic_field*/, double2** /*h_EX*/,
             double2** /*h_EY*/, double2** /*h_EZ*/, double2** /*h_N*/, double2** /*h_KX*/,
             double2** /*h_KY*/, int* /*kernel*/, int* /*blockSize*/, ChTimer* /*kernelTimer*/) {
    return true;
}

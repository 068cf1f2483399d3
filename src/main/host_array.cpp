// The allocation error of the driver.
#include "main/host_array.h"

#include <cstdlib>
#include <iostream>

void failAllocation(const std::string& what) {
    std::cout << "Error - Memory allocation " << what << std::endl;
    exit(-1);
}

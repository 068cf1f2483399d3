// Entry point of tarsol (the driver replaces this placeholder).
#include <iostream>

int main() {
    std::cout << "Version 0.10" << std::endl;
    return 0;
}

// Host arrays of the driver and the error that ends a run whose allocation fails.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

// Writes "Error - Memory allocation <what>" on standard output (also when quiet)
// and ends the process with status 255.
[[noreturn]] void failAllocation(const std::string& what);

// Ends the process with status 255 when a host allocation returned null.
template <typename T>
void check(const T* array, std::string s) {
    if (array == nullptr) failAllocation(s);
}

// A host array of count values from malloc, freed with its owner. An allocation
// that fails ends the run with the driver's allocation error naming the array.
template <class T>
class HostArray {
  public:
    HostArray() = default;
    HostArray(std::int64_t count, const std::string& name)
        : data_(static_cast<T*>(std::malloc(static_cast<std::size_t>(count) * sizeof(T)))) {
        check(data_.get(), name);
    }

    T* get() const { return data_.get(); }

  private:
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T[], Free> data_;
};

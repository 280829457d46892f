// The finvsort program: everything happens in the run driver.
#include <new>

#include "run/run_driver.h"

int main(int argc, char** argv) {
  try {
    return finvsort::run::RunDriver(argc, argv);
  } catch (const std::bad_alloc&) {
    return 7;  // the tool allocates almost nothing; running out of memory is an I/O-class failure
  }
}

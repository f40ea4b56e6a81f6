# The README's sample needs quillon-cli, varnokd, the aligner with its worker, and
# libvarnok: nothing with a window, no tests, no benchmarks. Used as an initial cache:
#   cmake -C cmake/sample-build.cmake -S . -B build-sample
# Optimised without debugging information: the tree is for running the sample (the
# aligner keeps its own -O3).
set(CMAKE_BUILD_TYPE Release CACHE STRING "")
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")
set(QUILLON_BUILD_GUI OFF CACHE BOOL "")
set(QUILLON_BUILD_PLAYER OFF CACHE BOOL "")
set(QUILLON_BUILD_UPDATER OFF CACHE BOOL "")
set(QUILLON_BUILD_TESTS OFF CACHE BOOL "")
set(QUILLON_BUILD_BENCH OFF CACHE BOOL "")

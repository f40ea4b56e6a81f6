# What the tests cost to compile is mostly their own bodies under the sanitizers and the
# GoogleTest, GoogleMock and Qt headers they all parse. So test sources are compiled
# without optimisation (the code they test keeps its own), parse those headers once from a
# precompiled header shared by every test (GCC takes it when the options that shape code
# agree, so its donor is a program compiled exactly as the tests are), and a test of
# several files is compiled as one unit.
set(QUILLON_TEST_COMPILE_OPTIONS -O0 -Winvalid-pch)
set(QUILLON_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <chrono> <filesystem> <functional> <map>
  <memory> <optional> <string> <thread> <vector>)

# The libraries brought in by a list of libraries, ours and the system's, through the
# interfaces they pass on (what links only privately passes on no compile flags).
function(_quillon_link_closure out)
  set(pending ${ARGN})
  set(seen "")
  while(pending)
    list(POP_FRONT pending lib)
    # Imported targets of another folder are not visible here but still count by name.
    if(lib IN_LIST seen OR NOT (TARGET ${lib} OR lib MATCHES "::"))
      continue()
    endif()
    list(APPEND seen ${lib})
    if(NOT TARGET ${lib})
      continue()
    endif()
    get_target_property(links ${lib} INTERFACE_LINK_LIBRARIES)
    if(links)
      list(APPEND pending ${links})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# A test reuses the precompiled header of a donor that links what it links, compiled as the
# tests are; one donor per set of outside libraries that set macros the headers look at.
# Returns the donor's name.
function(_quillon_test_pch_donor out libs)
  _quillon_link_closure(closure ${libs})
  set(outside "")
  foreach(lib IN LISTS closure)
    # The ones known to define macros the precompiled headers look at: Qt's modules
    # (QT_*_LIB) and SDL (_REENTRANT). Others would only split donors needlessly.
    if(lib MATCHES "^Qt6::|SDL")
      list(APPEND outside ${lib})
    endif()
  endforeach()
  list(SORT outside)
  string(MD5 key "${outside}")
  string(SUBSTRING ${key} 0 8 key)
  set(donor quillon_test_pch_${key})
  if(NOT TARGET ${donor})
    set(headers ${QUILLON_TEST_PCH_HEADERS})
    if("Qt6::Widgets" IN_LIST outside)
      list(APPEND headers <QtWidgets/QtWidgets>)
    endif()
    if("Qt6::Test" IN_LIST outside)
      list(APPEND headers <QtTest/QtTest>)
    endif()
    add_executable(${donor} EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/precompiled_header_donor.cpp)
    target_link_libraries(${donor} PRIVATE ${libs} GTest::gtest GTest::gmock Threads::Threads)
    target_compile_definitions(${donor} PRIVATE
      QUILLON_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
      QUILLON_BUILD_DIR="${PROJECT_BINARY_DIR}")
    target_compile_options(${donor} PRIVATE ${QUILLON_TEST_COMPILE_OPTIONS})
    target_precompile_headers(${donor} PRIVATE ${headers})
  endif()
  set(${out} ${donor} PARENT_SCOPE)
endfunction()

# quillon_add_test(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS l])
# One GoogleTest executable registered with CTest; tests run from the build tree
# with QUILLON_TEST_DATA pointing at tests/data and QUILLON_BUILD_DIR at the build.
function(quillon_add_test name)
  if(NOT QUILLON_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    QUILLON_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    QUILLON_BUILD_DIR="${PROJECT_BINARY_DIR}")
  target_compile_options(${name} PRIVATE ${QUILLON_TEST_COMPILE_OPTIONS})
  _quillon_test_pch_donor(donor "${T_LIBS}")
  target_precompile_headers(${name} REUSE_FROM ${donor})
  list(LENGTH T_SOURCES source_count)
  if(source_count GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# quillon_add_benchmark(NAME SOURCES ... LIBS ...)
function(quillon_add_benchmark name)
  if(NOT QUILLON_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  target_compile_definitions(${name} PRIVATE QUILLON_BUILD_DIR="${PROJECT_BINARY_DIR}")
endfunction()

# quillon_add_fuzzer(NAME SOURCES ... LIBS ...) — only in a clang build with QUILLON_FUZZ.
function(quillon_add_fuzzer name)
  if(NOT QUILLON_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY QUILLON_FUZZERS ${name})
endfunction()

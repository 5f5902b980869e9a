# Every library is reached by includes relative to these roots:
#   #include "Base/String.h", #include "OsLayer/Sync/Event.h",
#   #include "OrvelleLib/FileSystems/FileInfo.h"
set(HV_INCLUDE_ROOTS "${CMAKE_SOURCE_DIR}/Common" "${CMAKE_SOURCE_DIR}/Orvelle"
    "${CMAKE_SOURCE_DIR}/HVSync" CACHE INTERNAL "")

# hv_library(<name> [AUTOMOC] [DEPS <targets...>] [LIBS <link libraries...>] [TEST_LIBS <...>]
#            [TEST_SRCS <files...>] [TEST_INCLUDES <folders...>] [FUZZ_LIBS <...>])
#
# Builds one static library from every .cpp file of the calling folder, and,
# when the folder has a tests/ subfolder, one GoogleTest program from every
# .cpp file there. Each test case is registered with CTest. AUTOMOC: Qt's
# meta-object compiler runs on the library's sources.
# TEST_SRCS: sources the test program adds to its own (helpers shared by the
# test programs of several folders, e.g. a main of their own); TEST_INCLUDES:
# the folders of such shared helpers.
function(hv_library name)
  cmake_parse_arguments(HV "AUTOMOC" "" "DEPS;LIBS;TEST_LIBS;TEST_SRCS;TEST_INCLUDES;FUZZ_LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT srcs)
    # A library folder whose first source is still to come.
    return()
  endif()
  # DEPS name libraries of this project; one whose folder has no source yet is
  # left out (system libraries go in LIBS).
  set(deps "")
  foreach(dep ${HV_DEPS})
    if(TARGET ${dep})
      list(APPEND deps ${dep})
    endif()
  endforeach()
  set(HV_DEPS ${deps})
  add_library(${name} STATIC ${srcs})
  if(HV_FUZZ)
    # Coverage counters in the library code itself, so that the fuzzers are
    # guided by the readers they drive and not only by their own harness.
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  target_include_directories(${name} PUBLIC ${HV_INCLUDE_ROOTS})
  target_link_libraries(${name} PUBLIC ${HV_DEPS} ${HV_LIBS} Threads::Threads)
  if(HV_AUTOMOC)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  if(HV_BUILD_TESTS AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    file(GLOB test_srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
    if(test_srcs)
      add_executable(${name}_tests ${test_srcs} ${HV_TEST_SRCS})
      if(HV_TEST_COMPILE_OPTIONS)
        target_compile_options(${name}_tests PRIVATE ${HV_TEST_COMPILE_OPTIONS})
      endif()
      target_link_libraries(${name}_tests PRIVATE ${name} hv_test_support ${HV_TEST_LIBS}
                            GTest::gmock GTest::gtest_main)
      if(HV_TEST_INCLUDES)
        target_include_directories(${name}_tests PRIVATE ${HV_TEST_INCLUDES})
      endif()
      gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
                           PROPERTIES TIMEOUT 300 ${HV_TEST_ENVIRONMENT})
    endif()
  endif()
  if(HV_FUZZ AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz")
    file(GLOB fuzz_srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp")
    foreach(f ${fuzz_srcs})
      get_filename_component(fname ${f} NAME_WE)
      add_executable(fuzz_${fname} ${f})
      target_compile_options(fuzz_${fname} PRIVATE -fsanitize=fuzzer)
      target_link_options(fuzz_${fname} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(fuzz_${fname} PRIVATE ${name} ${HV_FUZZ_LIBS})
      # The seed corpus (fuzz/<name>.corpus/) and dictionary (fuzz/<name>.dict)
      # beside the source, for scripts/fuzz.sh.
      set_property(GLOBAL APPEND PROPERTY HV_FUZZ_TARGETS
                   "fuzz_${fname}|${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${fname}")
      if(TARGET fuzz_all)
        add_dependencies(fuzz_all fuzz_${fname})
      endif()
    endforeach()
  endif()
endfunction()

# Writes <build>/fuzz-targets.txt (see HV_FUZZ_TARGETS above).
function(hv_write_fuzz_list)
  get_property(targets GLOBAL PROPERTY HV_FUZZ_TARGETS)
  list(JOIN targets "\n" text)
  file(WRITE "${CMAKE_BINARY_DIR}/fuzz-targets.txt" "${text}\n")
endfunction()

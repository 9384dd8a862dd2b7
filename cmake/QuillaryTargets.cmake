# quillary_add_gtest(NAME SOURCES src... [LIBS lib...] [TIMEOUT seconds])
# A GoogleTest program whose cases are each run by ctest in a process of its
# own, on a fresh temporary root (see tests/support/TestMain.cpp). Each case
# may take TIMEOUT seconds (default 120).
function(quillary_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE QuillaryTestSupport ${ARG_LIBS})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "QUILLARY_BIN_DIR=${CMAKE_BINARY_DIR}/bin;QUILLARY_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# quillary_deliverable(target)
# Marks one of the suite's own programs or libraries: the build writes its
# version where VersionResource finds it and signs it with the development
# identity, so the suite's signature checks pass on what the build made.
function(quillary_deliverable target)
  quillary_embed_version(${target})
  quillary_sign(${target})
endfunction()

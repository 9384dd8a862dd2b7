# Installs the MvFetchor component of a build into a fresh prefix, compiles
# caller.cpp against the installed headers and library only, and runs it on
# a private root. Variables: BUILD_DIR, WORK_DIR, CXX, FLAGS, SOURCE.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/root" "${WORK_DIR}/home" "${WORK_DIR}/tmp" "${WORK_DIR}/data")
set(prefix "${WORK_DIR}/prefix")

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" --component MvFetchor
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "installing the MvFetchor component failed (${result})")
endif()
foreach(file include/MvFetchor/MvFetchor.h lib/libMvFetchor.so)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "the installation lacks ${file}")
  endif()
endforeach()

separate_arguments(flags UNIX_COMMAND "${FLAGS}")
execute_process(COMMAND "${CXX}" -std=c++17 ${flags} -I "${prefix}/include" "${SOURCE}" -o "${WORK_DIR}/caller"
                        -L "${prefix}/lib" -lMvFetchor "-Wl,-rpath,${prefix}/lib" -pthread
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "compiling the separate caller failed:\n${errors}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -E env "QUILLARY_ROOT=${WORK_DIR}/root" "HOME=${WORK_DIR}/home"
                        "XDG_DATA_HOME=${WORK_DIR}/home/.local/share" "XDG_CONFIG_HOME=${WORK_DIR}/home/.config"
                        "TMPDIR=${WORK_DIR}/tmp" "${WORK_DIR}/caller" "${WORK_DIR}/data"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE errors)
message("${out}${errors}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the separate caller failed (${result})")
endif()

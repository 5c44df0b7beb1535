# Staging layout: the build's stage folder is a complete "Windows folder".
#   stage/                               Windows folder (twain_32.so, qfwin32.so)
#   stage/system32/                      ASPI layer
#   stage/twain_32/OrvaneLumivueQF/      installation folder
#   stage/utility/                       batchscan and its libraries
set(QF_STAGE_DIR ${CMAKE_BINARY_DIR}/stage)
set(QF_INSTALL_SUBDIR twain_32/OrvaneLumivueQF)
set(QF_INSTALL_STAGE ${QF_STAGE_DIR}/${QF_INSTALL_SUBDIR})
set(QF_SYSTEM32_STAGE ${QF_STAGE_DIR}/system32)
set(QF_UTILITY_STAGE ${QF_STAGE_DIR}/utility)
file(MAKE_DIRECTORY ${QF_INSTALL_STAGE} ${QF_SYSTEM32_STAGE} ${QF_UTILITY_STAGE})

# qf_stage_dir(<dest> <outvar>): folder of a destination name.
function(qf_stage_dir dest outvar)
  if(dest STREQUAL "install")
    set(${outvar} ${QF_INSTALL_STAGE} PARENT_SCOPE)
  elseif(dest STREQUAL "windows")
    set(${outvar} ${QF_STAGE_DIR} PARENT_SCOPE)
  elseif(dest STREQUAL "system32")
    set(${outvar} ${QF_SYSTEM32_STAGE} PARENT_SCOPE)
  elseif(dest STREQUAL "utility")
    set(${outvar} ${QF_UTILITY_STAGE} PARENT_SCOPE)
  else()
    message(FATAL_ERROR "unknown stage destination '${dest}'")
  endif()
endfunction()

# The RPATH that finds qfwin32.so (in the Windows folder) and the modules
# beside a module, from each destination.
function(qf_stage_rpath dest outvar)
  if(dest STREQUAL "install")
    set(${outvar} "\$ORIGIN;\$ORIGIN/../.." PARENT_SCOPE)
  elseif(dest STREQUAL "windows")
    set(${outvar} "\$ORIGIN" PARENT_SCOPE)
  else()
    set(${outvar} "\$ORIGIN;\$ORIGIN/.." PARENT_SCOPE)
  endif()
endfunction()

# qf_module(<target> DEST <install|windows|system32|utility> [OUTPUT_NAME n] [SUFFIX .so]
#           SOURCES ... [LIBS ...])
# A module of the suite: a shared object without the "lib" prefix, staged in
# its destination folder, exporting only what it marks with QF_EXPORT.
function(qf_module target)
  cmake_parse_arguments(M "" "DEST;OUTPUT_NAME;SUFFIX" "SOURCES;LIBS" ${ARGN})
  if(NOT M_OUTPUT_NAME)
    set(M_OUTPUT_NAME ${target})
  endif()
  if(NOT M_SUFFIX)
    set(M_SUFFIX ".so")
  endif()
  qf_stage_dir(${M_DEST} dir)
  qf_stage_rpath(${M_DEST} rpath)
  add_library(${target} SHARED ${M_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${M_OUTPUT_NAME}
    SUFFIX ${M_SUFFIX}
    LIBRARY_OUTPUT_DIRECTORY ${dir}
    BUILD_RPATH "${rpath}"
    INSTALL_RPATH "${rpath}"
    BUILD_WITH_INSTALL_RPATH ON)
  target_link_libraries(${target} PRIVATE ${M_LIBS})
  set_property(GLOBAL APPEND PROPERTY QF_MODULE_TARGETS ${target})
endfunction()

# qf_program(<target> DEST <dest> SOURCES ... [LIBS ...]): a program of the suite.
function(qf_program target)
  cmake_parse_arguments(M "" "DEST" "SOURCES;LIBS" ${ARGN})
  qf_stage_dir(${M_DEST} dir)
  qf_stage_rpath(${M_DEST} rpath)
  add_executable(${target} ${M_SOURCES})
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${dir}
    BUILD_RPATH "${rpath}"
    INSTALL_RPATH "${rpath}"
    BUILD_WITH_INSTALL_RPATH ON)
  target_link_libraries(${target} PRIVATE ${M_LIBS})
endfunction()

# qf_stage_file(<source> <dest> [RENAME name]): copies a data file into the stage.
function(qf_stage_file source dest)
  cmake_parse_arguments(M "" "RENAME" "" ${ARGN})
  qf_stage_dir(${dest} dir)
  get_filename_component(name ${source} NAME)
  if(M_RENAME)
    set(name ${M_RENAME})
  endif()
  configure_file(${source} ${dir}/${name} COPYONLY)
endfunction()

# qf_test(<target> SOURCES ... [LIBS ...] [DEPENDS targets...] [ALONE patterns...])
# A GoogleTest suite registered with CTest as one process that runs all its
# cases in a random order (the seed is printed), so state one case leaves
# behind fails the run. DEPENDS names modules the tests load at run time, so
# they are built before the suite runs. ALONE names cases that cannot share
# a process with the others (GoogleTest filter patterns, "Suite.Case" or
# "Suite.*"); each such case is its own test, in a process of its own, and
# the suite's declaration says why in one line. SHARDS n splits a long suite
# into n processes (GoogleTest's shards), each its own test, so that it ends
# within the suite's limit on a busy machine.
function(qf_test target)
  cmake_parse_arguments(M "" "SHARDS" "SOURCES;LIBS;DEPENDS;ALONE" ${ARGN})
  add_executable(${target} ${M_SOURCES})
  target_link_libraries(${target} PRIVATE ${M_LIBS} qftestsupport qftestmain GTest::gtest GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    QF_STAGE_DIR="${QF_STAGE_DIR}"
    QF_INSTALL_STAGE="${QF_INSTALL_STAGE}"
    QF_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(M_DEPENDS)
    add_dependencies(${target} ${M_DEPENDS})
  endif()
  set_property(GLOBAL APPEND PROPERTY QF_TEST_TARGETS ${target})
  set(shuffled --gtest_shuffle)
  if(M_ALONE)
    list(JOIN M_ALONE ":" alone)
    list(APPEND shuffled "--gtest_filter=-${alone}")
    gtest_discover_tests(${target} TEST_FILTER ${alone} TEST_PREFIX ${target}.
      NO_PRETTY_TYPES NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QF_WINDOWS_DIR=${QF_STAGE_DIR}")
  endif()
  if(M_SHARDS GREATER 1)
    math(EXPR last "${M_SHARDS} - 1")
    foreach(index RANGE ${last})
      math(EXPR part "${index} + 1")
      set(name ${target}.part${part}of${M_SHARDS})
      add_test(NAME ${name} COMMAND ${target} ${shuffled})
      set_tests_properties(${name} PROPERTIES ENVIRONMENT
        "QF_WINDOWS_DIR=${QF_STAGE_DIR};GTEST_TOTAL_SHARDS=${M_SHARDS};GTEST_SHARD_INDEX=${index}")
    endforeach()
  else()
    add_test(NAME ${target} COMMAND ${target} ${shuffled})
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "QF_WINDOWS_DIR=${QF_STAGE_DIR}")
  endif()
endfunction()

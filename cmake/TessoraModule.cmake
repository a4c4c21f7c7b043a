# Helpers that keep adding a module to a few lines.
#
#   tessora_module(NAME base [RECURSE] LINK Qt6::Core ...)
#       A static library from every .cpp in the calling folder (RECURSE: and its sub-folders, for
#       a module with one folder per area); src/ is the include root, so code includes
#       "base/SerialQueue.h" or "NorvKamera/core/AppSettings.h".
#       EXCLUDE a/B.cpp ...: files (relative to the folder) that another target compiles.
#
#   tessora_tests(MODULE base [NAME core] [LABELS settings ...] LINK ...)
#       A GoogleTest executable test_<module>[_<name>] from every .cpp in the calling folder,
#       linked to the module, its tests discovered by ctest and labelled with the module's name
#       and LABELS. Tests in a session/ sub-folder form test_<module>[_<name>]_session, labelled
#       "<module>;session", and run inside the private desktop session (tests/session), one at a
#       time with nothing else running (RUN_SERIAL).
#       OWN_SESSION: each of those tests runs in a fresh private session of its own
#       (tests/session/run) instead of the one ctest shares between them, for tests whose
#       graph changes can crash the session manager and so fail the tests after them.

function(tessora_module)
  cmake_parse_arguments(ARG "RECURSE" "NAME" "LINK;PRIVATE_LINK;EXCLUDE" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  else()
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  foreach(excluded ${ARG_EXCLUDE})
    # a mistyped name would quietly compile the file twice
    if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${excluded}")
      message(FATAL_ERROR "tessora_module(${ARG_NAME}): no file ${excluded} to exclude")
    endif()
    list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${excluded}")
  endforeach()
  if(NOT sources)
    # a module whose code is all in headers so far
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_LINK})
    return()
  endif()
  add_library(${ARG_NAME} STATIC ${sources})
  target_include_directories(${ARG_NAME} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_LINK} PRIVATE ${ARG_PRIVATE_LINK})
endfunction()

# gtest_discover_tests flattens a list value such as LABELS "base;session" into its property
# list, so labels are set by a script ctest reads after the discovered tests exist.
function(tessora_label_discovered_tests target)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  file(WRITE "${script}" "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${ARGN}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# Every test executable compiles against one precompiled GoogleTest and JSON header, built once
# by tests/CMakeLists.txt as tessora_test_pch: those two headers are most of a test file's
# preprocessed lines. ccache caches the compiles that use it when told to accept precompiled
# headers, which these targets' launcher does.
set(TESSORA_PCH_OPTIONS -fPIC -pthread)
function(tessora_use_test_pch target)
  target_precompile_headers(${target} REUSE_FROM tessora_test_pch)
  # A header built with other options is silently skipped: say so, and build every test with
  # the options of the header (Qt asks -fPIC of its users, several libraries -pthread).
  target_compile_options(${target} PRIVATE ${TESSORA_PCH_OPTIONS} -Winvalid-pch)
  if(CCACHE_PROGRAM)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${TESSORA_PCH_LAUNCHER}")
  endif()
endfunction()

function(tessora_tests)
  # FIXTURE: the ctest fixture the main program's tests require (one name; a list would be
  # flattened like the labels).
  cmake_parse_arguments(ARG "OWN_SESSION" "MODULE;NAME;FIXTURE" "LINK;LABELS" ${ARGN})
  set(program test_${ARG_MODULE})
  if(ARG_NAME)
    set(program test_${ARG_MODULE}_${ARG_NAME})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(sources)
    set(target ${program})
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE ${ARG_MODULE} ${ARG_LINK} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
    tessora_use_test_pch(${target})
    target_compile_definitions(${target} PRIVATE
      TESSORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TESSORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
    set(fixture)
    if(ARG_FIXTURE)
      set(fixture FIXTURES_REQUIRED ${ARG_FIXTURE})
    endif()
    # TESSORA_TEST_HOST marks a test process: automatic background work (the feedback store's
    # reply checks) stays off there unless a test asks for it.
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES
      TEST_LIST ${target}_TESTS PROPERTIES TIMEOUT 120 ENVIRONMENT TESSORA_TEST_HOST=1 ${fixture})
    tessora_label_discovered_tests(${target} ${ARG_MODULE} ${ARG_LABELS})
  endif()

  file(GLOB session_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/session/*.cpp")
  if(session_sources)
    set(target ${program}_session)
    add_executable(${target} ${session_sources})
    # session_env reads the session's environment file before the first test runs
    target_link_libraries(${target} PRIVATE ${ARG_MODULE} ${ARG_LINK} session_env
      GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
    tessora_use_test_pch(${target})
    target_compile_definitions(${target} PRIVATE
      TESSORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TESSORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
    if(ARG_OWN_SESSION)
      # gtest_discover_tests runs every test (and the listing) through this wrapper
      set_target_properties(${target} PROPERTIES
        CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/tests/session/run")
    endif()
    # RUN_SERIAL: they time real audio or video against the daemons, so nothing else may load
    # the machine beside them.
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES
      TEST_LIST ${target}_TESTS PROPERTIES TIMEOUT 120 ENVIRONMENT TESSORA_TEST_HOST=1
        FIXTURES_REQUIRED tessora_session RESOURCE_LOCK tessora_session RUN_SERIAL TRUE)
    tessora_label_discovered_tests(${target} ${ARG_MODULE} ${ARG_LABELS} session)
  endif()
endfunction()

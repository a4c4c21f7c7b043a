# Helpers that keep adding a module to a few lines.
#
#   tessora_module(NAME base LINK Qt6::Core ...)
#       A static library from every .cpp in the calling folder; the folder's parent (src/) is
#       the include root, so code includes "base/SerialQueue.h".
#
#   tessora_tests(MODULE base LINK ...)
#       A GoogleTest executable test_<module> from every .cpp in the calling folder, linked to
#       the module, its tests discovered by ctest and labelled with the module's name. Tests in
#       a session/ sub-folder form test_<module>_session, labelled "<module>;session", and run
#       inside the private desktop session (tests/session).

function(tessora_module)
  cmake_parse_arguments(ARG "" "NAME" "LINK;PRIVATE_LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(${ARG_NAME} STATIC ${sources})
  target_include_directories(${ARG_NAME} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_LINK} PRIVATE ${ARG_PRIVATE_LINK})
endfunction()

function(tessora_tests)
  cmake_parse_arguments(ARG "" "MODULE" "LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(sources)
    set(target test_${ARG_MODULE})
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE ${ARG_MODULE} ${ARG_LINK} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
    target_compile_definitions(${target} PRIVATE
      TESSORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TESSORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
      PROPERTIES LABELS "${ARG_MODULE}" TIMEOUT 120)
  endif()

  file(GLOB session_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/session/*.cpp")
  if(session_sources)
    set(target test_${ARG_MODULE}_session)
    add_executable(${target} ${session_sources})
    # session_env reads the session's environment file before the first test runs
    target_link_libraries(${target} PRIVATE ${ARG_MODULE} ${ARG_LINK} session_env
      GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
    target_compile_definitions(${target} PRIVATE
      TESSORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TESSORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
      PROPERTIES LABELS "${ARG_MODULE};session" TIMEOUT 120
        FIXTURES_REQUIRED tessora_session RESOURCE_LOCK tessora_session)
  endif()
endfunction()

# One row of the endpoint settings' table: runs the settings check with SETTING=VALUE (the other
# settings at their defaults) and expects it to pass, or to fail with
# "<SETTING> bildet keine Adresse: <VALUE>".
#   cmake -DSCRIPT=cmake/TessoraEndpoints.cmake -DSETTING=NAME -DVALUE=TEXT -DEXPECT=pass|fail
#         -P settings-check.cmake
execute_process(COMMAND "${CMAKE_COMMAND}" "-D${SETTING}=${VALUE}" -P "${SCRIPT}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(EXPECT STREQUAL "pass")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${SETTING}=${VALUE} was refused:\n${errors}")
  endif()
elseif(EXPECT STREQUAL "fail")
  if(result EQUAL 0)
    message(FATAL_ERROR "${SETTING}=${VALUE} was accepted")
  endif()
  string(FIND "${errors}" "${SETTING} bildet keine Adresse: ${VALUE}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${SETTING}=${VALUE}: refused without the expected line:\n${errors}")
  endif()
else()
  message(FATAL_ERROR "EXPECT must be pass or fail, not ${EXPECT}")
endif()

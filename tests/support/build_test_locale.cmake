# Builds one locale for the tests from the system's locale sources:
#   cmake -DLOCALEDEF=path -DSOURCE=tr_TR -DCHARMAP=ISO-8859-9 -DOUTPUT=dir/tr_TR.ISO-8859-9 -P this
# A machine without localedef or without the sources builds nothing, and still succeeds: the tests
# that need the locale skip when it is missing.
if(NOT LOCALEDEF)
  return()
endif()
execute_process(COMMAND "${LOCALEDEF}" -c -i "${SOURCE}" -f "${CHARMAP}" "${OUTPUT}"
  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
if(NOT result EQUAL 0)
  message(STATUS "No test locale ${OUTPUT} (localedef: ${result}); the tests that use it skip")
endif()

# Fails when the program links a library it must open only when first needed.
#   cmake -DPROGRAM=<path> -P check_needed.cmake
execute_process(COMMAND readelf --dynamic "${PROGRAM}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "readelf could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[(libcurl|libcrypto|libssl|libgnutls)[^]]*\\]" linked "${dynamic}")
if(linked)
  message(FATAL_ERROR "${PROGRAM} links what it should open at run time: ${linked}")
endif()
string(REGEX MATCH "\\(NEEDED\\)" any "${dynamic}")
if(NOT any)
  message(FATAL_ERROR "readelf listed no libraries for ${PROGRAM}")
endif()

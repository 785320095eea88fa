# cmake -DGZIP=... -DINPUT=page.1 -DOUTPUT=page.1.gz -P Compress.cmake
# gzip -9n: the best compression, and no name or time stamp in the header, so that the same page
# always gives the same bytes.
execute_process(COMMAND ${GZIP} -9 -n -c ${INPUT}
  OUTPUT_FILE ${OUTPUT}.tmp
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "gzip ${INPUT} failed: ${status}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})

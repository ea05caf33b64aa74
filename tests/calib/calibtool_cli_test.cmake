# calibtool on the example file, a missing file and a malformed file: output and exit status.
function(run expected_status expected_output)
  execute_process(COMMAND ${RUNNER} ${CALIBTOOL} ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL expected_status)
    message(FATAL_ERROR "calibtool ${ARGN}: exit ${status}, expected ${expected_status}\n${out}${err}")
  endif()
  if(NOT "${out}${err}" MATCHES "${expected_output}")
    message(FATAL_ERROR "calibtool ${ARGN}: output does not match '${expected_output}':\n${out}${err}")
  endif()
endfunction()

run(0 "load       1 \\(usable calibration\\)" info ${EXAMPLE})
run(0 "order      3" info ${EXAMPLE})
run(0 "^0 0\n$" pix2obj ${EXAMPLE} 640 512)
run(0 "^640 512\n$" obj2pix ${EXAMPLE} 0 0)
run(2 "cannot open" info ${EXAMPLE}.missing)
run(2 "not a pair of numbers" pix2obj ${EXAMPLE} 1 x)
run(2 "usage" frobnicate)

set(bad ${CMAKE_CURRENT_BINARY_DIR}/calibtool_bad.cal)
file(WRITE ${bad} "[Calib]\nModel=0\nPixDin=1;2\n")
run(1 "not a usable calibration" pix2obj ${bad} 1 2)
run(1 "load       0" info ${bad})

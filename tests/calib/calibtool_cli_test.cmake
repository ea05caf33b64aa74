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
# Help on standard output with status 0, for the tool and for each command.
foreach(help "--help" "-h" "help" "board;--help" "fit;--help" "pix2obj;--help")
  run(0 "usage: calibtool info FILE.*calibtool pix2obj FILE \\[ROW COLUMN\\]" ${help})
endforeach()

# One number reader for arguments and standard input: finite decimal numbers in float's range
# (tiny ones too) are accepted, "nan", "inf", hexadecimal and numbers beyond float are refused,
# the same way in both places.
function(run_input expected_status expected_output input)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/calibtool_input.txt)
  file(WRITE ${file} "${input}")
  execute_process(COMMAND ${RUNNER} ${CALIBTOOL} pix2obj ${EXAMPLE} INPUT_FILE ${file}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL expected_status)
    message(FATAL_ERROR "calibtool pix2obj < '${input}': exit ${status}, expected ${expected_status}\n${out}${err}")
  endif()
  if(NOT "${out}${err}" MATCHES "${expected_output}")
    message(FATAL_ERROR "calibtool pix2obj < '${input}': output does not match '${expected_output}':\n${out}${err}")
  endif()
endfunction()
foreach(refused nan inf -inf 0x10 1e40 -1e40 1.5.2 5x)
  run(2 "not a pair of numbers" pix2obj ${EXAMPLE} "${refused}" 0)
  run_input(2 "line 2 of standard input is not a pair of numbers" "640 512\n${refused} 0\n")
endforeach()
foreach(accepted 1e-40 +640 -0 .5 640. 6.4e2 1E-3)
  run(0 "^[^\n]+\n$" pix2obj ${EXAMPLE} ${accepted} 512)
  run_input(0 "^0 0\n[^\n]+\n$" "640 512\n ${accepted}\t512 \n")
endforeach()
run_input(0 "^0 0\n0 0\n$" "640 512\n\n  \n640 512\n")
run_input(2 "line 1 of standard input is not a pair of numbers" "640 512 1\n")
run_input(2 "line 1 of standard input is not a pair of numbers" "640\n")

set(bad ${CMAKE_CURRENT_BINARY_DIR}/calibtool_bad.cal)
file(WRITE ${bad} "[Calib]\nModel=0\nPixDin=1;2\n")
run(1 "not a usable calibration" pix2obj ${bad} 1 2)
run(1 "load       0" info ${bad})

# Files that load but do not map as they say: info names the problem and exits with 3; the
# loader's result stays 1, as the format defines.
set(pixdin "PixDin=1;0;0;0;1;0;-640;-512;1")
set(box "DinBox=-640;-512;640;512")
set(pose "[Pin]\nPinObj=0.1;0;0;0;0.1;0;0;0;1\n")
set(pairs3 "0;0;0;0;0;0;0;-2e-8;0;0;0;0;-2e-8;0;0;0;0;-2e-8;-2e-8;0")
set(broken ${CMAKE_CURRENT_BINARY_DIR}/calibtool_broken.cal)
function(run_broken polynomial pin message)
  file(WRITE ${broken} "[Calib]\nModel=3\n${pixdin}\n${polynomial}\n${box}\n${pin}")
  run(3 "load       1 \\(usable calibration\\).*problem    ${message}" info ${broken})
endfunction()
run_broken("Order=99\nPolynomial=${pairs3}" "${pose}"
  "Polynomial has 10 pairs; order 99 needs 5050: no distortion correction is applied")
run_broken("Order=3\nPolynomial=1;2" "${pose}"
  "Polynomial has 1 pairs; order 3 needs 10: no distortion correction is applied")
run_broken("Order=3\nPolynomial=${pairs3};0;0;0;0;0;0" "${pose}"
  "Polynomial has 13 pairs; order 3 needs 10: no distortion correction is applied")
run_broken("Order=3\nPolynomial=${pairs3}" "[Pin]\nPinObj=0.1;0;0;0;nan;0;0;0;1\n"
  "PinObj holds a number that is not finite: points map to NaN")

# The target commands: a drawn target, fitted as seen straight on at 4 pixels per unit with a
# margin of 40 pixels: corner (20, 20) lies where pixels 119 and 120 meet, at 119.5.
set(board ${CMAKE_CURRENT_BINARY_DIR}/calibtool_board.png)
set(fitted ${CMAKE_CURRENT_BINARY_DIR}/calibtool_board.cal)
set(target --squares 12x9 --square 20 --marker 15 --dict 4X4_100)
file(REMOVE ${board} ${fitted})
run(0 "1040 x 800 pixels, 4 pixels per unit, 40 pixels of margin" board ${target} --px-per-unit 4 --out ${board})
run(0 "88 corners.*corners    88 used, order 3" fit ${target} --out ${fitted} ${board})
run(0 "^(20|19\\.9999[0-9]*|20\\.0000[0-9]*) (20|19\\.9999[0-9]*|20\\.0000[0-9]*)\n$" pix2obj ${fitted} 119.5 119.5)
run(2 "a square must be a whole number of pixels" board ${target} --px-per-unit 0.33 --out ${board})
# Option values: decimal only, and targets whose markers can be drawn and found.
run(2 "^calibtool: --square needs a number" board --squares 12x9 --square 0x14 --marker 15 --dict 4X4_100 --px-per-unit 4 --out ${board})
run(2 "^calibtool: --square needs a number" fit --squares 12x9 --square 0x14 --marker 15 --dict 4X4_100 --out ${fitted} ${board})
run(2 "^calibtool: the marker side must be at least a quarter of the square side \\(5\\), not 0.001" board --squares 12x9 --square 20 --marker 0.001 --dict 4X4_100 --px-per-unit 4 --out ${board})
run(2 "^calibtool: a marker of 19.99 leaves no white border in a square of 20: dictionary 4X4_100 needs a marker of at most 15" board --squares 12x9 --square 20 --marker 19.99 --dict 4X4_100 --px-per-unit 4 --out ${board})
run(2 "^calibtool: a marker of 2 pixels cannot show its 6 x 6 cells; take at least 12 pixels per marker" board --squares 12x9 --square 8 --marker 2 --dict 4X4_100 --px-per-unit 1 --out ${board})
run(2 "unknown dictionary 'DICT_4X4_100'" board --squares 12x9 --square 20 --marker 15 --dict DICT_4X4_100 --px-per-unit 4 --out ${board})

# Runs romrun twice on one ROM: once to write its picture, once to compare with it, and
# requires the comparison's stdout to be exactly its one result line.
# Then the renderer switches on the same ROM.
#   cmake -DROMRUN=<romrun> -DROM=<image> -DWORK=<dir> -P romrun_one_line.cmake
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${ROMRUN} ${ROM} --frames 2 --out ${WORK}/picture.png RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "romrun --out failed (${rc})")
endif()
execute_process(COMMAND ${ROMRUN} ${ROM} --frames 2 --compare ${WORK}/picture.png
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "romrun --compare failed (${rc}): ${out}${err}")
endif()
if(NOT out STREQUAL "match 100% (57344 of 57344 pixels)\n")
  message(FATAL_ERROR "romrun --compare printed on stdout:\n${out}")
endif()
if(NOT err MATCHES "\\[snes_load\\]")
  message(FATAL_ERROR "the loader's line is missing from stderr:\n${err}")
endif()
# The centre of a widescreen picture drawn by the fast renderer is the same picture, and the
# written picture carries the side columns (384 pixels wide).
execute_process(COMMAND ${ROMRUN} ${ROM} --frames 2 --fast --widescreen --out ${WORK}/wide.png
                        --compare ${WORK}/picture.png
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "match 100% (57344 of 57344 pixels)\n")
  message(FATAL_ERROR "romrun --fast --widescreen gave ${rc}: ${out}${err}")
endif()
file(READ ${WORK}/wide.png ihdr OFFSET 16 LIMIT 8 HEX)
if(NOT ihdr STREQUAL "00000180000000e0")
  message(FATAL_ERROR "the widescreen picture's size is ${ihdr}, not 384x224")
endif()
# With --both, one line per renderer.
execute_process(COMMAND ${ROMRUN} ${ROM} --frames 2 --both --compare ${WORK}/picture.png
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "reference: match 100% (57344 of 57344 pixels)\nfast: match 100% (57344 of 57344 pixels)\n")
  message(FATAL_ERROR "romrun --both gave ${rc}: ${out}${err}")
endif()

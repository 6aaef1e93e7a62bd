# How close two pictures must be to match: within 2 of 255 per channel, so a picture one 5-bit
# colour step off (8 or 9) differs. The pictures are binary PPM files of one grey level each.
#   cmake -DROMRUN=<romrun> -DWORK=<dir> -P romrun_slack.cmake
file(MAKE_DIRECTORY ${WORK})
function(grey_picture path char)
  string(REPEAT "${char}" 172032 pixels)  # 256 x 224 pixels of three bytes
  file(WRITE ${path} "P6\n256 224\n255\n${pixels}")
endfunction()
grey_picture(${WORK}/picture.ppm "@")  # 64
grey_picture(${WORK}/near.ppm "B")     # 66: the same colour
grey_picture(${WORK}/off.ppm "C")      # 67: more than the slack
grey_picture(${WORK}/step.ppm "H")     # 72: one 5-bit step up
foreach(case "near;0;match 100%" "off;1;match 0%" "step;1;match 0%")
  list(GET case 0 name)
  list(GET case 1 want)
  list(GET case 2 line)
  execute_process(COMMAND ${ROMRUN} --picture ${WORK}/picture.ppm --compare ${WORK}/${name}.ppm
                  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL want OR NOT out MATCHES "^${line} ")
    message(FATAL_ERROR "${name}: status ${rc}, want ${want}:\n${out}${err}")
  endif()
endforeach()
# The renderer switches are refused where they mean nothing.
execute_process(COMMAND ${ROMRUN} --picture ${WORK}/picture.ppm --compare ${WORK}/near.ppm --fast
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "no renderer choice")
  message(FATAL_ERROR "--picture with --fast gave ${rc}:\n${err}")
endif()

# romrun under input scripts: a script's "until" that times out ends the run with status 3 and
# says so; a script that does not open is a bad input (2); "quit" ends the run early with the
# picture of the last frame run.
#   cmake -DROMRUN=<romrun> -DROM=<script_pads image> -DWORK=<dir> -P romrun_script.cmake
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/timeout.script "until 200 == 80 5\n")
execute_process(COMMAND ${ROMRUN} ${ROM} --script ${WORK}/timeout.script RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 3 OR NOT err MATCHES "until 00200 timed out after 5 frames.*romrun: script until timed out")
  message(FATAL_ERROR "a timed-out until gave ${rc}:\n${err}")
endif()
execute_process(COMMAND ${ROMRUN} ${ROM} --script ${WORK}/missing.script RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "script: cannot open")
  message(FATAL_ERROR "a missing script gave ${rc}:\n${err}")
endif()
file(WRITE ${WORK}/quit.script "wait 3\nquit\n")
execute_process(COMMAND ${ROMRUN} ${ROM} --frames 1000 --script ${WORK}/quit.script --out ${WORK}/quit.png
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT err MATCHES "script f=3 quit" OR NOT EXISTS ${WORK}/quit.png)
  message(FATAL_ERROR "quit gave ${rc}:\n${err}")
endif()

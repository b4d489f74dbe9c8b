# Runs kelvix_signal_cost for a few rounds under Wine and checks what it
# prints: one JSON object, every request answered by a reading, and each
# figure's percentiles in order. No figure's size is judged.
#   cmake -DRUN=wine-run.sh -DPREFIX=... -DPROGRAM=kelvix_signal_cost.exe -P check_signal_cost.cmake
set(rounds 20)
execute_process(COMMAND sh ${RUN} ${PREFIX} ${PROGRAM} ${rounds}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 100)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kelvix_signal_cost exited with ${rc}:\n${out}\n${err}")
endif()

string(JSON type ERROR_VARIABLE bad TYPE "${out}")
if(bad OR NOT type STREQUAL "OBJECT")
  message(FATAL_ERROR "not a JSON object (${bad}):\n${out}")
endif()

function(expect_number key expected)
  string(JSON value ERROR_VARIABLE bad GET "${out}" ${key})
  if(bad OR NOT value EQUAL expected)
    message(FATAL_ERROR "${key} is '${value}', expected ${expected}:\n${out}")
  endif()
endfunction()
expect_number(iterations ${rounds})
# The warm-up request, then one per round; none ended in a message.
math(EXPR readings "${rounds} + 1")
expect_number(readings ${readings})
expect_number(messages 0)

foreach(figure on_option_gettemp set_event wake_condition_variable set_event_round_trip sdl_cond_signal sdl_sem_post
               on_poll_delivery on_poll_empty)
  set(previous 0)
  foreach(field p50_us p99_us max_us)
    string(JSON value ERROR_VARIABLE bad GET "${out}" ${figure} ${field})
    if(bad OR NOT value MATCHES "^[0-9]+\\.[0-9]+$" OR value LESS previous)
      message(FATAL_ERROR "${figure}.${field} is '${value}' (${bad}):\n${out}")
    endif()
    set(previous ${value})
  endforeach()
endforeach()

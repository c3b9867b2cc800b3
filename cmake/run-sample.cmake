# The end of the quick start: converts the sample map in the current
# directory with PACK, keeps the whole transcript in transcript.txt beside
# it, and shows its first and last lines; the 780 lines in between would
# bury the build's own output.
#
#   cmake -DPACK=path/to/topmap-pack -P run-sample.cmake
set(head_lines 12)
set(tail_lines 9)

execute_process(COMMAND ${PACK} map.bmp
  OUTPUT_FILE transcript.txt
  RESULT_VARIABLE status)
file(STRINGS transcript.txt lines)
list(LENGTH lines count)

math(EXPR both "${head_lines} + ${tail_lines}")
if(count GREATER both)
  list(SUBLIST lines 0 ${head_lines} first)
  math(EXPR skipped "${count} - ${head_lines} - ${tail_lines}")
  math(EXPR tail_start "${count} - ${tail_lines}")
  list(SUBLIST lines ${tail_start} ${tail_lines} last)
  list(JOIN first "\n" first)
  list(JOIN last "\n" last)
  string(APPEND shown "${first}\n   [... ${skipped} more lines ...]\n${last}")
else()
  list(JOIN lines "\n" shown)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${shown}")

get_filename_component(here . ABSOLUTE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "topmap-pack ended with status ${status}; the whole transcript is in ${here}/transcript.txt")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E echo
  "The whole transcript (${count} lines) is in ${here}/transcript.txt;\nthe data files are ${here}/topmapt.dat and ${here}/topmapl.dat.")

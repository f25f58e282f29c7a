# The rooms of a folder depend one way only: the adapter drivers know nothing
# of the CAN interface module, which knows nothing of the CANopen gateway;
# the panels' small widgets know nothing of the panels. The build alone would
# not always notice an include the wrong way (a header of the same name, or a
# folder added to the include path), so this script reads the includes.
#
# Run as the test tree/rooms: cmake -DZOR_ROOT=<source> -P zor_rooms.cmake
cmake_minimum_required(VERSION 3.25)

# <room> must not include a file of any of the rooms named after it.
set(zor_rooms_rules
  "canbus/drivers:canbus/interface,canbus/gateway"
  "canbus/interface:canbus/gateway"
  "panels/widgets:panels,panels/canopen")

set(zor_rooms_faults "")
foreach(rule ${zor_rooms_rules})
  string(REPLACE ":" ";" parts "${rule}")
  list(GET parts 0 room)
  list(GET parts 1 above)
  string(REPLACE "," ";" above "${above}")
  # The headers of the rooms above, and those uic makes of their forms.
  set(forbidden "")
  foreach(a ${above})
    file(GLOB headers RELATIVE ${ZOR_ROOT}/${a} ${ZOR_ROOT}/${a}/*.h)
    file(GLOB forms RELATIVE ${ZOR_ROOT}/${a} ${ZOR_ROOT}/${a}/*.ui)
    list(APPEND forbidden ${headers})
    foreach(form ${forms})
      string(REGEX REPLACE "\\.ui$" ".h" generated "ui_${form}")
      list(APPEND forbidden ${generated})
    endforeach()
  endforeach()
  file(GLOB files ${ZOR_ROOT}/${room}/*.cpp ${ZOR_ROOT}/${room}/*.h ${ZOR_ROOT}/${room}/*.ui)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "#[ \t]*include[ \t]*\"|<header>")
    foreach(line ${lines})
      set(name "")
      if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(name ${CMAKE_MATCH_1})
      elseif(line MATCHES "<header>([^<]+)</header>")
        set(name ${CMAKE_MATCH_1})
      endif()
      if(name AND name IN_LIST forbidden)
        file(RELATIVE_PATH shown ${ZOR_ROOT} ${f})
        list(APPEND zor_rooms_faults "${shown} includes ${name}, a file of a room above ${room}/")
      endif()
    endforeach()
  endforeach()
endforeach()

if(zor_rooms_faults)
  list(JOIN zor_rooms_faults "\n  " shown)
  message(FATAL_ERROR "Includes against the direction of the rooms:\n  ${shown}")
endif()

# The folders of the program depend one way only: each uses only the folders
# above it in the list of README.md ("Where the code lives"), so the adapter
# drivers know nothing of the CAN interface module, which knows nothing of
# the CANopen gateway, and the panels' small widgets know nothing of the
# panels. The build alone would not always notice an include the wrong way (a
# path from the including file's folder needs no include path at all, and a
# name in angle brackets or quotes is found through any folder on the
# include path), so this script reads the includes and resolves each to the
# file it names. The list is read from the README, so that what the README
# says is what is checked.
#
# Run as the test tree/rooms: cmake -DZOR_ROOT=<source> -P zor_rooms.cmake
cmake_minimum_required(VERSION 3.25)

# The list: the first column of the README's table, "| `canbus/drivers/` |".
file(STRINGS ${ZOR_ROOT}/README.md rows REGEX "^\\| `[^`]+/` \\|")
set(rooms "")
foreach(row ${rows})
  string(REGEX REPLACE "^\\| `([^`]+)/` \\|.*" "\\1" room "${row}")
  list(APPEND rooms ${room})
endforeach()
list(LENGTH rooms count)
if(count LESS 2)
  message(FATAL_ERROR "${ZOR_ROOT}/README.md holds no list of folders (rows \"| `folder/` | ... |\")")
endif()

# Every file of a room, with the room it belongs to: the deepest folder of
# the list that holds it (panels/widgets/ before panels/). Each name a file
# may be included by (its own, and ui_<name>.h for a form that uic turns
# into a header) leads to the files of that name.
set(deepest ${rooms})
list(SORT deepest COMPARE STRING ORDER DESCENDING)
set(all "")
foreach(room ${deepest})
  list(FIND rooms ${room} index)
  file(GLOB_RECURSE files RELATIVE ${ZOR_ROOT} LIST_DIRECTORIES false
    ${ZOR_ROOT}/${room}/*.h ${ZOR_ROOT}/${room}/*.hpp ${ZOR_ROOT}/${room}/*.c
    ${ZOR_ROOT}/${room}/*.cpp ${ZOR_ROOT}/${room}/*.ui)
  foreach(f ${files})
    if(DEFINED room_of_${f})
      continue()
    endif()
    set(room_of_${f} ${index})
    list(APPEND all ${f})
    get_filename_component(name ${f} NAME)
    if(name MATCHES "^(.*)\\.ui$")
      set(name "ui_${CMAKE_MATCH_1}.h")
    endif()
    list(APPEND named_${name} ${f})
  endforeach()
endforeach()
list(SORT all)

# Each include ("name.h", "../gateway/name.h", <name.h>, and a form's
# <header>name.h</header>) names the file at that path from the including
# file's folder when there is one; otherwise any file of the tree that its
# path ends in, as an include path would find it. An include that reaches a
# file of a room below the including file's is refused; so is a name that
# may reach one, since which of the files of that name the compiler takes
# depends on the order of the include paths.
set(faults "")
foreach(f ${all})
  set(own ${room_of_${f}})
  get_filename_component(dir ${f} DIRECTORY)
  file(STRINGS ${ZOR_ROOT}/${f} lines REGEX "#[ \t]*include[ \t]*[<\"]|<header>")
  foreach(line ${lines})
    if(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
      set(name ${CMAKE_MATCH_1})
      set(shown "<${name}>")
    elseif(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(name ${CMAKE_MATCH_1})
      set(shown "\"${name}\"")
    elseif(line MATCHES "<header>([^<]+)</header>")
      set(name ${CMAKE_MATCH_1})
      set(shown "\"${name}\"")
    else()
      continue()
    endif()
    cmake_path(SET beside NORMALIZE "${dir}/${name}")
    if(EXISTS ${ZOR_ROOT}/${beside} AND NOT IS_DIRECTORY ${ZOR_ROOT}/${beside})
      set(targets "")
      if(DEFINED room_of_${beside})
        set(targets ${beside})
      endif()
    else()
      # The part of the path an include path completes: without the "./"
      # and "../" in front.
      cmake_path(SET tail NORMALIZE "${name}")
      string(REGEX REPLACE "^(\\.\\./)+" "" tail "${tail}")
      get_filename_component(base ${name} NAME)
      set(targets "")
      foreach(t ${named_${base}})
        # A plain name is found in any folder (a form's header, ui_<name>.h,
        # only ever is); a path only where the file's path ends in it.
        string(LENGTH "/${tail}" length)
        string(FIND "/${t}" "/${tail}" at REVERSE)
        string(LENGTH "/${t}" whole)
        math(EXPR end "${at} + ${length}")
        if(tail STREQUAL base OR (at GREATER_EQUAL 0 AND end EQUAL whole))
          list(APPEND targets ${t})
        endif()
      endforeach()
    endif()
    foreach(t ${targets})
      if(room_of_${t} GREATER own)
        list(GET rooms ${own} from)
        list(GET rooms ${room_of_${t}} to)
        list(APPEND faults "${f} includes ${shown} (${t}): ${to}/ stands below ${from}/ in the list of folders")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(LENGTH faults count)
  list(SORT faults)
  list(JOIN faults "\n  " shown)
  message(FATAL_ERROR "${count} includes against the order of the folders in README.md:\n  ${shown}")
endif()

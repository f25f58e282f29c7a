# The folders of the program depend one way only: each uses only the folders
# above it in the list of README.md ("Where the code lives"), so the adapter
# drivers know nothing of the CAN interface module, which knows nothing of
# the CANopen gateway, and the panels' small widgets know nothing of the
# panels. The build alone would not always notice an include the wrong way (a
# path from the including file's folder needs no include path at all, and a
# name in angle brackets or quotes is found through any folder on the
# include path). The list is read from the README, so that what the README
# says is what is checked.
#
# Two readings, each refusing what reaches a folder further down:
# - What the compiler really read: the dependency files the build writes,
#   as Ninja keeps them in its deps log (the build is a Ninja build, as
#   test.sh and run.sh make it), one list of headers for each object file. Whatever form brought a header in (a
#   macro, a comment or a line continuation in the directive, a header in a
#   folder outside the list that includes further, a link, a header a
#   form's generated code names), it is on that list, and the object file's
#   folder is the folder whose library it belongs to. Links are followed to
#   the file they name.
# - The files themselves, for what no object file compiles (yet): each
#   include (a plain name, a path, angle brackets, with comments and line
#   continuations taken out) and each header a Designer form names (its
#   custom widgets' <header> and its <includes>) is resolved to the file it
#   names; a link in a folder of the list must name a file of its own folder
#   or one above; an include by a macro is refused, since the file alone
#   cannot tell what it names.
#
# Run as the test tree/rooms:
#   cmake -DZOR_ROOT=<source> [-DZOR_BUILD=<build> -DZOR_MAKE=<ninja>] -P zor_rooms.cmake
# Without ZOR_BUILD only the files are read.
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
set(deepest ${rooms})
list(SORT deepest COMPARE STRING ORDER DESCENDING)

# The room of a path relative to the root, in `out`: the index in the list
# of the deepest folder that holds it (panels/widgets/ before panels/), -1
# for none.
function(room_of path out)
  foreach(room ${deepest})
    string(FIND "${path}" "${room}/" at)
    if(at EQUAL 0)
      list(FIND rooms ${room} index)
      set(${out} ${index} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} -1 PARENT_SCOPE)
endfunction()

# A fault: `what` reaches the file `target` of a room below `own`.
function(refuse own target what)
  room_of("${target}" below)
  list(GET rooms ${own} from)
  list(GET rooms ${below} to)
  list(APPEND faults "${what}: ${to}/ stands below ${from}/ in the list of folders")
  set(faults "${faults}" PARENT_SCOPE)
endfunction()

# Every file of a room, with the room it belongs to. Each name a file may be
# included by (its own, and ui_<name>.h for a form that uic turns into a
# header) leads to the files of that name.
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

set(faults "")

# A link stands for the file it names: one in a folder of the list that
# names a file of a folder further down reaches that folder.
foreach(f ${all})
  if(IS_SYMLINK ${ZOR_ROOT}/${f})
    file(REAL_PATH ${ZOR_ROOT}/${f} real)
    file(REAL_PATH ${ZOR_ROOT} realRoot)
    cmake_path(IS_PREFIX realRoot "${real}" NORMALIZE inside)
    if(inside)
      file(RELATIVE_PATH target ${realRoot} ${real})
      room_of("${target}" there)
      if(there GREATER room_of_${f})
        refuse(${room_of_${f}} "${target}" "${f} is a link to ${target}")
      endif()
    endif()
  endif()
endforeach()

# The includes of each file, as written ("name.h", "../gateway/name.h",
# <name.h>, a form's headers), resolved to the file at that path from the
# including file's folder when there is one; otherwise to any file of the
# tree that its path ends in, as an include path would find it. A name that
# may reach a room further down is refused, since which of the files of
# that name the compiler takes depends on the order of the include paths.
foreach(f ${all})
  set(own ${room_of_${f}})
  get_filename_component(dir ${f} DIRECTORY)
  file(READ ${ZOR_ROOT}/${f} text)
  set(includes "")
  if(f MATCHES "\\.ui$")
    # <header location="global">name.h</header> of a custom widget, and
    # <include location="local">name.h</include> of <includes> (not the
    # empty <include location="x.qrc"/> of a resource).
    string(REGEX MATCHALL "<header[^>]*>[^<]*</header>|<include[^>/]*>[^<]*</include>" found "${text}")
    foreach(tag ${found})
      string(REGEX REPLACE "^<[^>]*>[ \t\r\n]*([^<]*[^< \t\r\n])[ \t\r\n]*<.*$" "\\1" name "${tag}")
      list(APPEND includes "q${name}")
    endforeach()
  else()
    # Line continuations joined, so that a directive is one line; then each
    # directive line without its comments. (What would split or group a
    # list, ";", "[" and "]", stands in no name of a file.)
    string(REGEX REPLACE "\\\\\r?\n" "" text "${text}")
    string(REPLACE ";" "," text "${text}")
    string(REPLACE "[" "(" text "${text}")
    string(REPLACE "]" ")" text "${text}")
    string(REGEX MATCHALL "\n[ \t]*#[^\n]*" lines "\n${text}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " line "${line}")
      string(REGEX REPLACE "//.*$" "" line "${line}")
      if(NOT line MATCHES "^\n[ \t]*#[ \t]*(include|include_next|import)([^a-zA-Z0-9_].*)?$")
        continue()
      endif()
      set(argument "${CMAKE_MATCH_2}")
      if(argument MATCHES "^[ \t]*<([^>]+)>")
        list(APPEND includes "a${CMAKE_MATCH_1}")
      elseif(argument MATCHES "^[ \t]*\"([^\"]+)\"")
        list(APPEND includes "q${CMAKE_MATCH_1}")
      else()
        string(STRIP "${argument}" argument)
        list(APPEND faults "${f} includes by a macro (${argument}), which the file alone does not resolve")
      endif()
    endforeach()
  endif()
  foreach(include ${includes})
    string(SUBSTRING "${include}" 1 -1 name)
    if(include MATCHES "^a")
      set(shown "<${name}>")
    else()
      set(shown "\"${name}\"")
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
        refuse(${own} "${t}" "${f} includes ${shown} (${t})")
      endif()
    endforeach()
  endforeach()
endforeach()

# What the compiler read: for each object file, the headers its dependency
# file lists. Paths are relative to the build folder or absolute; headers
# the build made (a form's ui_<name>.h, moc files) are left out, as what
# they include is on the same list.
if(ZOR_BUILD)
  file(REAL_PATH ${ZOR_ROOT} realRoot)
  file(REAL_PATH ${ZOR_BUILD} realBuild)
  if(NOT EXISTS ${ZOR_BUILD}/build.ninja)
    message(FATAL_ERROR "${ZOR_BUILD} is no Ninja build: its dependency files are read through Ninja's deps log")
  endif()
  if(NOT ZOR_MAKE)
    set(ZOR_MAKE ninja)
  endif()
  execute_process(COMMAND ${ZOR_MAKE} -C ${ZOR_BUILD} -t deps
    OUTPUT_FILE ${ZOR_BUILD}/zor_rooms_deps.txt RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${ZOR_MAKE} -C ${ZOR_BUILD} -t deps failed: ${failed}")
  endif()
  # "<object>: #deps ..." and then one "    <path>" line a header; the
  # system's headers are of no interest.
  file(STRINGS ${ZOR_BUILD}/zor_rooms_deps.txt depsLines REGEX "^[^ ]|^    [^/]|^    /[^u]|^    /u[^s]")
  set(objectRoom -1)
  foreach(line IN LISTS depsLines)
    if(NOT line MATCHES "^    (.+)$")
      # An object file: its folder in the build tree, above CMakeFiles/,
      # is that of its library; its first path names the file compiled.
      string(REGEX REPLACE ":.*$" "" object "${line}")
      string(REGEX REPLACE "/?CMakeFiles/.*$" "" folder "${object}")
      room_of("${folder}/" objectRoom)
      set(source "")
      continue()
    endif()
    set(path "${CMAKE_MATCH_1}")
    if(NOT IS_ABSOLUTE "${path}")
      set(path "${realBuild}/${path}")
    endif()
    cmake_path(NORMAL_PATH path)
    if(NOT source)
      # The room is the compiled file's, where it is a file of the tree;
      # a file the build made (moc's) counts for the library's folder.
      set(source "${path}")
      cmake_path(IS_PREFIX realBuild "${path}" NORMALIZE generated)
      cmake_path(IS_PREFIX realRoot "${path}" NORMALIZE inside)
      if(inside AND NOT generated)
        file(RELATIVE_PATH source ${realRoot} "${path}")
        room_of("${source}" objectRoom)
      endif()
    endif()
    if(objectRoom LESS 0)
      continue()
    endif()
    cmake_path(IS_PREFIX realBuild "${path}" NORMALIZE generated)
    if(generated)
      continue()
    endif()
    if(NOT DEFINED depRoom_${path})
      set(depRoom_${path} -1)
      if(EXISTS "${path}")
        file(REAL_PATH "${path}" real)
        cmake_path(IS_PREFIX realRoot "${real}" NORMALIZE inside)
        if(inside)
          file(RELATIVE_PATH rel ${realRoot} ${real})
          room_of("${rel}" r)
          set(depRoom_${path} ${r})
          set(depRel_${path} ${rel})
        endif()
      endif()
    endif()
    if(depRoom_${path} GREATER objectRoom)
      refuse(${objectRoom} "${depRel_${path}}" "${source} compiles ${depRel_${path}}")
    endif()
  endforeach()
endif()

if(faults)
  list(REMOVE_DUPLICATES faults)
  list(LENGTH faults count)
  list(SORT faults)
  list(JOIN faults "\n  " shown)
  message(FATAL_ERROR "${count} includes against the order of the folders in README.md:\n  ${shown}")
endif()

# The test tree/roomforms: each form of include that brings a header of a
# folder further down the list into a folder above it, placed alone in a
# copy of the small tree beside this script, compiles (as it would in the
# program) and is refused by the room check: reading what the compiler read,
# and, where the files alone tell it, reading the files without a build.
#
#   cmake -DZOR_SOURCE=<source root> -DZOR_WORK=<scratch folder>
#         -DZOR_MAKE=<ninja> -P forms.cmake
cmake_minimum_required(VERSION 3.25)

set(tree ${ZOR_WORK}/tree)
set(build ${ZOR_WORK}/build)
set(check ${ZOR_SOURCE}/cmake/zor_rooms.cmake)
file(REMOVE_RECURSE ${ZOR_WORK})
file(MAKE_DIRECTORY ${tree})
file(COPY ${CMAKE_CURRENT_LIST_DIR}/ DESTINATION ${tree} PATTERN forms.cmake EXCLUDE)

# The forms: a name, the files it adds ("<path>=<text>", with "@" for a
# semicolon, which would split the list; "<path>->" and the target of a
# link), what the check says of it from the build's deps, and what it says
# from the files alone ("" where they cannot tell).
set(G "canbus/gateway/ stands below canbus/drivers/")
set(P "panels/ stands below panels/widgets/")
set(forms
  "a macro include"
  "canbus/drivers/zordrivermacro.cpp=#define ZOR_SERVICE \"zorgatewayservice.h\"\n#include ZOR_SERVICE\n"
  "canbus/drivers/zordrivermacro.cpp compiles canbus/gateway/zorgatewayservice.h: ${G}"
  "canbus/drivers/zordrivermacro.cpp includes by a macro \\(ZOR_SERVICE\\)"

  "a comment inside the directive"
  "canbus/drivers/zordrivercomment.cpp=#include /* the service */ \"zorgatewayservice.h\"\n"
  "canbus/drivers/zordrivercomment.cpp compiles canbus/gateway/zorgatewayservice.h: ${G}"
  "canbus/drivers/zordrivercomment.cpp includes \"zorgatewayservice.h\" \\(canbus/gateway/zorgatewayservice.h\\): ${G}"

  "a line continuation"
  "canbus/drivers/zordrivercontinued.cpp=#include \\\n    \"zorgatewayservice.h\"\n"
  "canbus/drivers/zordrivercontinued.cpp compiles canbus/gateway/zorgatewayservice.h: ${G}"
  "canbus/drivers/zordrivercontinued.cpp includes \"zorgatewayservice.h\" \\(canbus/gateway/zorgatewayservice.h\\): ${G}"

  "a header in canbus/ itself"
  "canbus/zorcanbusshared.h=#pragma once\n#include \"gateway/zorgatewayservice.h\"\n|canbus/drivers/zordrivershared.cpp=#include \"../zorcanbusshared.h\"\n"
  "canbus/drivers/zordrivershared.cpp compiles canbus/gateway/zorgatewayservice.h: ${G}"
  ""

  "a link"
  "canbus/drivers/zordriverlink.h->../gateway/zorgatewayservice.h|canbus/drivers/zordriverlink.cpp=#include \"zordriverlink.h\"\n"
  "canbus/drivers/zordriverlink.cpp compiles canbus/gateway/zorgatewayservice.h: ${G}"
  "canbus/drivers/zordriverlink.h is a link to canbus/gateway/zorgatewayservice.h: ${G}"

  "a form's custom widget header"
  "panels/widgets/zorgaugeform.ui=<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ui version=\"4.0\">\n <class>ZorGaugeForm</class>\n <widget class=\"QWidget\" name=\"ZorGaugeForm\">\n  <widget class=\"ZorContentPanel\" name=\"panel\"/>\n </widget>\n <customwidgets>\n  <customwidget>\n   <class>ZorContentPanel</class>\n   <extends>QWidget</extends>\n   <header location=\"global\">zorcontentpanel.h</header>\n  </customwidget>\n </customwidgets>\n</ui>\n|panels/widgets/zorgaugeform.cpp=#include \"ui_zorgaugeform.h\"\n\nvoid zorGaugeForm(QWidget *w) { Ui::ZorGaugeForm().setupUi(w)@ }\n"
  "panels/widgets/zorgaugeform.cpp compiles panels/zorcontentpanel.h: ${P}"
  "panels/widgets/zorgaugeform.ui includes \"zorcontentpanel.h\" \\(panels/zorcontentpanel.h\\): ${P}"

  "a form's includes"
  "panels/widgets/zorgaugeextra.ui=<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ui version=\"4.0\">\n <class>ZorGaugeExtra</class>\n <widget class=\"QWidget\" name=\"ZorGaugeExtra\"/>\n <includes>\n  <include location=\"local\">zorcontentpanel.h</include>\n </includes>\n</ui>\n|panels/widgets/zorgaugeextra.cpp=#include \"ui_zorgaugeextra.h\"\n\nvoid zorGaugeExtra(QWidget *w) { Ui::ZorGaugeExtra().setupUi(w)@ }\n"
  "panels/widgets/zorgaugeextra.cpp compiles panels/zorcontentpanel.h: ${P}"
  "panels/widgets/zorgaugeextra.ui includes \"zorcontentpanel.h\" \\(panels/zorcontentpanel.h\\): ${P}"
)

set(failures "")
macro(fail text)
  list(APPEND failures "${text}")
endmacro()

# Builds the tree; its output when it does not compile. The forms' headers
# are made afresh each time: the step that makes them runs again only when
# its stamp is gone, however the tree's files changed.
function(build_tree result)
  file(GLOB stamps ${build}/*_autogen/timestamp)
  if(stamps)
    file(REMOVE ${stamps})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build}
    RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed)
    set(${result} "${out}" PARENT_SCOPE)
  else()
    set(${result} "" PARENT_SCOPE)
  endif()
endfunction()

# Runs the check on the tree, with the build's deps or from the files alone;
# its output in `out`, whether it refused in `refused`.
function(run_check withBuild out refused)
  set(args -DZOR_ROOT=${tree})
  if(withBuild)
    list(APPEND args -DZOR_BUILD=${build} -DZOR_MAKE=${ZOR_MAKE})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} ${args} -P ${check}
    RESULT_VARIABLE failed OUTPUT_VARIABLE text ERROR_VARIABLE text)
  # Faults are listed one a line, however long.
  string(REGEX REPLACE "\n  +" " " text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
  if(failed)
    set(${refused} TRUE PARENT_SCOPE)
  else()
    set(${refused} FALSE PARENT_SCOPE)
  endif()
endfunction()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${build} -G Ninja
  -DCMAKE_MAKE_PROGRAM=${ZOR_MAKE} -DCMAKE_BUILD_TYPE=Debug
  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed)
  message(FATAL_ERROR "the small tree does not configure:\n${out}")
endif()

# The tree as it is compiles and passes both readings.
build_tree(broken)
if(broken)
  message(FATAL_ERROR "the small tree does not compile:\n${broken}")
endif()
foreach(withBuild TRUE FALSE)
  run_check(${withBuild} out refused)
  if(refused)
    fail("the small tree as it is (with the build: ${withBuild}) is refused:\n${out}")
  endif()
endforeach()

list(LENGTH forms length)
math(EXPR last "${length} - 1")
foreach(i RANGE 0 ${last} 4)
  math(EXPR j "${i} + 1")
  math(EXPR k "${i} + 2")
  math(EXPR l "${i} + 3")
  list(GET forms ${i} name)
  list(GET forms ${j} files)
  list(GET forms ${k} fromDeps)
  list(GET forms ${l} fromFiles)
  string(REPLACE "|" ";" files "${files}")
  set(added "")
  foreach(entry ${files})
    if(entry MATCHES "^([^=]+)->(.+)$")
      file(CREATE_LINK ${CMAKE_MATCH_2} ${tree}/${CMAKE_MATCH_1} SYMBOLIC)
      list(APPEND added ${CMAKE_MATCH_1})
    elseif(entry MATCHES "^([^=]+)=(.*)$")
      set(path ${CMAKE_MATCH_1})
      string(REPLACE "@" ";" text "${CMAKE_MATCH_2}")
      file(WRITE ${tree}/${path} "${text}")
      list(APPEND added ${path})
    endif()
  endforeach()
  list(LENGTH failures before)
  build_tree(broken)
  if(broken)
    fail("${name}: does not compile, so it proves nothing:\n${broken}")
  else()
    run_check(TRUE out refused)
    if(NOT refused OR NOT out MATCHES "${fromDeps}")
      fail("${name}: with the build, the check does not say \"${fromDeps}\":\n${out}")
    endif()
  endif()
  run_check(FALSE out refused)
  if(fromFiles AND (NOT refused OR NOT out MATCHES "${fromFiles}"))
    fail("${name}: from the files alone, the check does not say \"${fromFiles}\":\n${out}")
  endif()
  foreach(path ${added})
    file(REMOVE ${tree}/${path})
  endforeach()
  list(LENGTH failures after)
  if(after EQUAL before)
    message(STATUS "${name}: refused")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n\n" shown)
  message(FATAL_ERROR "${shown}")
endif()
message(STATUS "every form refused")

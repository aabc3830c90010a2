# Reads the shipping targets' table, cmake/targets.txt (the first line that
# is no comment names the columns).
#
# dgramlink_target_row(<name>) sets DGRAMLINK_ROW_<column> for every column
# of the row named <name>, and DGRAMLINK_ROW_FOUND to whether there is one.
# The toolchain files include this before project(), so it uses nothing that
# project() sets up.
#
# dgramlink_machine_target(<variable>) sets <variable> to the target name of
# the system being built for, <os>_<processor> as the table writes them:
# what a build with no DGRAMLINK_TARGET takes its row by.
include_guard(GLOBAL)

function(dgramlink_target_row name)
  file(STRINGS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/targets.txt" _rows REGEX "^[^#]")
  list(POP_FRONT _rows _header)
  string(REGEX REPLACE "[ \t]+" ";" _columns "${_header}")
  set(DGRAMLINK_ROW_FOUND FALSE PARENT_SCOPE)
  foreach(_row IN LISTS _rows)
    string(REGEX REPLACE "[ \t]+" ";" _fields "${_row}")
    list(GET _fields 0 _name)
    if(_name STREQUAL name)
      foreach(_column IN LISTS _columns)
        list(FIND _columns "${_column}" _at)
        list(GET _fields ${_at} _value)
        set(DGRAMLINK_ROW_${_column} "${_value}" PARENT_SCOPE)
      endforeach()
      set(DGRAMLINK_ROW_FOUND TRUE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

function(dgramlink_machine_target variable)
  if(CMAKE_SYSTEM_NAME STREQUAL "Darwin")
    set(_os macos)
  else()
    string(TOLOWER "${CMAKE_SYSTEM_NAME}" _os)
  endif()
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _processor)
  if(_processor MATCHES "^(amd64|x64)$")
    set(_processor x86_64)
  elseif(_processor MATCHES "^(arm64|armv8.*)$")
    set(_processor aarch64)
  endif()
  set(${variable} "${_os}_${_processor}" PARENT_SCOPE)
endfunction()

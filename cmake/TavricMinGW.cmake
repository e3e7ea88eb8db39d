# MinGW-w64 builds for Windows: the runtime DLLs every program needs beside it, and the
# folders Wine searches for DLLs when the tests run (WINEPATH, as Wine sees them on Z:).

set(TAVRIC_MINGW_RUNTIME_DLLS "")
foreach(_dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
    OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
    message(FATAL_ERROR "The MinGW runtime ${_dll} was not found by ${CMAKE_CXX_COMPILER}")
  endif()
  get_filename_component(_path "${_path}" REALPATH)
  list(APPEND TAVRIC_MINGW_RUNTIME_DLLS "${_path}")
endforeach()

set(TAVRIC_WINEPATH "")
foreach(_path ${TAVRIC_MINGW_RUNTIME_DLLS})
  get_filename_component(_dir "${_path}" DIRECTORY)
  list(APPEND TAVRIC_WINEPATH "Z:${_dir}")
endforeach()
if(TAVRIC_BUILD_QT)
  find_package(Qt6 REQUIRED COMPONENTS Core)
  get_target_property(_qtcore Qt6::Core IMPORTED_LOCATION_RELEASE)
  if(NOT _qtcore)
    get_target_property(_qtcore Qt6::Core LOCATION)
  endif()
  get_filename_component(_dir "${_qtcore}" DIRECTORY)
  set(TAVRIC_QT_BIN_DIR "${_dir}")
  list(APPEND TAVRIC_WINEPATH "Z:${_dir}")
endif()
list(REMOVE_DUPLICATES TAVRIC_WINEPATH)
# The same for scripts (.ci/run), as one WINEPATH value.
set(TAVRIC_WINEPATH_TEXT "${TAVRIC_WINEPATH}" CACHE INTERNAL "WINEPATH for the test programs")

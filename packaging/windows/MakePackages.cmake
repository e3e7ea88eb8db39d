# Stages the install tree, zips it and builds the installer from the same files.
# Run by the windows-packages target (packaging/windows/CMakeLists.txt).
set(_work "${BUILD_DIR}/package")
set(_stage "${_work}/${NAME}")
file(REMOVE_RECURSE "${_work}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${_stage}" COMMAND_ERROR_IS_FATAL ANY)
# The programs and DLLs without their symbol tables (Debian's MinGW runtime DLLs carry them).
if(STRIP)
  file(GLOB_RECURSE _binaries "${_stage}/*.exe" "${_stage}/*.dll")
  foreach(_b ${_binaries})
    execute_process(COMMAND "${STRIP}" --strip-unneeded "${_b}" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()

file(REMOVE "${BUILD_DIR}/${NAME}.zip")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf "${BUILD_DIR}/${NAME}.zip" --format=zip "${NAME}"
  WORKING_DIRECTORY "${_work}" COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Archive: ${BUILD_DIR}/${NAME}.zip")

if(NOT MAKENSIS)
  message(FATAL_ERROR "makensis not found (Debian: nsis; tools/install-deps --cross)")
endif()
# The uninstaller removes exactly the files the installer wrote, then the folders if empty.
file(GLOB_RECURSE _files RELATIVE "${_stage}" "${_stage}/*")
set(_install "")
set(_uninstall "")
set(_dirs "")
foreach(_f ${_files})
  string(REPLACE "/" "\\" _w "${_f}")
  get_filename_component(_d "${_f}" DIRECTORY)
  string(REPLACE "/" "\\" _wd "${_d}")
  string(APPEND _install "  SetOutPath \"$INSTDIR\\${_wd}\"\n  File \"${_stage}/${_f}\"\n")
  string(APPEND _uninstall "  Delete \"$INSTDIR\\${_w}\"\n")
  while(_d)
    list(APPEND _dirs "${_d}")
    get_filename_component(_d "${_d}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES _dirs)
list(SORT _dirs ORDER DESCENDING)  # a folder sorts after its parent: children go first
foreach(_d ${_dirs})
  string(REPLACE "/" "\\" _wd "${_d}")
  string(APPEND _uninstall "  RMDir \"$INSTDIR\\${_wd}\"\n")
endforeach()
file(WRITE "${_work}/install-files.nsh" "${_install}")
file(WRITE "${_work}/uninstall-files.nsh" "${_uninstall}")

# A build with the placeholder ISP guard values says so on the installer's pages.
set(_guards "")
if(PLACEHOLDER_GUARDS)
  set(_guards "-DPLACEHOLDER_GUARDS")
endif()
execute_process(COMMAND "${MAKENSIS}" -V2 -NOCD ${_guards}
    "-DVERSION=${VERSION}" "-DOUTFILE=${BUILD_DIR}/${NAME}-setup.exe"
    "-DINSTALL_FILES=${_work}/install-files.nsh" "-DUNINSTALL_FILES=${_work}/uninstall-files.nsh"
    "-DLICENSE_FILE=${_stage}/LICENSE.txt" "-DICON_FILE=${CMAKE_CURRENT_LIST_DIR}/tavric-update.ico"
    "${SCRIPT}"
  COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Installer: ${BUILD_DIR}/${NAME}-setup.exe")

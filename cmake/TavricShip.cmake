# Windows resources need the resource compiler (windres with MinGW, rc with MSVC).
if(WIN32)
  enable_language(RC)
endif()

# tavric_ship(TARGET [GUI] DESCRIPTION text): a program that goes into the Windows archive
# and installer. On Windows it gets the icon, the manifest and the version resource (GUI:
# a GUI-subsystem program, no console window). One line per program, in its CMakeLists.txt.
function(tavric_ship target)
  cmake_parse_arguments(S "GUI" "DESCRIPTION" "" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  set(TAVRIC_RC_NAME ${target})
  set(TAVRIC_RC_DESCRIPTION "${S_DESCRIPTION}")
  set(TAVRIC_RC_ICON "${PROJECT_SOURCE_DIR}/packaging/windows/tavric-update.ico")
  set(TAVRIC_RC_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest")
  set(TAVRIC_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(TAVRIC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tavric-update.manifest ${TAVRIC_RC_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  if(S_GUI)
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION .)
  set_property(GLOBAL APPEND PROPERTY TAVRIC_SHIPPED_PROGRAMS ${target})
endfunction()

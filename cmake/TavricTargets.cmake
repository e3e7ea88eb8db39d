# What every target is made with: the warning and sanitizer flags (tavric_options) and
# the helpers that make a layer's library (tavric_layer) and its test programs (tavric_tests).
add_library(tavric_options INTERFACE)
if(MSVC)
  target_compile_options(tavric_options INTERFACE /W4 /permissive-)
  if(TAVRIC_WERROR)
    target_compile_options(tavric_options INTERFACE /WX)
  endif()
else()
  target_compile_options(tavric_options INTERFACE -Wall -Wextra -Wpedantic)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports -Wrestrict inside std::string's own code when optimising (GCC bug
    # 105329), and -Warray-bounds inside std::vector::insert; the sanitizer build checks
    # bounds at run time instead.
    target_compile_options(tavric_options INTERFACE -Wno-restrict -Wno-error=array-bounds)
  endif()
  if(TAVRIC_WERROR)
    target_compile_options(tavric_options INTERFACE -Werror)
  endif()
endif()
if(TAVRIC_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TAVRIC_FUZZ needs clang++ (libFuzzer): -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Every layer carries libFuzzer's coverage; the targets link its driver. Undefined
  # behaviour stops the run, so the fuzzer keeps the input.
  target_compile_options(tavric_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(tavric_options INTERFACE -fsanitize=address,undefined)
endif()
if(TAVRIC_SANITIZE)
  target_compile_options(tavric_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tavric_options INTERFACE -fsanitize=address,undefined)
endif()

# tavric_layer(NAME DIR DEPS...): one static library per layer, made of every .cpp in DIR.
# Files are globbed so that adding a unit never needs an edit here.
function(tavric_layer name)
  cmake_parse_arguments(L "" "" "DEPS;DEFS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB _hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT _srcs)
    # A layer that has no units yet still links, so its users can name it.
    set(_srcs ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${_srcs} "// no units yet\n")
  endif()
  add_library(${name} STATIC ${_srcs} ${_hdrs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC tavric_options ${L_DEPS})
  if(L_DEFS)
    target_compile_definitions(${name} PUBLIC ${L_DEFS})
  endif()
endfunction()

# tavric_tests(DEPS...): one test program per *_test.cpp in the current folder,
# so that one unit's tests build and fail on their own. QT: the program's main
# creates the QApplication (tests/support/QtTestMain.cpp) before any test runs.
# LABELS Program=label...: CTest labels of one program's tests (`realtime` for the
# few that measure real time, `long` for full-size runs kept out of the default run).
function(tavric_tests)
  cmake_parse_arguments(T "QT" "" "DEPS;ENV;LABELS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(_env ${T_ENV})
  if(T_QT AND WIN32)
    # The offscreen platform finds no fonts on Windows (it reads only Qt's own font folder),
    # so texts measure wrongly there: window tests run on the windows platform (under Wine
    # with an X server, tools/build-windows).
    list(FILTER _env EXCLUDE REGEX "^QT_QPA_PLATFORM=")
    list(APPEND _env "QT_QPA_PLATFORM=windows")
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Wine hands QT_* variables to Windows programs only when they are spelt WINEQT_*.
    list(TRANSFORM _env REPLACE "^QT_" "WINEQT_")
    if(TAVRIC_WINEPATH)
      # The Qt and MinGW runtime DLLs stay where they are; Wine finds them on WINEPATH.
      string(REPLACE ";" "\\;" _winepath "${TAVRIC_WINEPATH}")
      list(APPEND _env "WINEPATH=${_winepath}")
    endif()
  endif()
  foreach(_src ${_tests})
    get_filename_component(_name ${_src} NAME_WE)
    if(T_QT)
      add_executable(${_name} ${_src} ${PROJECT_SOURCE_DIR}/tests/support/QtTestMain.cpp)
      target_link_libraries(${_name} PRIVATE tavric_options ${T_DEPS} GTest::gmock GTest::gtest)
    else()
      add_executable(${_name} ${_src})
      target_link_libraries(${_name} PRIVATE tavric_options ${T_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
    endif()
    set(_labels "")
    foreach(_l ${T_LABELS})
      if(_l MATCHES "^${_name}=(.+)$")
        list(APPEND _labels ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(CMAKE_CROSSCOMPILING)
      # Under Wine every process start costs seconds: one CTest test per program.
      add_test(NAME ${_name} COMMAND ${_name})
      set_tests_properties(${_name} PROPERTIES ENVIRONMENT "${_env}")
      if(_labels)
        set_tests_properties(${_name} PROPERTIES LABELS "${_labels}")
      endif()
    else()
      if(_labels)
        gtest_discover_tests(${_name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
          TEST_LIST ${_name}_TESTS PROPERTIES LABELS "${_labels}")
      else()
        gtest_discover_tests(${_name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
          TEST_LIST ${_name}_TESTS)
      endif()
      tavric_discovered_tests_env(${_name}_TESTS ${_env})
    endif()
  endforeach()
endfunction()

# tavric_discovered_tests_env(LIST_VAR ENV...): the environment of the tests that a
# gtest_discover_tests call lists in LIST_VAR (its TEST_LIST). Its own PROPERTIES keep only
# the first of several variables (this CMake passes a list's items on as separate
# values, the rest taken as property names): the property is set afterwards instead, by
# a CTest script that runs after the discovery.
function(tavric_discovered_tests_env list_var)
  if(NOT ARGN)
    return()
  endif()
  set(_script ${CMAKE_CURRENT_BINARY_DIR}/${list_var}_environment.cmake)
  file(WRITE ${_script}
    "foreach(_test IN LISTS ${list_var})\n"
    "  set_tests_properties(\"\${_test}\" PROPERTIES ENVIRONMENT [==[${ARGN}]==])\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_script})
endfunction()

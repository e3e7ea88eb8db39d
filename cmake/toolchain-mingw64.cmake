# Cross build for 64-bit Windows with MinGW-w64 (Debian: mingw-w64). The POSIX-thread
# variants of the compilers provide std::thread and std::mutex. Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_prefix x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${_prefix}-gcc-posix ${_prefix}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_prefix}-g++-posix ${_prefix}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_prefix}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The MinGW runtime is linked dynamically, as the Qt DLLs are: one C++ runtime and one
# thread library across the program and Qt. Its DLLs ship beside the program.
# Tests run through tools/wine-test, which runs Wine and says what failed when a program
# fails or ends without output (Wine's exit status and its errors).
find_program(_wine NAMES wine wine64)
if(_wine)
  get_filename_component(_wine_test "${CMAKE_CURRENT_LIST_DIR}/../tools/wine-test" ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${_wine_test}")
endif()

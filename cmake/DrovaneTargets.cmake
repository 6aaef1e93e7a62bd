# Shared target settings and the floor-library helper.

set(DROVANE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
cmake_path(NORMAL_PATH DROVANE_ROOT)

# The public test ROMs sit beside the checkout, or beside the folder of worktrees; empty when
# neither has them.
set(DROVANE_TESTROMS "")
foreach(candidate ${DROVANE_ROOT}/../shared/testroms ${DROVANE_ROOT}/../../shared/testroms)
  cmake_path(NORMAL_PATH candidate)
  if(NOT DROVANE_TESTROMS AND IS_DIRECTORY ${candidate})
    set(DROVANE_TESTROMS ${candidate})
  endif()
endforeach()

add_library(drovane_options INTERFACE)
target_include_directories(drovane_options INTERFACE ${DROVANE_ROOT} ${CMAKE_BINARY_DIR}/generated)
target_compile_options(drovane_options INTERFACE
  -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Wformat=2 -Wimplicit-fallthrough -Wno-missing-field-initializers
  $<$<BOOL:${DROVANE_WERROR}>:-Werror>)
# GCC 12 at -O3 reports false overlaps in std::string copies (its bug 105329).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(drovane_options INTERFACE -Wno-restrict)
endif()
if(DROVANE_SANITIZE)
  target_compile_options(drovane_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined
                         -fno-omit-frame-pointer)
  target_link_options(drovane_options INTERFACE -fsanitize=address,undefined)
elseif(DROVANE_SANITIZE_THREAD)
  target_compile_options(drovane_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(drovane_options INTERFACE -fsanitize=thread)
endif()
if(WIN32)
  # One self-contained .exe: no MinGW runtime DLLs beside it.
  target_compile_definitions(drovane_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                             __USE_MINGW_ANSI_STDIO=1)
  target_link_options(drovane_options INTERFACE -static -static-libgcc -static-libstdc++)
endif()

# drovane_floor_library(name DIRS d... [PLATFORM_DIRS d...] [DEPS lib...] [EXCLUDE file...])
# Collects the .cpp files directly inside each DIR (and, for PLATFORM_DIRS, inside its posix/ or
# win32/ sub-folder). A floor without sources yet becomes an interface library.
function(drovane_floor_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;PLATFORM_DIRS;DEPS;EXCLUDE" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${DROVANE_ROOT}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  foreach(dir IN LISTS ARG_PLATFORM_DIRS)
    if(WIN32)
      file(GLOB found CONFIGURE_DEPENDS ${DROVANE_ROOT}/${dir}/win32/*.cpp)
    else()
      file(GLOB found CONFIGURE_DEPENDS ${DROVANE_ROOT}/${dir}/posix/*.cpp)
    endif()
    list(APPEND sources ${found})
  endforeach()
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${DROVANE_ROOT}/${ex})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC drovane_options ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE drovane_options ${ARG_DEPS})
  endif()
endfunction()

# SDL3 and Dear ImGui. scripts/deps builds them into a cache outside the checkout and writes a
# stamp there with their locations, named after its recipe and the versions; DROVANE_DEPS_DIR
# names the cache. The stamp of this checkout's scripts/deps is read, so checkouts of other
# recipes sharing the cache each keep their own build.
if(DEFINED ENV{DROVANE_DEPS_DIR} AND NOT "$ENV{DROVANE_DEPS_DIR}" STREQUAL "")
  set(deps_default "$ENV{DROVANE_DEPS_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(deps_default "$ENV{XDG_CACHE_HOME}/drovane-deps")
elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
  set(deps_default "$ENV{HOME}/.cache/drovane-deps")
else()
  set(deps_default "/root/.cache/drovane-deps")
endif()
set(DROVANE_DEPS_DIR "${deps_default}" CACHE PATH "Cache of the dependencies that scripts/deps builds")
set(deps_script "${CMAKE_CURRENT_LIST_DIR}/../scripts/deps")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${deps_script}")
file(STRINGS "${deps_script}" deps_pins REGEX "^(recipe|sdl_version|imgui_version)=")
foreach(pin IN LISTS deps_pins)
  string(REGEX MATCH "^([a-z_]+)=(.*)$" pin_match "${pin}")
  set(deps_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
# The whole set (native and Windows), or for a native build the native set alone, which
# `scripts/bootstrap --native` makes for scripts/run.
set(deps_stamp "${DROVANE_DEPS_DIR}/deps-${deps_recipe}-sdl3_${deps_sdl_version}-imgui_${deps_imgui_version}.cmake")
set(deps_native_stamp "${DROVANE_DEPS_DIR}/deps-${deps_recipe}-sdl3_${deps_sdl_version}-imgui_${deps_imgui_version}-native.cmake")
if(NOT EXISTS "${deps_stamp}" AND NOT WIN32 AND EXISTS "${deps_native_stamp}")
  set(deps_stamp "${deps_native_stamp}")
endif()
if(NOT EXISTS "${deps_stamp}")
  if(WIN32)
    message(FATAL_ERROR "SDL3 for Windows and Dear ImGui as scripts/deps builds them are not in ${DROVANE_DEPS_DIR}: run scripts/bootstrap")
  endif()
  message(FATAL_ERROR "SDL3 and Dear ImGui as scripts/deps builds them are not in ${DROVANE_DEPS_DIR}: run scripts/bootstrap (or scripts/bootstrap --native for the native program alone)")
endif()
include("${deps_stamp}")

if(WIN32)
  set(SDL3_DIR "${DROVANE_SDL3_WINDOWS_CONFIG}" CACHE PATH "" FORCE)
else()
  set(SDL3_DIR "${DROVANE_SDL3_NATIVE_CONFIG}" CACHE PATH "" FORCE)
endif()
find_package(SDL3 CONFIG REQUIRED NO_DEFAULT_PATH)
message(STATUS "SDL3 ${DROVANE_SDL3_VERSION} from ${SDL3_DIR}; Dear ImGui ${DROVANE_IMGUI_VERSION}")

# Dear ImGui: the core and its SDL3 and OpenGL 3 backends, compiled here for either target.
set(imgui ${DROVANE_IMGUI_DIR})
add_library(drovane_imgui STATIC
  ${imgui}/imgui.cpp ${imgui}/imgui_draw.cpp ${imgui}/imgui_tables.cpp ${imgui}/imgui_widgets.cpp
  ${imgui}/imgui_demo.cpp ${imgui}/backends/imgui_impl_sdl3.cpp ${imgui}/backends/imgui_impl_opengl3.cpp)
target_include_directories(drovane_imgui SYSTEM PUBLIC ${imgui} ${imgui}/backends)
target_link_libraries(drovane_imgui PUBLIC SDL3::SDL3)
if(DROVANE_SANITIZE)
  target_compile_options(drovane_imgui PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
elseif(DROVANE_SANITIZE_THREAD)
  target_compile_options(drovane_imgui PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
endif()

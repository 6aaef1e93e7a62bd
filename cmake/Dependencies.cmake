# SDL3 and Dear ImGui. scripts/deps builds them into a cache outside the checkout and writes
# deps.cmake there with their locations; DROVANE_DEPS_DIR names the cache.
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
if(NOT EXISTS "${DROVANE_DEPS_DIR}/deps.cmake")
  message(FATAL_ERROR "SDL3 and Dear ImGui are not in ${DROVANE_DEPS_DIR}: run scripts/bootstrap")
endif()
include("${DROVANE_DEPS_DIR}/deps.cmake")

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

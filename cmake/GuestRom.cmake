# Assembles 65816 test programs with ca65/ld65 into cartridge images with a complete header.
#
#   drovane_guest_rom(<target> SOURCE <file.s> MAP lorom|hirom [NAME <stem>] [OUTPUT_DIR <dir>])
#
# The image lands in OUTPUT_DIR (default ${CMAKE_BINARY_DIR}/roms) as <stem>.sfc (stem defaults
# to the target name).

find_program(DROVANE_CA65 ca65 REQUIRED)
find_program(DROVANE_LD65 ld65 REQUIRED)
find_package(Python3 COMPONENTS Interpreter REQUIRED)

set(DROVANE_ROM_DIR ${CMAKE_BINARY_DIR}/roms CACHE INTERNAL "")
set(DROVANE_ROM_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/../tests/roms/include)
# Any program may include any of these; a change to one assembles them all again.
file(GLOB DROVANE_ROM_INCLUDES CONFIGURE_DEPENDS ${DROVANE_ROM_INCLUDE}/*.inc)
set(DROVANE_ROM_CONFIGS ${CMAKE_CURRENT_LIST_DIR}/roms)
set(DROVANE_ROMFIX ${CMAKE_CURRENT_LIST_DIR}/snes_romfix.py)

function(drovane_guest_rom target)
  cmake_parse_arguments(ARG "" "SOURCE;MAP;NAME;OUTPUT_DIR" "" ${ARGN})
  if(NOT ARG_NAME)
    set(ARG_NAME ${target})
  endif()
  if(NOT ARG_MAP MATCHES "^(lorom|hirom)$")
    message(FATAL_ERROR "drovane_guest_rom(${target}): MAP must be lorom or hirom")
  endif()
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR ${DROVANE_ROM_DIR})
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/rom_${target})
  set(obj ${work}/${target}.o)
  set(raw ${work}/${target}.bin)
  set(out ${ARG_OUTPUT_DIR}/${ARG_NAME}.sfc)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${work} ${ARG_OUTPUT_DIR}
    COMMAND ${DROVANE_CA65} --cpu 65816 -I ${DROVANE_ROM_INCLUDE} -I ${CMAKE_CURRENT_SOURCE_DIR}
            --create-dep ${work}/${target}.d -o ${obj} ${ARG_SOURCE}
    COMMAND ${DROVANE_LD65} -C ${DROVANE_ROM_CONFIGS}/${ARG_MAP}.cfg -o ${raw} ${obj}
    COMMAND ${Python3_EXECUTABLE} ${DROVANE_ROMFIX} --map ${ARG_MAP} ${raw} ${out}
    DEPENDS ${ARG_SOURCE} ${DROVANE_ROM_CONFIGS}/${ARG_MAP}.cfg ${DROVANE_ROMFIX}
            ${DROVANE_ROM_INCLUDES}
    COMMENT "Assembling guest program ${target}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${out})
endfunction()

# Every tests/roms/*.s becomes a LoROM image unless its first line reads "; rom: hirom".
function(drovane_guest_roms_in dir all_target)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.s)
  set(targets)
  foreach(src IN LISTS sources)
    get_filename_component(name ${src} NAME_WE)
    file(READ ${src} first LIMIT 64)
    set(map lorom)
    if(first MATCHES "^; *rom: *hirom")
      set(map hirom)
    endif()
    drovane_guest_rom(rom_${name} SOURCE ${src} MAP ${map} NAME ${name})
    list(APPEND targets rom_${name})
  endforeach()
  add_custom_target(${all_target} ALL)
  if(targets)
    add_dependencies(${all_target} ${targets})
  endif()
endfunction()

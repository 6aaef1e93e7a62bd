# Run with cmake -P at build time: the digests of the fixture ROM, as a build configured with
# them would hold them, and a mod package that targets that ROM.
#   -DROM=<fixture ROM> -DOUT=<folder>
# Writes OUT/fixture_digests.h (the SHA-256 and CRC-32 as lowercase hex, and the mods id the
# title derives from the CRC-32), OUT/fixture.snesmod (a package with one feature, on by default,
# for that mods id and ROM), OUT/second.snesmod (another such package, whose feature is off), and
# packages that no start could play: OUT/stranded-dump.snesmod
# (its feature, on by default, targets another dump), OUT/stranded-file.snesmod (it needs a file
# no one chose), OUT/stranded-plugin.snesmod (it names a plugin) and OUT/stranded-engine.snesmod
# (it takes the built-in package's id).
file(SHA256 "${ROM}" sha256)

# CRC-32 with the reflected polynomial 0xEDB88320, initial and final inversion.
foreach(n RANGE 255)
  set(c ${n})
  foreach(k RANGE 7)
    math(EXPR low "${c} & 1")
    if(low)
      math(EXPR c "(${c} >> 1) ^ 0xEDB88320")
    else()
      math(EXPR c "${c} >> 1")
    endif()
  endforeach()
  set(crc_table_${n} ${c})
endforeach()
file(READ "${ROM}" hex HEX)
string(REGEX MATCHALL ".." bytes "${hex}")
set(crc 4294967295)
foreach(b IN LISTS bytes)
  math(EXPR i "(${crc} ^ 0x${b}) & 255")
  math(EXPR crc "(${crc} >> 8) ^ ${crc_table_${i}}")
endforeach()
math(EXPR crc "${crc} ^ 4294967295" OUTPUT_FORMAT HEXADECIMAL)
string(SUBSTRING "${crc}" 2 -1 crc)
string(LENGTH "${crc}" crc_len)
while(crc_len LESS 8)
  string(PREPEND crc "0")
  math(EXPR crc_len "${crc_len} + 1")
endwhile()
string(TOLOWER "${crc}" crc)

file(WRITE "${OUT}/fixture_digests.h.tmp"
     "// Written at build time from ${ROM}.\n#pragma once\n\n"
     "inline constexpr const char kFixtureSha256[] = \"${sha256}\";\n"
     "inline constexpr const char kFixtureCrc32[] = \"${crc}\";\n"
     "inline constexpr const char kFixtureModsId[] = \"drovane-${crc}\";\n")
file(COPY_FILE "${OUT}/fixture_digests.h.tmp" "${OUT}/fixture_digests.h" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}/fixture_digests.h.tmp")

file(MAKE_DIRECTORY "${OUT}/fixture_package")
file(WRITE "${OUT}/fixture_package/manifest.toml"
     "format_version = 1\nid = \"fixture.pack\"\nversion = \"1.0.0\"\nname = \"Fixture package\"\n"
     "[[target]]\ngame_id = \"drovane-${crc}\"\nrom_sha256 = \"${sha256}\"\n"
     "[[feature]]\nid = \"look\"\nname = \"Look\"\ndefault_enabled = true\n")
file(ARCHIVE_CREATE OUTPUT "${OUT}/fixture.snesmod" PATHS manifest.toml FORMAT zip)

# One package per folder, each zipped from inside its folder so manifest.toml sits at the root:
# OUT/<name>.snesmod from OUT/<name>/manifest.toml.
function(zipped_package name id rest)
  set(dir "${OUT}/${name}")
  file(MAKE_DIRECTORY "${dir}")
  file(WRITE "${dir}/manifest.toml"
       "format_version = 1\nid = \"${id}\"\nversion = \"1.0.0\"\nname = \"Package ${name}\"\n${rest}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf "${OUT}/${name}.snesmod" --format=zip manifest.toml
                  WORKING_DIRECTORY "${dir}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot zip ${dir}")
  endif()
endfunction()
set(target "[[target]]\ngame_id = \"drovane-${crc}\"\nrom_sha256 = \"${sha256}\"\n")
set(feature "[[feature]]\nid = \"look\"\nname = \"Look\"\ndefault_enabled = true\n")
string(REPEAT "0" 64 other_dump)
zipped_package(second fixture.second "${target}[[feature]]\nid = \"tint\"\nname = \"Tint\"\n")
zipped_package(stranded-dump stranded.dump
               "[[target]]\ngame_id = \"drovane-${crc}\"\nrom_sha256 = \"${other_dump}\"\n${feature}")
zipped_package(stranded-file stranded.file
               "${target}${feature}[[resource]]\nfeature = \"look\"\nid = \"art\"\nlabel = \"Art\"\n")
zipped_package(stranded-plugin stranded.plugin "${target}${feature}[[plugin]]\nfeature = \"look\"\nid = \"fx.shader\"\n")
zipped_package(stranded-engine drovane.diagnostics.coverage "${target}${feature}")

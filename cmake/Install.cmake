# What `cmake --install` puts where. Programs go to bin/; the runtime
# libraries and the two modules share one private folder, lib/kestvantaro/,
# because the platform looks for run-time modules (WNASPI32.DLL) beside
# libkv_platform.so and the program looks for KestVantaro2.so there too.
# Hosts link the runtime from that folder (kestvantaro.pc or
# find_package(KestVantaro)). Installing registers nothing: kvregsvr and the
# program's first run do.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(NOT TARGET kv_automation OR NOT TARGET KestVantaro2)
  return()
endif()

set(KV_INSTALL_PKGLIBDIR ${CMAKE_INSTALL_LIBDIR}/kestvantaro)
set(KV_INSTALL_PKGINCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/kestvantaro)
set(KV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/KestVantaro)

# $ORIGIN-relative run paths, so the tree works wherever the prefix is.
file(RELATIVE_PATH kv_bin_to_pkglib /${CMAKE_INSTALL_BINDIR} /${KV_INSTALL_PKGLIBDIR})
set_target_properties(kv_platform kv_automation kv_sim KestVantaro2 wnaspi32 PROPERTIES
  INSTALL_RPATH "$ORIGIN")
set(kv_programs vantaro kvregsvr)
set_target_properties(${kv_programs} PROPERTIES INSTALL_RPATH "$ORIGIN/${kv_bin_to_pkglib}")

install(TARGETS ${kv_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS KestVantaro2 wnaspi32 LIBRARY DESTINATION ${KV_INSTALL_PKGLIBDIR})

# The host's target: the runtime libraries, the virtual drives (KV_DRIVES)
# and the host headers.
add_library(kv_host INTERFACE)
set_target_properties(kv_host PROPERTIES EXPORT_NAME KestVantaro)
target_link_libraries(kv_host INTERFACE kv_automation kv_platform kv_sim)
target_include_directories(kv_host INTERFACE
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/cmake/include>
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>
  $<INSTALL_INTERFACE:${KV_INSTALL_PKGINCLUDEDIR}>)
install(TARGETS kv_platform kv_automation kv_sim kv_host EXPORT KestVantaroTargets
  LIBRARY DESTINATION ${KV_INSTALL_PKGLIBDIR})
install(EXPORT KestVantaroTargets NAMESPACE KestVantaro:: DESTINATION ${KV_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/packaging/KestVantaroConfig.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/KestVantaroConfig.cmake INSTALL_DESTINATION ${KV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/KestVantaroConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/KestVantaroConfig.cmake
  ${CMAKE_BINARY_DIR}/packaging/KestVantaroConfigVersion.cmake DESTINATION ${KV_INSTALL_CMAKEDIR})

# Host headers: kestvantaro/host.h and every header it reaches, in their
# folders (automation/, interface/), so their own includes resolve.
function(kv_header_closure out)
  set(todo ${ARGN})
  set(seen)
  while(todo)
    list(POP_FRONT todo header)
    if(header IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${header})
    file(STRINGS ${CMAKE_SOURCE_DIR}/${header} lines REGEX "^#include \"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
      list(APPEND todo ${included})
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()
kv_header_closure(kv_host_headers automation/automation.h interface/vantaro2.h)
foreach(header IN LISTS kv_host_headers)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/${header} DESTINATION ${KV_INSTALL_PKGINCLUDEDIR}/${folder})
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/cmake/include/kestvantaro/host.h
  DESTINATION ${KV_INSTALL_PKGINCLUDEDIR}/kestvantaro)

# pkg-config: the private library folder goes into the run path too.
# The prefix is found from the file's own place, so the tree can move.
file(RELATIVE_PATH kv_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" kv_pc_to_prefix "${kv_pc_to_prefix}")
set(KV_PC_PREFIX "\${pcfiledir}/${kv_pc_to_prefix}")
set(KV_PC_LIBDIR "\${prefix}/${KV_INSTALL_PKGLIBDIR}")
set(KV_PC_INCLUDEDIR "\${prefix}/${KV_INSTALL_PKGINCLUDEDIR}")
configure_file(${CMAKE_SOURCE_DIR}/packaging/kestvantaro.pc.in ${CMAKE_BINARY_DIR}/packaging/kestvantaro.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/kestvantaro.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Man pages from the programs' --help, so they follow the option parser.
find_program(KV_HELP2MAN help2man)
if(KV_HELP2MAN)
  set(kv_man_pages)
  foreach(program IN LISTS kv_programs)
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    # vantaro's commands, each with its own --help, make a section of their own.
    set(commands ${CMAKE_BINARY_DIR}/man/${program}-commands.h2m)
    set(commands_include "")
    if(program STREQUAL vantaro)
      set(commands_include --include=${commands})
    endif()
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/man-commands.sh $<TARGET_FILE:${program}> > ${commands}
      COMMAND ${KV_HELP2MAN} --no-info --no-discard-stderr
        --include=${CMAKE_SOURCE_DIR}/packaging/${program}.h2m ${commands_include}
        --output=${page} $<TARGET_FILE:${program}>
      DEPENDS ${program} ${CMAKE_SOURCE_DIR}/packaging/${program}.h2m ${CMAKE_SOURCE_DIR}/packaging/man-commands.sh
      COMMENT "Man page ${program}(1)")
    list(APPEND kv_man_pages ${page})
  endforeach()
  add_custom_target(kv_man_pages ALL DEPENDS ${kv_man_pages})
  install(FILES ${kv_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/packaging/vantaro.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vantaro)

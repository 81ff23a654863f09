# The shipped Windows program: stripped, with its debug data in a file beside it.
#
# lumedrin_release_exe(<target>)
#   Links <target> without unreferenced sections, compiles it and the project's
#   static libraries it links with -g, and after each link moves the debug data
#   and symbols to <file>.debug beside the program, linked to it by a
#   .gnu_debuglink section, and strips the program. The error report names
#   addresses relative to the module's base, not symbols, so it reads the same;
#   such an address plus the image base, given to addr2line with the .debug
#   file, names the function and line.

# The project's own static libraries that <target> links, directly or through others.
function(_lumedrin_own_static_libraries target out)
  set(found)
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    get_target_property(links ${current} LINK_LIBRARIES)
    foreach(link IN LISTS links)
      if(NOT TARGET ${link} OR link IN_LIST found)
        continue()
      endif()
      get_target_property(type ${link} TYPE)
      get_target_property(imported ${link} IMPORTED)
      if(type STREQUAL "STATIC_LIBRARY" AND NOT imported)
        list(APPEND found ${link})
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(lumedrin_release_exe target)
  if(NOT CMAKE_OBJCOPY OR NOT CMAKE_STRIP)
    message(FATAL_ERROR "lumedrin_release_exe: objcopy and strip for the target are needed")
  endif()
  _lumedrin_own_static_libraries(${target} libraries)
  # Debug data costs nothing in the shipped file: it moves to the .debug file.
  foreach(compiled IN LISTS target libraries)
    target_compile_options(${compiled} PRIVATE -g)
  endforeach()
  # The same commit gives the same program, byte for byte, wherever it is
  # built: no folder of the build in the debug data (whose checksum the
  # program's debug link holds), and no link time in the PE header.
  foreach(compiled IN LISTS target libraries)
    target_compile_options(${compiled} PRIVATE
      -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
      -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
  endforeach()
  # Our code has nothing unreferenced; the static runtime libraries do.
  target_link_options(${target} PRIVATE -Wl,--gc-sections -Wl,--no-insert-timestamp)
  set(exe $<TARGET_FILE_NAME:${target}>)
  # objcopy and strip stamp the PE header with the time they run, unless
  # SOURCE_DATE_EPOCH names one: 0, as the linker leaves it.
  set(fixed ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${fixed} ${CMAKE_OBJCOPY} --only-keep-debug ${exe} ${exe}.debug
    COMMAND ${fixed} ${CMAKE_STRIP} --strip-all ${exe}
    COMMAND ${fixed} ${CMAKE_OBJCOPY} --add-gnu-debuglink=${exe}.debug ${exe}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Stripping ${target}; its debug data goes beside it, in a .debug file"
    VERBATIM)
endfunction()

# Installs the build into a fresh prefix, checks that the installed headers include nothing from
# outside the tree but the C++ and POSIX system headers and the JSON library (Value is its type),
# and compiles and runs the five-line program against the installed headers and library alone,
# with no include folder of the library's dependencies.
# Arguments: BUILD_DIR, PREFIX, SOURCE_DIR, COMPILER, FLAGS (the build's sanitizer flags).
cmake_minimum_required(VERSION 3.20)  # IN_LIST in script mode
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install failed: ${status}")
endif()
set(tree "${PREFIX}/include/zanth_tessel")
file(GLOB_RECURSE installed RELATIVE "${tree}" "${tree}/*")
set(allowed_third_party nlohmann/json.hpp)
set(posix assert.h errno.h fcntl.h limits.h poll.h pthread.h signal.h stddef.h stdint.h stdio.h stdlib.h
    string.h time.h unistd.h)
set(foreign "")
foreach(header ${installed})
  file(STRINGS "${tree}/${header}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" name "${line}")
    # A standard header is one lower-case word (<vector>, <cstdint>).
    if(name IN_LIST installed OR name IN_LIST allowed_third_party OR name IN_LIST posix
       OR name MATCHES "^[a-z_]+$" OR name MATCHES "^sys/[a-z_]+\\.h$")
      continue()
    endif()
    list(APPEND foreign "  ${header} includes <${name}>")
  endforeach()
endforeach()
if(foreign)
  list(JOIN foreign "\n" foreign)
  message(FATAL_ERROR "installed headers include headers from outside the tree:\n${foreign}")
endif()
set(include_flags "-I${tree}")
separate_arguments(flag_list UNIX_COMMAND "${FLAGS}")
execute_process(COMMAND "${COMPILER}" -std=c++20 ${flag_list} ${include_flags}
                        "${SOURCE_DIR}/examples/five_lines.cpp" -L "${PREFIX}/lib" -lzanth_tessel
                        "-Wl,-rpath,${PREFIX}/lib" -o "${PREFIX}/five_lines"
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the five-line program does not compile against the installed tree:\n${errors}")
endif()
file(WRITE "${PREFIX}/sample.txt" "A short note\n\nIts one paragraph.\n")
execute_process(COMMAND "${PREFIX}/five_lines" "${PREFIX}/sample.txt" RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT out MATCHES "\"chunk_id\"")
  message(FATAL_ERROR "the installed five-line program failed (${status}): ${errors}")
endif()

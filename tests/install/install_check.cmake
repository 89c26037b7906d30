# Installs the build into a fresh prefix and compiles and runs the five-line program against the
# installed headers and library alone: the public headers and what they include are all there.
# Arguments: BUILD_DIR, PREFIX, SOURCE_DIR, COMPILER, FLAGS (the build's sanitizer flags),
# INCLUDES (the library's include folders joined by "|"; those inside SOURCE_DIR are left out).
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install failed: ${status}")
endif()
set(include_flags "-I${PREFIX}/include/zanth_tessel")
string(REPLACE "|" ";" include_dirs "${INCLUDES}")
foreach(dir ${include_dirs})
  string(FIND "${dir}" "${SOURCE_DIR}" at)
  # The compiler's own system folder stays last in its search order (#include_next).
  if(NOT at EQUAL 0 AND NOT dir STREQUAL "/usr/include")
    list(APPEND include_flags "-isystem" "${dir}")
  endif()
endforeach()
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

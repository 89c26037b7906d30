# The headers a host program may include, by the rules of docs/conventions.md ("What a host
# includes"), as paths below src/:
# - the package root headers: zanth_tessel/<stage>.hpp and zanth_tessel/<stage>/<package>.hpp
#   beside a folder of that name, and every header of the library that one of them includes;
# - the element model (zanth_tessel/model/*.hpp) and the stage interfaces (base_*.hpp);
# - the routers, net/http_client.hpp, and support's value, kwargs, errors and json headers.
# Everything else is internal: its names may change with its package.
function(zt_public_headers out)
  set(src "${CMAKE_SOURCE_DIR}/src")
  file(GLOB roots CONFIGURE_DEPENDS RELATIVE "${src}" "${src}/zanth_tessel/*.hpp")
  file(GLOB packages CONFIGURE_DEPENDS RELATIVE "${src}" "${src}/zanth_tessel/*/*.hpp")
  foreach(header ${packages})
    string(REGEX REPLACE "\\.hpp$" "" folder "${header}")
    if(IS_DIRECTORY "${src}/${folder}")
      list(APPEND roots "${header}")
    endif()
  endforeach()
  set(public ${roots})
  foreach(root ${roots})
    zt_header_includes(included "${root}")
    list(FILTER included INCLUDE REGEX "^zanth_tessel/")
    list(APPEND public ${included})
  endforeach()
  file(GLOB model CONFIGURE_DEPENDS RELATIVE "${src}" "${src}/zanth_tessel/model/*.hpp")
  file(GLOB_RECURSE interfaces CONFIGURE_DEPENDS RELATIVE "${src}" "${src}/zanth_tessel/*/base_*.hpp")
  file(GLOB routers CONFIGURE_DEPENDS RELATIVE "${src}" "${src}/zanth_tessel/wenra_router/*_router.hpp")
  list(APPEND public ${model} ${interfaces} ${routers}
       net/http_client.hpp support/value.hpp support/kwargs.hpp support/errors.hpp support/json.hpp)
  list(REMOVE_DUPLICATES public)
  list(SORT public)
  set(${out} ${public} PARENT_SCOPE)
endfunction()

# The quoted includes of one header below src/ that name a file there.
function(zt_header_includes out header)
  set(src "${CMAKE_SOURCE_DIR}/src")
  file(STRINGS "${src}/${header}" lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
  set(found "")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" name "${line}")
    if(EXISTS "${src}/${name}")
      list(APPEND found "${name}")
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The headers below src/ that `headers` need, themselves included: what an install must ship.
function(zt_header_closure out)
  set(done "")
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo header)
    if(header IN_LIST done)
      continue()
    endif()
    list(APPEND done "${header}")
    zt_header_includes(included "${header}")
    list(APPEND todo ${included})
  endwhile()
  list(SORT done)
  set(${out} ${done} PARENT_SCOPE)
endfunction()

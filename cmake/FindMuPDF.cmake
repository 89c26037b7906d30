# MuPDF ships static archives without dependency information: name them here.
find_path(MUPDF_INCLUDE_DIR mupdf/fitz.h REQUIRED)
# Only the static archives will do: the library links MuPDF with --wrap around functions MuPDF
# calls itself (src/formats/pdf/mupdf_hooks.cpp), and a shared MuPDF would bind those calls inside
# its own object, past the hooks, so that a page's work went unbounded without a word.
find_library(MUPDF_LIBRARY NAMES libmupdf.a REQUIRED)
find_library(MUPDF_THIRD_LIBRARY NAMES libmupdf-third.a REQUIRED)
foreach(archive IN ITEMS MUPDF_LIBRARY MUPDF_THIRD_LIBRARY)
  if(NOT ${archive} MATCHES "\\.a$")
    message(FATAL_ERROR "${archive} is ${${archive}}: MuPDF must be linked from its static archive "
                        "(libmupdf.a, libmupdf-third.a), as the hooks around its interpreter need")
  endif()
endforeach()
pkg_check_modules(MUPDF_DEPS REQUIRED IMPORTED_TARGET freetype2 harfbuzz libopenjp2 zlib)
# MuPDF's HTML parser is linked in from its static archive where present: with --exclude-libs its
# symbols stay inside the library, so a start maps one object fewer. Debian's archives of
# libopenjp2, libjbig2dec, libjpeg and libmujs are not position-independent: they stay shared.
pkg_check_modules(MUPDF_DECODERS REQUIRED gumbo)
find_library(GUMBO_ARCHIVE NAMES libgumbo.a gumbo REQUIRED)
find_library(JBIG2DEC_LIBRARY jbig2dec REQUIRED)
find_library(MUJS_LIBRARY mujs REQUIRED)
find_library(JPEG_LIBRARY jpeg REQUIRED)

add_library(zt::mupdf_headers INTERFACE IMPORTED)
target_include_directories(zt::mupdf_headers INTERFACE ${MUPDF_INCLUDE_DIR} ${MUPDF_DECODERS_INCLUDE_DIRS})

add_library(zt::mupdf INTERFACE IMPORTED)
target_link_libraries(zt::mupdf INTERFACE
  ${MUPDF_LIBRARY} ${MUPDF_THIRD_LIBRARY}
  PkgConfig::MUPDF_DEPS ${GUMBO_ARCHIVE} ${JBIG2DEC_LIBRARY} ${MUJS_LIBRARY} ${JPEG_LIBRARY} m)

# MuPDF ships static archives without dependency information: name them here.
find_path(MUPDF_INCLUDE_DIR mupdf/fitz.h REQUIRED)
find_library(MUPDF_LIBRARY NAMES libmupdf.a mupdf REQUIRED)
find_library(MUPDF_THIRD_LIBRARY NAMES libmupdf-third.a mupdf-third REQUIRED)
pkg_check_modules(MUPDF_DEPS REQUIRED IMPORTED_TARGET freetype2 harfbuzz libopenjp2 gumbo zlib)
find_library(JBIG2DEC_LIBRARY jbig2dec REQUIRED)
find_library(MUJS_LIBRARY mujs REQUIRED)
find_library(JPEG_LIBRARY jpeg REQUIRED)

add_library(zt::mupdf_headers INTERFACE IMPORTED)
target_include_directories(zt::mupdf_headers INTERFACE ${MUPDF_INCLUDE_DIR})

add_library(zt::mupdf INTERFACE IMPORTED)
target_link_libraries(zt::mupdf INTERFACE
  ${MUPDF_LIBRARY} ${MUPDF_THIRD_LIBRARY}
  PkgConfig::MUPDF_DEPS ${JBIG2DEC_LIBRARY} ${MUJS_LIBRARY} ${JPEG_LIBRARY} m)

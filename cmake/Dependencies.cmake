find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(LibXml2 REQUIRED)

pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
# The one imaging library (formats/image).
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips)
# IDNA 2003 host names (net/url_quote), as Python's idna codec writes them.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
# Media pipelines, resampling and audio encoding (formats/media).
pkg_check_modules(GST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
# The property-graph stores: SQLite embedded, PostgreSQL over libpq.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)

find_library(MAGIC_LIBRARY magic REQUIRED)
find_path(MAGIC_INCLUDE_DIR magic.h REQUIRED)
find_library(CLD2_LIBRARY cld2 REQUIRED)
find_library(PHONENUMBER_LIBRARY phonenumber REQUIRED)

include(FindMuPDF)

# libcurl is opened at first use (net/curl_library): the layers see its headers but do not link it.
add_library(zt::curl_headers INTERFACE IMPORTED)
target_include_directories(zt::curl_headers INTERFACE ${CURL_INCLUDE_DIRS})

# libzip, libuuid, libyaml, libmagic and libcrypto are opened at first use too
# (formats/ooxml/zip_library, support/uuid_library, formats/frame/yaml_library,
# formats/mime/magic_library, support/crypto_library), and CLD2 is the
# module libzanth_tessel_cld2.so: the layers see their headers only (docs/conventions.md).
add_library(zt::lazy_headers INTERFACE IMPORTED)
target_include_directories(zt::lazy_headers INTERFACE
  ${LIBZIP_INCLUDE_DIRS} ${UUID_INCLUDE_DIRS} ${YAML_INCLUDE_DIRS} ${MAGIC_INCLUDE_DIR} ${OPENSSL_INCLUDE_DIR})

# Everything the library's layers may call.
add_library(zt::third_party INTERFACE IMPORTED)
target_link_libraries(zt::third_party INTERFACE
  nlohmann_json::nlohmann_json spdlog::spdlog fmt::fmt zt::curl_headers LibXml2::LibXml2
  PkgConfig::PCRE2 zt::lazy_headers zt::mupdf_headers Threads::Threads)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_path(CORVANE_BOOST_INCLUDE boost/version.hpp REQUIRED)
file(STRINGS ${CORVANE_BOOST_INCLUDE}/boost/version.hpp _boost_ver REGEX "define BOOST_LIB_VERSION")
if(NOT _boost_ver MATCHES "1_81")
  message(FATAL_ERROR "Boost 1.81 headers are required (found: ${_boost_ver}); run scripts/install-deps.sh")
endif()
add_library(corvane_dep_boost INTERFACE)
target_include_directories(corvane_dep_boost SYSTEM INTERFACE ${CORVANE_BOOST_INCLUDE})
target_link_libraries(corvane_dep_boost INTERFACE Threads::Threads)

add_library(corvane_dep_fmt INTERFACE)
find_path(CORVANE_FMT_INCLUDE fmt/format.h REQUIRED)
target_include_directories(corvane_dep_fmt SYSTEM INTERFACE ${CORVANE_FMT_INCLUDE})

find_package(OpenSSL 3.0 REQUIRED)
add_library(corvane_dep_openssl INTERFACE)
target_link_libraries(corvane_dep_openssl INTERFACE OpenSSL::SSL OpenSSL::Crypto)

pkg_check_modules(CORVANE_RE2 REQUIRED IMPORTED_TARGET re2)
add_library(corvane_dep_re2 INTERFACE)
target_link_libraries(corvane_dep_re2 INTERFACE PkgConfig::CORVANE_RE2)

pkg_check_modules(CORVANE_UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
add_library(corvane_dep_utf8proc INTERFACE)
target_link_libraries(corvane_dep_utf8proc INTERFACE PkgConfig::CORVANE_UTF8PROC)

# Request bodies arrive compressed (gzip, deflate, br, zstd); the encoders serve tests only.
pkg_check_modules(CORVANE_COMPRESSION REQUIRED IMPORTED_TARGET zlib libbrotlidec libzstd)
add_library(corvane_dep_compression INTERFACE)
target_link_libraries(corvane_dep_compression INTERFACE PkgConfig::CORVANE_COMPRESSION)
pkg_check_modules(CORVANE_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
add_library(corvane_dep_brotli_encoder INTERFACE)
target_link_libraries(corvane_dep_brotli_encoder INTERFACE PkgConfig::CORVANE_BROTLIENC)

if(CORVANE_BUILD_TESTS)
  find_package(GTest REQUIRED CONFIG)
  add_library(corvane_dep_gtest INTERFACE)
  target_link_libraries(corvane_dep_gtest INTERFACE GTest::gtest GTest::gmock)
endif()

if(CORVANE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  add_library(corvane_dep_benchmark INTERFACE)
  target_link_libraries(corvane_dep_benchmark INTERFACE benchmark::benchmark)
endif()

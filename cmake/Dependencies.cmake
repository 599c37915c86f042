# Third-party libraries as interface targets, so that the rest of the build does not care whether
# they come from Debian's packages (Linux) or from the cross-built prefix (Windows).
#   corvane_dep_boost     Boost headers (Asio, Beast, JSON)
#   corvane_dep_fmt       fmt, header-only
#   corvane_dep_openssl   OpenSSL 3 (ssl + crypto)
#   corvane_dep_re2       RE2
#   corvane_dep_utf8proc  utf8proc
#   corvane_dep_compression zlib, brotli decoder, zstd (corvane_dep_brotli_encoder for tests)
#   corvane_dep_gtest     GoogleTest + GoogleMock (no main)
#   corvane_dep_benchmark Google Benchmark (Linux only)
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsDependencies.cmake)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/LinuxDependencies.cmake)
endif()

target_compile_definitions(corvane_dep_boost INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_JSON_NO_LIB
                           BOOST_CONTAINER_NO_LIB BOOST_ALL_NO_LIB)
target_compile_definitions(corvane_dep_fmt INTERFACE FMT_HEADER_ONLY)

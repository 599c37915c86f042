# The same dependency targets as LinuxDependencies.cmake, for the MinGW-w64 cross build: compiled
# libraries come static from the prefix that scripts/build-windows-deps.sh fills, header-only ones
# from the host's own Boost and fmt headers offered through <prefix>/include-host.
find_package(Threads REQUIRED)

set(_deps ${CORVANE_WIN_DEPS})
set(_hint "run scripts/build-windows-deps.sh (prefix ${_deps}, set by CORVANE_WIN_DEPS)")

# corvane_win_lib(<var> <file>): the full path of a static library in the prefix.
function(corvane_win_lib var file)
  if(NOT EXISTS ${_deps}/lib/${file})
    message(FATAL_ERROR "${_deps}/lib/${file} is missing; ${_hint}")
  endif()
  set(${var} ${_deps}/lib/${file} PARENT_SCOPE)
endfunction()

foreach(_h boost/version.hpp fmt/format.h)
  if(NOT EXISTS ${_deps}/include-host/${_h})
    message(FATAL_ERROR "${_deps}/include-host/${_h} is missing; ${_hint}")
  endif()
endforeach()
file(STRINGS ${_deps}/include-host/boost/version.hpp _boost_ver REGEX "define BOOST_LIB_VERSION")
if(NOT _boost_ver MATCHES "1_81")
  message(FATAL_ERROR
          "Boost 1.81 headers are required (found: ${_boost_ver}); run scripts/install-deps.sh")
endif()

add_library(corvane_dep_boost INTERFACE)
target_include_directories(corvane_dep_boost SYSTEM INTERFACE ${_deps}/include-host)
target_link_libraries(corvane_dep_boost INTERFACE ws2_32 mswsock Threads::Threads)

add_library(corvane_dep_fmt INTERFACE)
target_include_directories(corvane_dep_fmt SYSTEM INTERFACE ${_deps}/include-host)

corvane_win_lib(_ssl libssl.a)
corvane_win_lib(_crypto libcrypto.a)
add_library(corvane_dep_openssl INTERFACE)
target_include_directories(corvane_dep_openssl SYSTEM INTERFACE ${_deps}/include)
# Static libcrypto needs the system libraries its Windows code calls (sockets, CryptoAPI and its
# random source, the window station check, the event log).
target_link_libraries(corvane_dep_openssl INTERFACE ${_ssl} ${_crypto} crypt32 ws2_32 user32
                      advapi32)

corvane_win_lib(_re2 libre2.a)
add_library(corvane_dep_re2 INTERFACE)
target_include_directories(corvane_dep_re2 SYSTEM INTERFACE ${_deps}/include)
target_link_libraries(corvane_dep_re2 INTERFACE ${_re2} Threads::Threads)

corvane_win_lib(_utf8proc libutf8proc.a)
add_library(corvane_dep_utf8proc INTERFACE)
target_include_directories(corvane_dep_utf8proc SYSTEM INTERFACE ${_deps}/include)
# Without it the header declares every function dllimport.
target_compile_definitions(corvane_dep_utf8proc INTERFACE UTF8PROC_STATIC)
target_link_libraries(corvane_dep_utf8proc INTERFACE ${_utf8proc})

# brotli's CMake names its static libraries with a "-static" suffix.
corvane_win_lib(_z libz.a)
corvane_win_lib(_zstd libzstd.a)
corvane_win_lib(_brotlidec libbrotlidec-static.a)
corvane_win_lib(_brotlienc libbrotlienc-static.a)
corvane_win_lib(_brotlicommon libbrotlicommon-static.a)
add_library(corvane_dep_compression INTERFACE)
target_include_directories(corvane_dep_compression SYSTEM INTERFACE ${_deps}/include)
target_link_libraries(corvane_dep_compression INTERFACE ${_z} ${_zstd} ${_brotlidec} ${_brotlicommon})
add_library(corvane_dep_brotli_encoder INTERFACE)
target_link_libraries(corvane_dep_brotli_encoder INTERFACE ${_brotlienc} ${_brotlicommon})

if(CORVANE_BUILD_TESTS)
  corvane_win_lib(_gtest libgtest.a)
  corvane_win_lib(_gmock libgmock.a)
  add_library(corvane_dep_gtest INTERFACE)
  target_include_directories(corvane_dep_gtest SYSTEM INTERFACE ${_deps}/include)
  target_link_libraries(corvane_dep_gtest INTERFACE ${_gmock} ${_gtest} Threads::Threads)
endif()

# What the Windows build takes instead of the Debian packages the Linux build links.

# Text services: upper case, character classes and host names in ASCII come from the system
# (LCMapStringEx, GetStringTypeW, IdnToAscii), so the ICU targets only carry the system library.
add_library(ICU::uc INTERFACE IMPORTED)
set_target_properties(ICU::uc PROPERTIES INTERFACE_LINK_LIBRARIES normaliz)
add_library(ICU::i18n INTERFACE IMPORTED)

# pugixml, built for the target from Debian's source package (scripts/setup.sh --windows unpacks
# it into the cache named here).
set(KAL_WINDOWS_DEPS "$ENV{HOME}/.cache/kalvenka-windows" CACHE PATH
  "Where scripts/setup.sh --windows keeps the target's dependencies built from Debian sources")
file(GLOB _kal_pugixml_dirs LIST_DIRECTORIES true "${KAL_WINDOWS_DEPS}/pugixml-*")
list(FILTER _kal_pugixml_dirs EXCLUDE REGEX "\\.(tar|dsc|gz|xz)")
list(SORT _kal_pugixml_dirs)
list(POP_BACK _kal_pugixml_dirs _kal_pugixml)
if(NOT _kal_pugixml OR NOT EXISTS "${_kal_pugixml}/src/pugixml.cpp")
  message(FATAL_ERROR "pugixml sources missing under ${KAL_WINDOWS_DEPS}: run scripts/setup.sh --windows")
endif()
add_library(kal_pugixml STATIC "${_kal_pugixml}/src/pugixml.cpp")
target_include_directories(kal_pugixml SYSTEM PUBLIC "${_kal_pugixml}/src")
add_library(pugixml::pugixml ALIAS kal_pugixml)

# libsodium (the signature check), built for the target from Debian's source package by
# scripts/setup.sh --windows and installed under the same cache.
set(_kal_sodium "${KAL_WINDOWS_DEPS}/libsodium-target")
if(NOT EXISTS "${_kal_sodium}/lib/libsodium.a")
  message(FATAL_ERROR "libsodium for the target missing under ${_kal_sodium}: run scripts/setup.sh --windows")
endif()
add_library(PkgConfig::SODIUM STATIC IMPORTED)
set_target_properties(PkgConfig::SODIUM PROPERTIES
  IMPORTED_LOCATION "${_kal_sodium}/lib/libsodium.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_kal_sodium}/include"
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)

# GoogleTest from the sources of Debian's googletest package, built for the target.
if(KAL_BUILD_TESTS)
  # OpenSSL for the test servers' TLS alone (the programs speak TLS through WinInet), built for
  # the target from Debian's source package by scripts/setup.sh --windows, under the same names
  # the Linux build's find_package(OpenSSL) gives.
  set(_kal_openssl "${KAL_WINDOWS_DEPS}/openssl-target")
  if(NOT EXISTS "${_kal_openssl}/lib64/libssl.a")
    message(FATAL_ERROR "OpenSSL for the target missing under ${_kal_openssl}: run scripts/setup.sh --windows")
  endif()
  add_library(OpenSSL::Crypto STATIC IMPORTED)
  set_target_properties(OpenSSL::Crypto PROPERTIES
    IMPORTED_LOCATION "${_kal_openssl}/lib64/libcrypto.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_kal_openssl}/include"
    INTERFACE_LINK_LIBRARIES "ws2_32;gdi32;crypt32")
  add_library(OpenSSL::SSL STATIC IMPORTED)
  set_target_properties(OpenSSL::SSL PROPERTIES
    IMPORTED_LOCATION "${_kal_openssl}/lib64/libssl.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_kal_openssl}/include"
    INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)

  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(_t gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${_t})
      add_library(GTest::${_t} ALIAS ${_t})
    endif()
  endforeach()
  include(GoogleTest)
endif()

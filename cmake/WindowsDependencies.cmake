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

# A static library that scripts/setup.sh --windows built for the target from Debian's source
# package and installed under KAL_WINDOWS_DEPS/<dir> (with its headers in <dir>/include).
function(kal_target_library target dir library)
  set(_file "${KAL_WINDOWS_DEPS}/${dir}/${library}")
  if(NOT EXISTS "${_file}")
    message(FATAL_ERROR "${_file} for the target is missing: run scripts/setup.sh --windows")
  endif()
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${_file}"
    INTERFACE_INCLUDE_DIRECTORIES "${KAL_WINDOWS_DEPS}/${dir}/include")
endfunction()

# libsodium (the signature check).
kal_target_library(PkgConfig::SODIUM libsodium-target lib/libsodium.a)
target_compile_definitions(PkgConfig::SODIUM INTERFACE SODIUM_STATIC)

if(KAL_BUILD_TESTS)
  # OpenSSL for the test servers' TLS alone (the programs speak TLS through WinInet), under the
  # names the Linux build's find_package(OpenSSL) gives.
  kal_target_library(OpenSSL::Crypto openssl-target lib64/libcrypto.a)
  target_link_libraries(OpenSSL::Crypto INTERFACE ws2_32 gdi32 crypt32)
  kal_target_library(OpenSSL::SSL openssl-target lib64/libssl.a)
  target_link_libraries(OpenSSL::SSL INTERFACE OpenSSL::Crypto)

  # GoogleTest from the sources of Debian's googletest package, built for the target.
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

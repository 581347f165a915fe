# kal_library(<name> SOURCES ... DEPS ...): one static library per folder, headers included as
# "folder/Header.h" from the project root.
function(kal_library name)
  cmake_parse_arguments(K "" "" "SOURCES;DEPS" ${ARGN})
  if(K_SOURCES)
    add_library(${name} STATIC ${K_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${K_DEPS})
  else()
    # A folder that holds only headers so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${K_DEPS})
  endif()
endfunction()

# kal_test(<name> SOURCES ... DEPS ... [LABELS ...]): a GoogleTest executable registered with CTest.
function(kal_test name)
  cmake_parse_arguments(K "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE ${K_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS)
  # Labels are set from a file that CTest reads after the discovered tests: handed through
  # gtest_discover_tests' PROPERTIES, a list of labels is split on its way and every label after
  # the first is lost (so the "tsan" label never arrived).
  if(K_LABELS)
    set(_labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${_labels_file}"
      "if(${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS [==[${K_LABELS}]==])\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_labels_file}")
  endif()
endfunction()

# The tags whose files are built. A source's tag is the last "_word" before ".cpp"
# (Chromium's net/ style): an untagged source is portable and always built; a tagged one is built
# only when its tag is enabled. The system gives "posix" and "x11" or "win"; the chosen backends
# give theirs through the cache variables KAL_INTERNET_CLIENT, KAL_REGISTRY_STORE and
# KAL_GUI_BACKEND.
if(WIN32)
  set(KAL_INTERNET_CLIENT "wininet" CACHE STRING "Internet client backend (curl or wininet)")
  set(KAL_REGISTRY_STORE "win" CACHE STRING "Registry store (sqlite or win)")
  set(KAL_GUI_BACKEND "win32" CACHE STRING "Window toolkit backend (fltk or win32)")
  set(_kal_system_tags win)
else()
  set(KAL_INTERNET_CLIENT "curl" CACHE STRING "Internet client backend (curl or wininet)")
  set(KAL_REGISTRY_STORE "sqlite" CACHE STRING "Registry store (sqlite or win)")
  set(KAL_GUI_BACKEND "fltk" CACHE STRING "Window toolkit backend (fltk or win32)")
  set(_kal_system_tags posix x11)
endif()
set(KAL_ENABLED_TAGS ${_kal_system_tags} ${KAL_INTERNET_CLIENT} ${KAL_REGISTRY_STORE}
  ${KAL_GUI_BACKEND})

# kal_source_enabled(<out> <file>): whether the build takes <file> by the tag rule above.
function(kal_source_enabled out file)
  get_filename_component(_name "${file}" NAME_WE)
  set(_ok TRUE)
  if(_name MATCHES "_([A-Za-z0-9]+)$")
    if(NOT CMAKE_MATCH_1 IN_LIST KAL_ENABLED_TAGS)
      set(_ok FALSE)
    endif()
  endif()
  set(${out} ${_ok} PARENT_SCOPE)
endfunction()

# kal_folder_sources(<var> <dir> [RECURSE] [EXCLUDE <subdir>...]): the enabled .cpp files of a
# folder (and, with RECURSE, of its sub-folders except the excluded ones, which are libraries of
# their own).
function(kal_folder_sources var dir)
  cmake_parse_arguments(K "RECURSE" "" "EXCLUDE" ${ARGN})
  if(K_RECURSE)
    file(GLOB_RECURSE _all CONFIGURE_DEPENDS "${dir}/*.cpp")
  else()
    file(GLOB _all CONFIGURE_DEPENDS "${dir}/*.cpp")
  endif()
  set(_out)
  foreach(f IN LISTS _all)
    set(_skip FALSE)
    foreach(x IN LISTS K_EXCLUDE)
      if(f MATCHES "^${dir}/${x}/")
        set(_skip TRUE)
      endif()
    endforeach()
    kal_source_enabled(_ok "${f}")
    if(_ok AND NOT _skip)
      list(APPEND _out "${f}")
    endif()
  endforeach()
  set(${var} ${_out} PARENT_SCOPE)
endfunction()

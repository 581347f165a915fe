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

# kal_folder_sources(<var> <dir>): the .cpp files of a folder; platform files are kept apart by
# suffix (Chromium's net/ style): *_posix.cpp builds on POSIX only, *_win.cpp on Windows only.
function(kal_folder_sources var dir)
  file(GLOB _all CONFIGURE_DEPENDS "${dir}/*.cpp")
  set(_out)
  foreach(f IN LISTS _all)
    if(f MATCHES "_win\\.cpp$" AND NOT WIN32)
      continue()
    endif()
    if(f MATCHES "_posix\\.cpp$" AND WIN32)
      continue()
    endif()
    list(APPEND _out "${f}")
  endforeach()
  set(${var} ${_out} PARENT_SCOPE)
endfunction()

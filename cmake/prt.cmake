# Helpers shared by the component CMake files.

# prt_glob(VAR dir...) collects the C++ sources below the given folders (re-globbed on build).
function(prt_glob var)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND result ${found})
  endforeach()
  set(${var} ${result} PARENT_SCOPE)
endfunction()

# prt_test(NAME SOURCES_DIR LIBS...) builds one GoogleTest executable per component.
function(prt_test name dir)
  if(NOT PRT_TESTS)
    return()
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main pthread)
  target_compile_definitions(${name} PRIVATE PRT_SOURCE_DIR="${PRT_SOURCE_DIR}" PRT_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "PRT_SOURCE_DIR=${PRT_SOURCE_DIR};PRT_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

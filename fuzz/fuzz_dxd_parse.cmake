target_link_libraries(${name} PRIVATE framework)
# The parser and the image checks live in the framework: give libFuzzer their coverage.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(framework PRIVATE -fsanitize=fuzzer-no-link)
endif()

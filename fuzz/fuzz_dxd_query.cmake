target_link_libraries(${name} PRIVATE framework)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(framework PRIVATE -fsanitize=fuzzer-no-link)
endif()

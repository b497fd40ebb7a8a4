target_link_libraries(${name} PRIVATE platform)
target_include_directories(${name} PRIVATE ${PRT_SOURCE_DIR}/platform/src)
# The container code itself is compiled in, so libFuzzer sees its coverage.
target_sources(${name} PRIVATE ${PRT_SOURCE_DIR}/platform/src/module/container.cpp)

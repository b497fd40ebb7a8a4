# The INF parser is compiled into the target too, so libFuzzer sees its coverage.
target_sources(${name} PRIVATE ${PRT_SOURCE_DIR}/platform/src/setupapi/inf.cpp)
target_include_directories(${name} PRIVATE ${PRT_SOURCE_DIR}/platform/src)
target_link_libraries(${name} PRIVATE platform)

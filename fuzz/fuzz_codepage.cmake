target_link_libraries(${name} PRIVATE platform)
# The converters are compiled into the target too, so libFuzzer sees their coverage;
# the program's own copies take precedence over the library's.
target_sources(${name} PRIVATE ${PRT_SOURCE_DIR}/platform/src/text/convert.cpp
                               ${PRT_SOURCE_DIR}/platform/src/text/codepage.cpp)
target_include_directories(${name} PRIVATE ${PRT_SOURCE_DIR}/platform/src)
